#pragma once

#include <cstdint>

#include "layouts/ticket.hpp"

namespace ticketing {

// The values a dialogue collects for one ticket.
struct TicketValues {
  std::int16_t seat_no;
  std::int16_t kms;
  const char* name;
  char sex;
  const char* tr_no;
  std::int16_t age;
  std::int16_t fair;
  std::int16_t dd, mm, yy;
  const char* from;
  const char* to;
};

// A ticket record holding `values`, zero-filled behind every text, each text cut to its field
// (set_text).
TICKET make_ticket(const TicketValues& values);

}  // namespace ticketing
