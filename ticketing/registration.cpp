#include "catalogue/route.hpp"
#include "console/conio.hpp"
#include "store/store.hpp"
#include "ticketing/dialogue.hpp"
#include "ticketing/ticket_values.hpp"
#include "ticketing/ticketing.hpp"

using console::cout;

namespace {

// The next waiting number of the claim's train and date, from `seatno` when none is stored. False
// when there is none to give, its message shown and its key read.
bool next_number(store::Claim& number, std::int16_t seatno) {
  if (store::Outcome counted = store::used().claim_waiting(number, seatno); !counted.ok()) {
    // Without the whole list the next waiting number is unknown: two passengers would share one.
    cout << "\n\nWaiting list could not be read: " << console::Words{counted.reason};
  } else if (number.number == 0) {
    cout << "\n\nWaiting list is full";
  } else {
    return true;
  }
  console::getch();
  return false;
}

}  // namespace

// One registration after another, as long as the operator asks for more: a loop, so a series
// of any length holds no file open and no memory from one registration to the next.
void TICKET::WAITING_REC(const char* tno, std::int16_t d, std::int16_t m, std::int16_t y,
                         std::int16_t seatno) {
  store::Store& tickets = store::used();
  for (;;) {
    store::Claim number{store::Book::Waiting, tno, 0, d, m, y};
    if (!next_number(number, seatno)) return;
    seatno = number.number;

    char pname[26];
    std::int16_t page = 0;
    char psex = 0;
    if (!ticketing::ask_passenger(pname, page, psex)) {
      tickets.give_back(number);
      return;
    }

    RouteChoice route = ROUTE_MENU(tno, MenuFor::WaitingList);
    if (!route.chosen) {
      // Without a route there is nothing true to show or store: the series ends here.
      tickets.give_back(number);
      console::getch();
      return;
    }
    // A number given at another counter while the card was shown: the next one, on a card of
    // its own. N ends the series, and so does a failed save, without the further question.
    ticketing::Saved saved;
    while ((saved = ticketing::show_and_save(
                ticketing::routed_ticket(seatno, tno, d, m, y, pname, page, psex, route), false,
                "Do you want to save the ticket for waiting list(y/n): ", number)) ==
           ticketing::Saved::Taken) {
      if (!next_number(number, seatno)) return;
      seatno = number.number;
    }
    if (saved != ticketing::Saved::Yes) {
      if (saved != ticketing::Saved::Unconfirmed) tickets.give_back(number);
      return;
    }
    if (!ticketing::goes_on("Do you want to reserve more tickets(y/n): ")) return;
  }
}
