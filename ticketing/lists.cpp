#include "console/conio.hpp"
#include "store/store.hpp"
#include "ticketing/ticketing.hpp"

using console::cout;
using console::field;
using console::gotoxy;

namespace {

// The paged table of the tickets of `book`, each read into `ticket`, 17 rows a page.
void LIST_TICKETS(TICKET& ticket, store::Book book, const char* title) {
  console::clrscr();
  std::int16_t found = 0;
  gotoxy(25, 1);
  cout << title;
  gotoxy(25, 2);
  cout << "******************************";
  gotoxy(2, 5);
  cout << " SEAT NO.  PASSENGER NAME    FROM       TO        DATE   TRAIN NO";
  gotoxy(1, 6);
  cout << "************************************************************************";
  std::int16_t row = 8;
  store::Outcome read = store::used().each_ticket(book, [&](const TICKET& stored) {
    ticket = stored;
    found = 1;
    gotoxy(4, row);
    cout << ticket.seat_no;
    gotoxy(15, row);
    cout << field(ticket.name);
    gotoxy(29, row);
    cout << field(ticket.from);
    gotoxy(38, row);
    cout << field(ticket.to);
    gotoxy(49, row);
    cout << ticket.dd << "/" << ticket.mm << "/" << ticket.yy;
    gotoxy(65, row);
    cout << field(ticket.tr_no);
    ++row;
    if (row == 25) {
      // A full page: wait silently, then clear the table rows for the next one.
      console::getch();
      for (int r = 8; r <= 24; ++r) {
        gotoxy(1, r);
        console::clreol();
      }
      row = 8;
    }
  });
  if (!read.ok()) {
    // Where the closing message would stand: on row 11 under an empty table.
    if (found == 0) cout << "\n\n\n";
    cout << "\n\nTickets could not be read: " << console::Words{read.reason};
  } else if (found == 0) {
    cout << "\n\n\n\n\n No reservation in this category.";
  } else {
    cout << "\n\nPress any key to continue...";
  }
  console::getch();
}

}  // namespace

void TICKET::WAITING_LIST() {
  LIST_TICKETS(*this, store::Book::Waiting, "WAITING LIST OF THE PASSENGERS");
}

void TICKET::RESERVED_LIST() {
  LIST_TICKETS(*this, store::Book::Reserved, "RESERVED LIST OF THE PASSENGERS");
}
