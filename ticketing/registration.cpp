#include "catalogue/route.hpp"
#include "console/conio.hpp"
#include "records/files.hpp"
#include "records/scan.hpp"
#include "ticketing/dialogue.hpp"
#include "ticketing/ticket_values.hpp"
#include "ticketing/ticketing.hpp"

using console::cout;

namespace {
constexpr std::int16_t kLastWaitingNumber = 32767;
}

// One registration after another, as long as the operator asks for more: a loop, so a series
// of any length holds no file open and no memory from one registration to the next.
void TICKET::WAITING_REC(const char* tno, std::int16_t d, std::int16_t m, std::int16_t y,
                         std::int16_t seatno) {
  for (;;) {
    {
      records::Scan<TICKET> file(records::kWaitingFile);
      while (file.next(*this)) {
        // A number below 1 cannot be a waiting number; such a record is ignored.
        if (dd == d && mm == m && yy == y && same_text(tr_no, tno) && seat_no >= 1) {
          seatno = seat_no;
        }
      }
      if (file.failed()) {
        // Without the whole list the next waiting number is unknown: two passengers would
        // share one.
        cout << "\n\nWaiting list could not be read: " << file.status().reason();
        console::getch();
        return;
      }
    }
    if (seatno >= kLastWaitingNumber) {
      cout << "\n\nWaiting list is full";
      console::getch();
      return;
    }
    ++seatno;

    char pname[26];
    std::int16_t page = 0;
    char psex = 0;
    if (!ticketing::ask_passenger(pname, page, psex)) return;

    RouteChoice route = ROUTE_MENU(tno, MenuFor::WaitingList);
    if (!route.chosen) {
      // Without a route there is nothing true to show or store: the series ends here.
      console::getch();
      return;
    }
    // N ends the series, and so does a failed save, without the further question.
    if (ticketing::show_and_save(
            ticketing::routed_ticket(seatno, tno, d, m, y, pname, page, psex, route), false,
            "Do you want to save the ticket for waiting list(y/n): ", records::kWaitingFile) !=
        ticketing::Saved::Yes) {
      return;
    }
    if (!ticketing::goes_on("Do you want to reserve more tickets(y/n): ")) return;
  }
}
