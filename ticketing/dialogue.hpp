#pragma once

// The steps that several ticket dialogues share, each written as the screens show it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "catalogue/route.hpp"
#include "catalogue/train.hpp"
#include "console/conio.hpp"
#include "layouts/ticket.hpp"
#include "store/store.hpp"
#include "ticketing/ticket_values.hpp"

namespace ticketing {

// Clears the screen, lists the trains and reads a train number into `tno`. When the catalogue
// has no train of exactly that number, writes "\n\nTrain no. is invalid", waits for one key and
// returns false; so, when the catalogue cannot be read, with "\n\nTrains could not be read: "
// and the reason, where the list stands when the list itself cannot be read. A number too long
// for `tno` is never cut down to one that might exist.
template <std::size_t N>
bool ask_train(TRAIN& train, char (&tno)[N]) {
  console::clrscr();
  if (!train.TRAIN_LIST()) return false;
  console::cout << "\n\n Enter the train no. ";
  std::string unreadable;
  if (!(console::cin >> tno) || train.FOUND_TRAIN(tno, &unreadable) == 0) {
    if (unreadable.empty()) {
      console::cout << "\n\nTrain no. is invalid";
    } else {
      console::cout << "\n\nTrains could not be read: " << console::Words{unreadable};
    }
    console::getch();
    return false;
  }
  return true;
}

// What names a stored ticket: its train, travel date and seat.
struct StoredTicket {
  char tno[5];
  std::int16_t d = 0, m = 0, y = 0;
  std::int16_t seatno = 0;
  TicketKey key() const { return {d, m, y, tno, seatno}; }
};

// The prologue of the cancellation and the lookup: lists the trains and reads a train number
// (ask_train), clears the screen and runs the date chooser with `date_prompt`, then writes
// `seat_prompt` and reads the seat number (0 when none is typed). False when the train or the
// date was refused; its message has been shown and its key read.
bool ask_stored_ticket(const char* date_prompt, const char* seat_prompt, StoredTicket& wanted);

// The ticket of a passenger (name, age, sex as typed) on the route chosen: from Delhi to the
// route's destination, its distance, and the fare of that distance.
TicketValues routed_ticket(std::int16_t seat_no, const char* tno, std::int16_t d, std::int16_t m,
                           std::int16_t y, const char* pname, std::int16_t page, char psex,
                           const RouteChoice& route);

// How the tail of a reservation or a registration ended.
enum class Saved {
  Yes,
  Declined,
  Failed,       // not saved: the claim is to be given back
  Taken,        // its seat or number was stored, or held by another, meanwhile: counted anew
  Unconfirmed,  // the store may or may not hold it: the claim stays as it is
};

// The tail of the reservation and of the waiting-list registration: the ticket of `values` shown
// on the card (with `pause`, the card waits for a key), three line feeds and the save question
// `question` (ask_yes_no). On Y the ticket is saved on `claim`. A save that did not go through
// says why and waits for one key: "\n\nTicket not saved: " and the reason, "\n\nSeat 12 was sold
// meanwhile" (or "was given to another counter meanwhile", where another counter holds it), or
// "\n\nTicket not confirmed: ..." when the store's answer was lost. What follows is the
// caller's.
Saved show_and_save(const TicketValues& values, bool pause, const char* question,
                    const store::Claim& claim);

// A question about going on, asked once: writes `prompt` and reads one character, of which only
// a lower-case "y" is yes.
bool goes_on(const char* prompt);

// Reads the passenger's name (a fresh line), age and sex. An age of 5 or less, or one that is
// not a number, writes "\n No ticket is required upto age of 5", waits for one key and returns
// false. The sex question repeats until the answer is M, m, F or f, kept as typed.
bool ask_passenger(char (&pname)[26], std::int16_t& page, char& psex);

// Writes `prompt` and reads one character until it is y, Y, n or N; returns 'Y' or 'N'. With
// `at_bottom` each prompt is written at (1,25), otherwise wherever the cursor stands.
char ask_yes_no(const char* prompt, bool at_bottom = false);

}  // namespace ticketing
