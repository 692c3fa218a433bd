#include <span>

#include "console/conio.hpp"
#include "records/files.hpp"
#include "records/scan.hpp"
#include "ticketing/dialogue.hpp"
#include "ticketing/ticketing.hpp"

using console::cout;

void TICKET::PASS_INFO() {
  ticketing::StoredTicket wanted;
  if (!ticketing::ask_stored_ticket("\n\nEnter sno. of the date for Passenger Information - ",
                                    "\n\n Enter SEAT No. of the Ticket : ", wanted)) {
    return;
  }

  std::int16_t found = 0;
  records::Status read;
  {
    const TicketKey key = wanted.key();
    records::Scan<TICKET> file(records::kTicketFile);
    // A block at a time: the test of each record is the whole of the work between two reads.
    for (std::span<const TICKET> block; found == 0 && !(block = file.next_block()).empty();) {
      if (std::size_t i = key.next_match(block, 0); i < block.size()) {
        found = 1;
        *this = block[i];
        SHOW_TICKET(*this, false);
        console::gotoxy(1, 25);
        cout << "Press any key to continue...";
        console::getch();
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
