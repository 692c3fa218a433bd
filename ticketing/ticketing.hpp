#pragma once

// The ticket screens. The operations themselves are TICKET's members (layouts/ticket.hpp),
// defined here in ticketing/, one file a screen; this header adds what they share.

#include "layouts/ticket.hpp"

// Draws one ticket as the full-screen card. With `pause`, only the top border is shown until a
// key is pressed. The cursor is left at column 77 of row 20. (ticketing/card.cpp)
void SHOW_TICKET(const TICKET& ticket, bool pause);

namespace ticketing {

// Back to the state of a fresh start: the store's own (every seat counter 0, the append buffer
// zeroed, in the file store).
// (ticketing/reserve.cpp, beside the seat counters)
void reset_run_state();

}  // namespace ticketing
