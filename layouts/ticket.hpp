#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "layouts/fields.hpp"

// One ticket, reserved or waiting, exactly as it is stored: 76 bytes, packed, integers
// little-endian. Its member operations are the ticket screens of the main menu; they are
// defined in ticketing/, one file a screen (ticketing/ticketing.hpp is their header).
#pragma pack(push, 1)
class TICKET {
 public:
  // ticketing/reserve.cpp
  void RESERVATION();
  // ticketing/cancel.cpp
  void CANCELLATION();
  // ticketing/lists.cpp
  void WAITING_LIST();
  // ticketing/lookup.cpp
  void PASS_INFO();
  // ticketing/registration.cpp
  void WAITING_REC(const char* tno, std::int16_t d, std::int16_t m, std::int16_t y,
                   std::int16_t seatno);
  // ticketing/lists.cpp
  void RESERVED_LIST();

  std::int16_t seat_no;  // seat number, or the waiting number in WLIST.DAT
  std::int16_t kms;
  char name[26];
  char sex;  // as typed: M, m, F or f
  char tr_no[5];
  std::int16_t age;
  std::int16_t fair;
  std::int16_t dd;
  std::int16_t mm;
  std::int16_t yy;
  char from[15];
  char to[15];
};
#pragma pack(pop)

static_assert(std::endian::native == std::endian::little, "records are stored little-endian");
static_assert(sizeof(TICKET) == 76);
static_assert(offsetof(TICKET, seat_no) == 0);
static_assert(offsetof(TICKET, kms) == 2);
static_assert(offsetof(TICKET, name) == 4);
static_assert(offsetof(TICKET, sex) == 30);
static_assert(offsetof(TICKET, tr_no) == 31);
static_assert(offsetof(TICKET, age) == 36);
static_assert(offsetof(TICKET, fair) == 38);
static_assert(offsetof(TICKET, dd) == 40);
static_assert(offsetof(TICKET, mm) == 42);
static_assert(offsetof(TICKET, yy) == 44);
static_assert(offsetof(TICKET, from) == 46);
static_assert(offsetof(TICKET, to) == 61);

// What identifies a reserved ticket: its travel date, its train and its seat.
struct TicketKey {
  std::int16_t dd, mm, yy;
  std::string_view tr_no;
  std::int16_t seat_no;

  // The field that most often differs first, and the cheapest: the seat, then the train, then
  // the date. A scan makes this test for every record it reads.
  bool matches(const TICKET& ticket) const {
    return ticket.seat_no == seat_no && same_text(ticket.tr_no, tr_no) && ticket.dd == dd &&
           ticket.mm == mm && ticket.yy == yy;
  }
  // The first of `tickets` from `from` on that matches, or tickets.size(). The seat rules out
  // nearly every ticket, so it is looked at eight tickets at a time, with one branch for all
  // eight.
  std::size_t next_match(std::span<const TICKET> tickets, std::size_t from) const {
    std::size_t i = from;
    while (i < tickets.size()) {
      if (i + 8 <= tickets.size() && !seat_among_eight(tickets.data() + i)) {
        i += 8;
      } else if (matches(tickets[i])) {
        return i;
      } else {
        ++i;
      }
    }
    return i;
  }
  bool seat_among_eight(const TICKET* eight) const {
    unsigned seen = 0;
    for (int k = 0; k < 8; ++k) seen |= static_cast<unsigned>(eight[k].seat_no == seat_no);
    return seen != 0;
  }
};
