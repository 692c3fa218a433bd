/*
 * Cancels one stored ticket: the dialogue names it, the store passes it to a callback that shows
 * it and asks for consent, and the outcome picks the message.
 */
#include "console/conio.hpp"
#include "store/store.hpp"
#include "ticketing/dialogue.hpp"
#include "ticketing/ticketing.hpp"

using console::cout;

void TICKET::CANCELLATION() {
  ticketing::StoredTicket wanted;
  if (!ticketing::ask_stored_ticket(
          "\n\nEnter sno. of the date for Ticket Cancellation - ",
          "\n\n Enter SEAT No. of the Ticket to be Cancelled : ", wanted)) {
    return;
  }
  // The callback copies the found ticket into this object, and its result tells the store whether
  // to cancel.
  store::Cancelled removal = store::used().cancel(wanted.key(), [this](const TICKET& ticket) {
    *this = ticket;
    SHOW_TICKET(*this, false);
    return ticketing::ask_yes_no("Do you want to Cancel ticket (y/n) ", true) == 'Y';
  });
  const store::Outcome& outcome = removal.outcome;
  // Tested first, because an ok outcome without a ticket would otherwise reach the silent return.
  if (outcome.ok() && !removal.found) {
    cout << "\n\n Ticket not found";
  } else if (outcome.kind == store::Outcome::Kind::Gone) {
    cout << "\n\nTicket was already cancelled at another counter";
  } else if (outcome.kind == store::Outcome::Kind::Unconfirmed) {
    cout << "\n\nCancellation not confirmed: the store did not answer; look the ticket up "
            "before cancelling it again";
  } else if (outcome.made_all_the_same) {
    cout << "\n\nTicket cancelled, but " << console::Words{outcome.reason};
  } else if (!outcome.ok()) {
    cout << "\n\nTicket not cancelled: " << console::Words{outcome.reason};
  } else {
    return;  // cancelled, or kept on an answer N: no message
  }
  console::getch();
}
