#include <algorithm>
#include <map>
#include <span>
#include <tuple>

#include "catalogue/route.hpp"
#include "catalogue/train.hpp"
#include "catalogue/trains.hpp"
#include "console/conio.hpp"
#include "records/chooser.hpp"
#include "records/date.hpp"
#include "records/files.hpp"
#include "records/scan.hpp"
#include "ticketing/dialogue.hpp"
#include "ticketing/ticket_values.hpp"
#include "ticketing/ticketing.hpp"

using console::cout;

namespace {
constexpr std::int16_t kSeats = 50;

// A train (its index from 1) on one calendar date. A count belongs to the date itself, so a
// run left going past midnight starts the new day's count afresh.
struct SeatKey {
  std::int16_t trainno, y, m, d;
  friend bool operator<(const SeatKey& a, const SeatKey& b) {
    return std::tie(a.trainno, a.y, a.m, a.d) < std::tie(b.trainno, b.y, b.m, b.d);
  }
};

// The highest seat handed out for each train and date. It is raised from TICKET.DAT before
// every count, so a restart never hands out a stored seat again; in memory it keeps the seats
// of this run that no file holds any more (a cancellation gives no seat back).
std::map<SeatKey, std::int16_t> seatno;

// The highest seat of train `tno` on the date that TICKET.DAT holds, but never above the
// last seat of the train: a damaged or older file with a seat of 32767 must not make the count
// wrap. 0 when it holds none.
std::int16_t highest_stored_seat(const char* tno, std::int16_t d, std::int16_t m, std::int16_t y,
                                 records::Status& read) {
  std::int16_t highest = 0;
  {
    records::Scan<TICKET> file(records::kTicketFile);
    for (std::span<const TICKET> block; highest < kSeats && !(block = file.next_block()).empty();) {
      for (const TICKET& ticket : block) {
        // The seat first: once it is no higher than what was found, the rest need not be read.
        if (ticket.seat_no > highest && ticket.dd == d && ticket.mm == m && ticket.yy == y &&
            same_text(ticket.tr_no, tno)) {
          highest = ticket.seat_no;
        }
      }
    }
    read = file.status();
  }
  return std::min(highest, kSeats);
}
// Raises the count of train `trainno` on the date to the highest seat TICKET.DAT holds, then by
// one: the count's cell, holding the seat this reservation takes. nullptr when the tickets
// cannot be read; the message has been shown and its key read.
std::int16_t* count_seat(const char* tno, std::int16_t trainno, std::int16_t d, std::int16_t m,
                         std::int16_t y) {
  records::Status read;
  std::int16_t stored = highest_stored_seat(tno, d, m, y, read);
  if (!read.ok()) {
    // Without the stored tickets the next free seat is unknown: two passengers would share one.
    cout << "\n\nTickets could not be read: " << read.reason();
    console::getch();
    return nullptr;
  }
  std::int16_t& seat = seatno[{trainno, y, m, d}];
  seat = std::max(seat, stored);
  ++seat;
  return &seat;
}

}  // namespace

void ticketing::reset_run_state() {
  seatno.clear();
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

  std::int16_t* counted = count_seat(tno, trainno, d, m, y);
  if (counted == nullptr) return;
  std::int16_t& seat = *counted;
  if (seat > kSeats) {
    cout << "No more seats available!!!";
    cout << "\n We can reserve tickets on basis of waiting list";
    if (ticketing::goes_on("\n Do you still want to reserve (y/n): ")) {
      WAITING_REC(tno, d, m, y, seat);
    }
    // The train has no seat beyond the fiftieth: no reserved ticket, whatever the answer.
    --seat;
    return;
  }

  ticketing::Saved saved = ticketing::show_and_save(
      ticketing::routed_ticket(seat, tno, d, m, y, pname, page, psex, route), true,
      "Do you want to save ticket (y/n) ", records::kTicketFile);
  if (saved != ticketing::Saved::Yes) --seat;  // declined or not saved: the seat is given back
}
