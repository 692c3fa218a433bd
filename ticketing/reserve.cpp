#include "catalogue/route.hpp"
#include "catalogue/train.hpp"
#include "console/conio.hpp"
#include "store/store.hpp"
#include "ticketing/chooser.hpp"
#include "ticketing/dialogue.hpp"
#include "ticketing/ticket_values.hpp"
#include "ticketing/ticketing.hpp"

using console::cout;

void ticketing::reset_run_state() { store::used().reset(); }

namespace {

// Whether the reservation goes on with the route chosen; when not, the screen's words stay
// readable until a key.
bool route_usable(const RouteChoice& route) {
  if (route.train_index == 0) {
    // A train of a catalogue made elsewhere: it has no routes and no seats here.
    cout << "\n\nTrain no. is invalid";
    console::getch();
    return false;
  }
  if (!route.chosen) {
    // "Wrong choice!!!" stays readable until a key; nothing has been counted.
    console::getch();
    return false;
  }
  return true;
}

// The passenger's seat counted and the card shown, until it is saved or declined; a full train
// offers the waiting list (the registration of `ticket`).
void sell_seat(TICKET& ticket, const char* tno, std::int16_t d, std::int16_t m, std::int16_t y,
               const char* pname, std::int16_t page, char psex, const RouteChoice& route) {
  store::Store& tickets = store::used();
  store::Claim seat{store::Book::Reserved, tno, route.train_index, d, m, y};
  // A seat sold at another counter while this card was shown is counted again, as often as it
  // takes; the screen is clear then for what follows.
  for (bool again = false;; again = true) {
    if (store::Outcome counted = tickets.claim_seat(seat); !counted.ok()) {
      // Without the stored tickets the next free seat is unknown: two passengers would share one.
      cout << "\n\nTickets could not be read: " << console::Words{counted.reason};
      console::getch();
      return;
    }
    if (seat.number > store::kSeats) {
      if (again) console::clrscr();
      cout << "No more seats available!!!";
      cout << "\n We can reserve tickets on basis of waiting list";
      if (ticketing::goes_on("\n Do you still want to reserve (y/n): ")) {
        ticket.WAITING_REC(tno, d, m, y, seat.number);
      }
      // The train has no seat beyond the fiftieth: no reserved ticket, whatever the answer.
      tickets.give_back(seat);
      return;
    }
    ticketing::Saved saved = ticketing::show_and_save(
        ticketing::routed_ticket(seat.number, tno, d, m, y, pname, page, psex, route), true,
        "Do you want to save ticket (y/n) ", seat);
    if (saved == ticketing::Saved::Taken) continue;
    // Declined or not saved: the seat is given back.
    if (saved == ticketing::Saved::Declined || saved == ticketing::Saved::Failed) {
      tickets.give_back(seat);
    }
    return;
  }
}

}  // namespace

void TICKET::RESERVATION() {
  TRAIN train{};
  char tno[7];
  std::int16_t d = 0, m = 0, y = 0;
  char pname[26];
  char psex = 0;

  if (!ticketing::ask_train(train, tno)) return;

  console::clrscr();
  cout << "You can reserve ticket only for 3 days, following the current date.\n\n";
  std::int16_t sno = CHOOSE_DATE("\n\nEnter sno. of the date for Reservation - ", d, m, y);
  if (sno == 0) return;

  std::int16_t page = 0;
  if (!ticketing::ask_passenger(pname, page, psex)) return;

  RouteChoice route = ROUTE_MENU(tno, MenuFor::Reservation);
  if (!route_usable(route)) return;
  sell_seat(*this, tno, d, m, y, pname, page, psex, route);
}
