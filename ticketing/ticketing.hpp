#pragma once

#include "records/ticket.hpp"

// Draws one ticket as the full-screen card. With `pause`, only the top border is shown until a
// key is pressed. The cursor is left at column 77 of row 20.
void SHOW_TICKET(const TICKET& ticket, bool pause);

namespace ticketing {

// Back to the state of a fresh start: every seat counter 0, the append buffer zeroed.
void reset_run_state();

}  // namespace ticketing
