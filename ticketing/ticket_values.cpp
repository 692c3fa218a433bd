/*
 * Flattens the collected values into one self-contained record; the text pointers need to stay
 * valid only during the call.
 */
#include "ticketing/ticket_values.hpp"

namespace ticketing {

TICKET make_ticket(const TicketValues& values) {
  // The empty braces supply the zeros behind short texts.
  TICKET ticket{};
  ticket.seat_no = values.seat_no;
  ticket.kms = values.kms;
  set_text(ticket.name, values.name);
  set_text(ticket.tr_no, values.tr_no);
  set_text(ticket.from, values.from);
  set_text(ticket.to, values.to);
  ticket.sex = values.sex;
  ticket.age = values.age;
  ticket.fair = values.fair;
  ticket.dd = values.dd;
  ticket.mm = values.mm;
  ticket.yy = values.yy;
  return ticket;
}

}  // namespace ticketing
