/*
 * Holds the questions and the closing step that several ticket dialogues are built from. The
 * questions write a prompt and read the answer; those that can refuse show their message and wait
 * for a key before returning false, so the caller can simply leave. The closing step shows the
 * card, asks for consent and turns the store's outcome into a Saved value.
 */
#include "ticketing/dialogue.hpp"

#include <cctype>

#include "console/conio.hpp"
#include "ticketing/chooser.hpp"
#include "ticketing/ticketing.hpp"

using console::cin;
using console::cout;

namespace ticketing {

bool ask_stored_ticket(const char* date_prompt, const char* seat_prompt, StoredTicket& wanted) {
  TRAIN train{};
  if (!ask_train(train, wanted.tno)) return false;
  console::clrscr();
  std::int16_t sno = CHOOSE_DATE(date_prompt, wanted.d, wanted.m, wanted.y);
  if (sno == 0) return false;
  wanted.seatno = 0;
  cout << seat_prompt;
  cin >> wanted.seatno;
  return true;
}

TicketValues routed_ticket(std::int16_t seat_no, const char* tno, std::int16_t d, std::int16_t m,
                           std::int16_t y, const char* pname, std::int16_t page, char psex,
                           const RouteChoice& route) {
  // Distance and fare both come from route.km, so they agree on the ticket.
  return {.seat_no = seat_no,
          .kms = route.km,
          .name = pname,
          .sex = psex,
          .tr_no = tno,
          .age = page,
          .fair = fare(route.km),
          .dd = d,
          .mm = m,
          .yy = y,
          .from = route.from,
          .to = route.to};
}

Saved show_and_save(const TicketValues& values, bool pause, const char* question,
                    const store::Claim& claim) {
  TICKET card = make_ticket(values);
  SHOW_TICKET(card, pause);
  cout << "\n\n\n";
  // Up to here the card is only on the screen; on N the store's save is not called.
  if (ask_yes_no(question) == 'N') return Saved::Declined;
  store::Outcome saved = store::used().save(claim, card);
  Saved ended = Saved::Failed;
  // Ok returns at once, without message or key; the other outcomes break out to the shared getch
  // below, so that their message can be read.
  switch (saved.kind) {
    case store::Outcome::Kind::Ok:
      return Saved::Yes;
    case store::Outcome::Kind::Taken:
      cout << "\n\nSeat " << card.seat_no << " was sold meanwhile";
      ended = Saved::Taken;
      break;
    case store::Outcome::Kind::Given:
      cout << "\n\nSeat " << card.seat_no << " was given to another counter meanwhile";
      ended = Saved::Taken;
      break;
    case store::Outcome::Kind::Unconfirmed:
      cout << "\n\nTicket not confirmed: the store did not answer; look the seat up before "
              "selling it again";
      ended = Saved::Unconfirmed;
      break;
    // Shows the store's reason alone and, like the default case, leaves the result at Failed.
    case store::Outcome::Kind::Refused:
      cout << "\n\n" << console::Words{saved.reason};
      break;
    default:
      cout << "\n\nTicket not saved: " << console::Words{saved.reason};
      break;
  }
  console::getch();
  return ended;
}

bool goes_on(const char* prompt) {
  char answer = 0;
  cout << prompt;
  cin >> answer;
  return answer == 'y';
}

bool ask_passenger(char (&pname)[26], std::int16_t& page, char& psex) {
  console::clrscr();
  cout << "\n\n Enter name of passenger : ";
  console::gets(pname);
  page = 0;
  cout << "\n Enter age : ";
  cin >> page;
  // Age 5 is turned away and 6 goes on to the sex question.
  if (page <= 5) {
    cout << "\n No ticket is required upto age of 5";
    console::getch();
    return false;
  }
  do {
    cout << "\n Enter sex (M/F) : ";
    cin >> psex;
  } while (std::toupper(static_cast<unsigned char>(psex)) != 'M' &&
           std::toupper(static_cast<unsigned char>(psex)) != 'F');
  return true;
}

char ask_yes_no(const char* prompt, bool at_bottom) {
  char ch = 0;
  do {
    if (at_bottom) console::gotoxy(1, 25);
    cout << prompt;
    cin >> ch;
    // Folding to upper case lets the loop and the callers test just 'Y' and 'N'; the cast matters
    // because toupper is undefined for most negative values.
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  } while (ch != 'Y' && ch != 'N');
  return ch;
}

}  // namespace ticketing
