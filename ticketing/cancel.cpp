#include <span>

#include "console/conio.hpp"
#include "records/files.hpp"
#include "records/replace.hpp"
#include "records/scan.hpp"
#include "ticketing/dialogue.hpp"
#include "ticketing/ticketing.hpp"

using console::cout;

// The survivors go to TEMP.DAT in a first pass; only when every matching ticket was confirmed
// does a complete, flushed copy of TEMP.DAT replace TICKET.DAT, in one step. Until then
// TICKET.DAT is never touched, so no failure, kill or full disk can lose a ticket. Both files
// are checked and locked before TEMP.DAT is cut, so a refusal changes nothing.
void TICKET::CANCELLATION() {
  ticketing::StoredTicket wanted;
  if (!ticketing::ask_stored_ticket(
          "\n\nEnter sno. of the date for Ticket Cancellation - ",
          "\n\n Enter SEAT No. of the Ticket to be Cancelled : ", wanted)) {
    return;
  }
  std::int16_t found = 0;
  bool every_answer_yes = true;

  // TEMP.DAT must never be a second name of a data file, which cutting it would empty.
  records::Replacement files(records::kTicketFile, records::kTempFile,
                             {records::kWaitingFile, records::kTrainFile}, records::kTicketNew,
                             records::kTicketOld, sizeof(TICKET));
  if (!files.status().ok()) {
    cout << "\n\nTicket not cancelled: " << files.status().reason();
    console::getch();
    return;
  }
  records::Status status;
  {
    const TicketKey key = wanted.key();
    records::Scan<TICKET> file(files.target());
    records::Rewrite& temp = files.via();
    // Each run of surviving records goes to TEMP.DAT straight from the block it was read in.
    for (std::span<const TICKET> block;
         temp.status().ok() && !(block = file.next_block()).empty();) {
      std::size_t kept = 0;
      for (std::size_t i = 0; i < block.size(); ++i) {
        if (!key.matches(block[i])) continue;
        temp.write_through(block.data() + kept, (i - kept) * sizeof(TICKET));
        kept = i + 1;
        found = 1;
        *this = block[i];
        SHOW_TICKET(*this, false);
        if (ticketing::ask_yes_no("Do you want to Cancel ticket (y/n) ", true) == 'N') {
          every_answer_yes = false;
        }
      }
      temp.write_through(block.data() + kept, (block.size() - kept) * sizeof(TICKET));
    }
    status = temp.finish().of(records::kTempFile);
    if (status.ok() && file.failed()) status = file.status().of(records::kTicketFile);
  }

  if (status.ok() && found == 0) {
    cout << "\n\n Ticket not found";
    console::getch();
    return;
  }
  if (status.ok() && !every_answer_yes) return;
  if (status.ok()) status = files.commit();
  if (status.done) {
    cout << "\n\nTicket cancelled, but " << status.reason();
    console::getch();
  } else if (!status.ok()) {
    cout << "\n\nTicket not cancelled: " << status.reason();
    console::getch();
  }
}
