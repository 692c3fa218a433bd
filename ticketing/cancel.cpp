#include <functional>
#include <span>

#include "console/conio.hpp"
#include "records/files.hpp"
#include "records/replace.hpp"
#include "records/scan.hpp"
#include "ticketing/dialogue.hpp"
#include "ticketing/ticketing.hpp"

using console::cout;

namespace {

// How the file steps of a cancellation ended.
struct Removal {
  records::Status status;  // why the files could not be used, read or replaced
  bool found = false;      // a ticket matched
  bool confirmed = true;   // every matching ticket was confirmed
};

// The file steps. The survivors go to TEMP.DAT in a first pass, each run of them straight from
// the block it was read in, and `confirm` is asked of each ticket that matches `key` on the way;
// only when every one was confirmed does a complete, flushed copy of TEMP.DAT replace
// TICKET.DAT, in one step. Until then TICKET.DAT is never touched, so no failure, kill or full
// disk can lose a ticket. Both files are checked and locked before TEMP.DAT is cut, so a refusal
// changes nothing.
Removal remove_tickets(const TicketKey& key, const std::function<bool(const TICKET&)>& confirm) {
  Removal removal;
  // TEMP.DAT must never be a second name of a data file, which cutting it would empty.
  records::Replacement files(records::kTicketFile, records::kTempFile,
                             {records::kWaitingFile, records::kTrainFile}, records::kTicketNew,
                             records::kTicketOld, sizeof(TICKET));
  removal.status = files.status();
  if (!removal.status.ok()) return removal;
  {
    records::Scan<TICKET> file(files.target());
    records::Rewrite& temp = files.via();
    for (std::span<const TICKET> block;
         temp.status().ok() && !(block = file.next_block()).empty();) {
      std::size_t kept = 0;
      for (std::size_t i = key.next_match(block, 0); i < block.size();
           i = key.next_match(block, i + 1)) {
        temp.write_through(block.data() + kept, (i - kept) * sizeof(TICKET));
        kept = i + 1;
        removal.found = true;
        if (!confirm(block[i])) removal.confirmed = false;
      }
      temp.write_through(block.data() + kept, (block.size() - kept) * sizeof(TICKET));
    }
    removal.status = temp.finish().of(records::kTempFile);
    if (removal.status.ok() && file.failed()) {
      removal.status = file.status().of(records::kTicketFile);
    }
  }
  if (removal.status.ok() && removal.found && removal.confirmed) removal.status = files.commit();
  return removal;
}

}  // namespace

void TICKET::CANCELLATION() {
  ticketing::StoredTicket wanted;
  if (!ticketing::ask_stored_ticket(
          "\n\nEnter sno. of the date for Ticket Cancellation - ",
          "\n\n Enter SEAT No. of the Ticket to be Cancelled : ", wanted)) {
    return;
  }
  Removal removal = remove_tickets(wanted.key(), [this](const TICKET& ticket) {
    *this = ticket;
    SHOW_TICKET(*this, false);
    return ticketing::ask_yes_no("Do you want to Cancel ticket (y/n) ", true) == 'Y';
  });
  const records::Status& status = removal.status;
  if (status.ok() && !removal.found) {
    cout << "\n\n Ticket not found";
  } else if (status.done) {
    cout << "\n\nTicket cancelled, but " << status.reason();
  } else if (!status.ok()) {
    cout << "\n\nTicket not cancelled: " << status.reason();
  } else {
    return;  // cancelled, or kept on an answer N: no message
  }
  console::getch();
}
