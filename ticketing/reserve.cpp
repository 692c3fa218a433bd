#include <cstring>

#include "catalogue/route.hpp"
#include "catalogue/train.hpp"
#include "catalogue/trains.hpp"
#include "console/conio.hpp"
#include "records/chooser.hpp"
#include "records/date.hpp"
#include "records/files.hpp"
#include "ticketing/dialogue.hpp"
#include "ticketing/ticket_values.hpp"
#include "ticketing/ticketing.hpp"

using console::cout;

namespace {
constexpr std::int16_t kSeats = 50;

// Seats handed out in this run, by date choice (1 to 4) and train index (from 1). Counted in
// memory only: every start begins again at 0.
std::int16_t seatno[6][6];
static_assert(kTrainCount < 6, "the seat table has room for trains 1 to 5 only");
}  // namespace

void ticketing::reset_run_state() {
  std::memset(seatno, 0, sizeof seatno);
  t = TICKET{};
}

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
  if (route.train_index == 0) {
    // A train of a catalogue made elsewhere: it has no routes and no seats here.
    cout << "\n\nTrain no. is invalid";
    console::getch();
    return;
  }
  if (!route.chosen) {
    // "Wrong choice!!!" stays readable until a key; nothing has been counted.
    console::getch();
    return;
  }
  std::int16_t trainno = route.train_index;
  std::int16_t pkms = route.km;

  std::int16_t& seat = seatno[sno][trainno];
  ++seat;
  if (seat > kSeats) {
    cout << "No more seats available!!!";
    cout << "\n We can reserve tickets on basis of waiting list";
    if (ticketing::goes_on("\n Do you still want to reserve (y/n): ")) {
      WAITING_REC(tno, d, m, y, seat);
    }
    // Whatever the answer and whatever the waiting list did, the reservation goes on with its
    // own card and save question, on the seat number past 50: that is how this counter works,
    // and an operator can still decline the save. Not a missing return.
  }

  std::int16_t pfair = fare(pkms);
  ticketing::Saved saved = ticketing::show_and_save(
      {seat, pkms, pname, psex, tno, page, pfair, d, m, y, route.from, route.to}, true,
      "Do you want to save ticket (y/n) ", records::kTicketFile);
  if (saved != ticketing::Saved::Yes) --seat;  // declined or not saved: the seat is given back
}
