/*
 * Draws one ticket as a full-screen card at fixed screen positions, leaving the cursor after the
 * lower border on row 20 so that the caller can write its question or prompt from there.
 */
#include "console/conio.hpp"
#include "ticketing/ticketing.hpp"

using console::cout;
using console::field;
using console::gotoxy;

namespace {
constexpr const char* kBorder =
    "************************************************************************";
}

void SHOW_TICKET(const TICKET& ticket, bool pause) {
  console::clrscr();
  gotoxy(5, 5);
  cout << kBorder;
  // The key is awaited with only the top border drawn; the ticket's details appear after it.
  if (pause) console::getch();
  gotoxy(32, 7);
  cout << "KARVENDOLIMASTRE";
  gotoxy(10, 9);
  cout << "SEAT NO. " << ticket.seat_no << "\t\t\t\tDate : " << ticket.dd << "/" << ticket.mm << "/"
       << ticket.yy;
  gotoxy(10, 10);
  cout << "Train no. : " << field(ticket.tr_no);
  gotoxy(35, 12);
  cout << "From : " << field(ticket.from) << "\tTo : " << field(ticket.to);
  gotoxy(35, 13);
  cout << "Kms. " << ticket.kms;
  gotoxy(10, 15);
  cout << "Passenger name : " << field(ticket.name);
  gotoxy(10, 16);
  cout << "Passenger age : " << ticket.age << "\t\tSex : " << field(ticket.sex);
  gotoxy(10, 18);
  cout << "Total Fair : " << ticket.fair;
  gotoxy(5, 20);
  cout << kBorder;
}
