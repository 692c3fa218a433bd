#include "console/conio.hpp"
#include "store/store.hpp"
#include "ticketing/dialogue.hpp"
#include "ticketing/ticketing.hpp"

using console::cout;

void TICKET::PASS_INFO() {
  ticketing::StoredTicket wanted;
  if (!ticketing::ask_stored_ticket("\n\nEnter sno. of the date for Passenger Information - ",
                                    "\n\n Enter SEAT No. of the Ticket : ", wanted)) {
    return;
  }
  bool found = false;
  store::Outcome read = store::used().find(wanted.key(), *this, found);
  if (found) {
    SHOW_TICKET(*this, false);
    console::gotoxy(1, 25);
    cout << "Press any key to continue...";
  } else if (read.ok()) {
    cout << "\n\n Ticket not found";
  } else {
    // A file that cannot be read is not an empty one: saying "not found" would be untrue.
    cout << "\n\nTickets could not be read: " << console::Words{read.reason};
  }
  console::getch();
}
