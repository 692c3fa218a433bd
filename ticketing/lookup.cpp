#include "catalogue/train.hpp"
#include "console/conio.hpp"
#include "records/date.hpp"
#include "records/files.hpp"
#include "records/record_file.hpp"
#include "ticketing/dialogue.hpp"
#include "ticketing/ticketing.hpp"

using console::cin;
using console::cout;

void TICKET::PASS_INFO() {
  TRAIN train{};
  char tno[5];
  std::int16_t d = 0, m = 0, y = 0;

  if (!ticketing::ask_train(train, tno)) return;

  console::clrscr();
  std::int16_t sno =
      CHOOSE_DATE("\n\nEnter sno. of the date for Passenger Information - ", d, m, y);
  if (sno == 0) return;

  std::int16_t seatno = 0;
  std::int16_t found = 0;
  cout << "\n\n Enter SEAT No. of the Ticket : ";
  cin >> seatno;

  records::Status read;
  {
    const TicketKey wanted{d, m, y, tno, seatno};
    records::Scan<TICKET> file(records::kTicketFile);
    while (const TICKET* record = file.next()) {
      if (wanted.matches(*record)) {
        found = 1;
        *this = *record;
        SHOW_TICKET(*this, false);
        console::gotoxy(1, 25);
        cout << "Press any key to continue...";
        console::getch();
        break;
      }
    }
    read = file.status();
  }
  if (found == 0) {
    // A file that cannot be read is not an empty one: saying "not found" would be untrue.
    if (read.ok()) {
      cout << "\n\n Ticket not found";
    } else {
      cout << "\n\nTickets could not be read: " << read.reason();
    }
    console::getch();
  }
}
