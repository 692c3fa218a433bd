#include "app/menu.hpp"

#include <cstdint>

#include "catalogue/train.hpp"
#include "console/conio.hpp"
#include "records/ticket.hpp"
#include "ticketing/ticketing.hpp"

using console::cout;
using console::gotoxy;

namespace app {

void seed_catalogue() {
  TRAIN train{};
  train.ADDITION();
}

void run_menu() {
  TRAIN train{};
  TICKET ticket{};
  train.full();
  train.background();
  console::clrscr();
  const char a = 30;   // ▲
  const char a1 = 31;  // ▼
  for (;;) {
    train.full();
    train.background();
    gotoxy(29, 6);
    cout << "** KARVENDOLIMASTRE **";
    gotoxy(29, 7);
    for (std::int16_t i = 1; i <= 22; ++i) cout << (i % 2 == 1 ? a : a1);
    gotoxy(29, 10);
    cout << "1 :: TRAIN LIST";
    gotoxy(29, 11);
    cout << "2 :: RESERVATION";
    gotoxy(29, 12);
    cout << "3 :: CANCELLATION";
    gotoxy(29, 13);
    cout << "4 :: WAITING LIST";
    gotoxy(29, 14);
    cout << "5 :: RESERVED LIST";
    gotoxy(29, 15);
    cout << "6 :: PASSENGER INFO.";
    gotoxy(29, 16);
    cout << "7 :: QUIT";
    gotoxy(29, 18);
    cout << "Enter your choice :: ";
    char ch = static_cast<char>(console::getche());

    if (ch == 27 || ch == '7') return;
    switch (ch) {
      case '1':
        train.TRAIN_LIST();
        gotoxy(1, 25);
        cout << "Press any key to continue...";
        console::getch();
        break;
      case '2':
        ticket.RESERVATION();
        break;
      case '3':
        ticket.CANCELLATION();
        break;
      case '4':
        ticket.WAITING_LIST();
        break;
      case '5':
        ticket.RESERVED_LIST();
        break;
      case '6':
        ticket.PASS_INFO();
        break;
      default:
        continue;  // any other key: the menu is written again over the unchanged screen
    }
    console::clrscr();
    train.full();
    train.background();
  }
}

}  // namespace app
