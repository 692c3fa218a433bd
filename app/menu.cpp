#include "app/menu.hpp"

#include <cstdint>

#include "catalogue/train.hpp"
#include "console/conio.hpp"
#include "layouts/ticket.hpp"
#include "ticketing/ticketing.hpp"

using console::cout;
using console::gotoxy;

namespace app {

void seed_catalogue() {
  TRAIN train{};
  train.ADDITION();
}

namespace {

// One item of the main menu: its key, its line, and the screen it runs (none: quit).
struct MenuItem {
  char key;
  const char* label;
  void (*screen)(TRAIN& train, TICKET& ticket);
};

void train_list(TRAIN& train, TICKET& /*ticket*/) {
  if (!train.TRAIN_LIST()) return;
  gotoxy(1, 25);
  cout << "Press any key to continue...";
  console::getch();
}

// The menu, top to bottom, from row 10: a new item is one row here, and its screen.
constexpr MenuItem kMenu[] = {
    {'1', "1 :: TRAIN LIST", train_list},
    {'2', "2 :: RESERVATION", [](TRAIN&, TICKET& ticket) { ticket.RESERVATION(); }},
    {'3', "3 :: CANCELLATION", [](TRAIN&, TICKET& ticket) { ticket.CANCELLATION(); }},
    {'4', "4 :: WAITING LIST", [](TRAIN&, TICKET& ticket) { ticket.WAITING_LIST(); }},
    {'5', "5 :: RESERVED LIST", [](TRAIN&, TICKET& ticket) { ticket.RESERVED_LIST(); }},
    {'6', "6 :: PASSENGER INFO.", [](TRAIN&, TICKET& ticket) { ticket.PASS_INFO(); }},
    {'7', "7 :: QUIT", nullptr},
};
constexpr std::int16_t kFirstItemRow = 10;
constexpr char kEsc = 27;

void draw_menu(TRAIN& train) {
  train.full();
  train.background();
  gotoxy(29, 6);
  cout << "** KARVENDOLIMASTRE **";
  gotoxy(29, 7);
  const char a = 30;   // ▲
  const char a1 = 31;  // ▼
  for (std::int16_t i = 1; i <= 22; ++i) cout << (i % 2 == 1 ? a : a1);
  std::int16_t row = kFirstItemRow;
  for (const MenuItem& item : kMenu) {
    gotoxy(29, row++);
    cout << item.label;
  }
  gotoxy(29, 18);
  cout << "Enter your choice :: ";
}

}  // namespace

void run_menu() {
  TRAIN train{};
  TICKET ticket{};
  train.full();
  train.background();
  console::clrscr();
  for (;;) {
    draw_menu(train);
    char ch = static_cast<char>(console::getche());
    if (ch == kEsc) return;
    const MenuItem* chosen = nullptr;
    for (const MenuItem& item : kMenu) {
      if (item.key == ch) chosen = &item;
    }
    // Any other key: the menu is written again over the unchanged screen.
    if (chosen == nullptr) continue;
    if (chosen->screen == nullptr) return;
    chosen->screen(train, ticket);
    console::clrscr();
    train.full();
    train.background();
  }
}

}  // namespace app
