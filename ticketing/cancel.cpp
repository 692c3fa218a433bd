#include "console/conio.hpp"
#include "records/files.hpp"
#include "records/record_file.hpp"
#include "ticketing/dialogue.hpp"
#include "ticketing/ticketing.hpp"

using console::cout;

// The survivors go to TEMP.DAT in a first pass; only when every matching ticket was confirmed
// does a complete, flushed copy of TEMP.DAT replace TICKET.DAT, in one rename. Until then
// TICKET.DAT is never touched, so no failure, kill or full disk can lose a ticket.
void TICKET::CANCELLATION() {
  ticketing::StoredTicket wanted;
  if (!ticketing::ask_stored_ticket(
          "\n\nEnter sno. of the date for Ticket Cancellation - ",
          "\n\n Enter SEAT No. of the Ticket to be Cancelled : ", wanted)) {
    return;
  }
  std::int16_t found = 0;
  bool every_answer_yes = true;

  // What an earlier run that was killed left behind is never used: a half-written TICKET.NEW,
  // or the second name of a TICKET.DAT that has since been replaced.
  records::remove_beside(records::kTicketFile, records::kTicketNew);
  records::remove_beside(records::kTicketFile, records::kTicketOld);
  records::Status status;
  {
    const TicketKey key = wanted.key();
    records::Scan<TICKET> file(records::kTicketFile);
    if (file.failed()) {
      // TEMP.DAT is not even opened: a file that cannot be read is not an empty one.
      cout << "\n\nTicket not cancelled: " << file.status().reason();
      console::getch();
      return;
    }
    // The scratch file must never be a second name of a data file, which cutting it would empty.
    records::Rewrite temp(records::kTempFile,
                          {records::kTicketFile, records::kWaitingFile, records::kTrainFile});
    const TICKET* record = nullptr;
    while (temp.status().ok() && (record = file.next()) != nullptr) {
      if (key.matches(*record)) {
        found = 1;
        *this = *record;
        SHOW_TICKET(*this, false);
        if (ticketing::ask_yes_no("Do you want to Cancel ticket (y/n) ", true) == 'N') {
          every_answer_yes = false;
        }
      } else {
        temp.write(record, sizeof(TICKET));
      }
    }
    status = temp.finish();
    if (status.ok() && file.failed()) status = file.status();
  }

  if (status.ok() && found == 0) {
    cout << "\n\n Ticket not found";
    console::getch();
    return;
  }
  if (status.ok() && !every_answer_yes) return;
  if (status.ok()) {
    status = records::replace(records::kTicketFile, records::kTempFile, records::kTicketNew,
                              records::kTicketOld, sizeof(TICKET),
                              {records::kWaitingFile, records::kTrainFile, records::kTempFile});
  }
  if (!status.ok()) {
    cout << "\n\nTicket not cancelled: " << status.reason();
    console::getch();
  }
}
