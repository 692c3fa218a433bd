/*
 * Shows the tickets of one file as a paged table, the same way for waiting and reserved tickets.
 * Records are read one at a time into the calling object and printed from its own fields, so the
 * object's contents are replaced. When reading stops, the scan's status and whether a ticket was
 * seen pick the closing message.
 */
#include "console/conio.hpp"
#include "records/files.hpp"
#include "records/scan.hpp"
#include "ticketing/ticketing.hpp"

using console::cout;
using console::field;
using console::gotoxy;

void TICKET::WAITING_LIST() {
  LIST_TICKETS(records::kWaitingFile, "WAITING LIST OF THE PASSENGERS");
}

void TICKET::RESERVED_LIST() {
  LIST_TICKETS(records::kTicketFile, "RESERVED LIST OF THE PASSENGERS");
}

void TICKET::LIST_TICKETS(const char* file, const char* title) {
  console::clrscr();
  std::int16_t found = 0;
  records::Status read;
  {
    records::Scan<TICKET> scan(file);
    gotoxy(25, 1);
    cout << title;
    gotoxy(25, 2);
    cout << "******************************";
    gotoxy(2, 5);
    cout << " SEAT NO.  PASSENGER NAME    FROM       TO        DATE   TRAIN NO";
    gotoxy(1, 6);
    cout << "************************************************************************";
    std::int16_t row = 8;
    while (scan.next(*this)) {
      found = 1;
      gotoxy(4, row);
      cout << seat_no;
      gotoxy(15, row);
      cout << field(name);
      gotoxy(29, row);
      cout << field(from);
      gotoxy(38, row);
      cout << field(to);
      gotoxy(49, row);
      cout << dd << "/" << mm << "/" << yy;
      gotoxy(65, row);
      cout << field(tr_no);
      ++row;
      // Rows 8 to 24 make a page of 17 tickets, so no ticket is written on row 25.
      if (row == 25) {
        // A full page: wait silently, then clear the table rows for the next one.
        console::getch();
        // Clearing row by row keeps the title and column headings on rows 1 to 6.
        for (int r = 8; r <= 24; ++r) {
          gotoxy(1, r);
          console::clreol();
        }
        row = 8;
      }
    }
    read = scan.status();
  }
  // Tested before found, so a failed read is not reported as an empty list.
  if (!read.ok()) {
    // Where the closing message would stand: on row 11 under an empty table.
    if (found == 0) cout << "\n\n\n";
    cout << "\n\nTickets could not be read: " << read.reason();
  } else if (found == 0) {
    cout << "\n\n\n\n\n No reservation in this category.";
  } else {
    cout << "\n\nPress any key to continue...";
  }
  console::getch();
}
