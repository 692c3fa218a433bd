#include "catalogue/train.hpp"
#include "console/conio.hpp"

using console::cout;
using console::delay;
using console::gotoxy;

void TRAIN::full() {
  // Wider than the screen, so the console keeps the whole screen as the window.
  console::window(1, 1, 85, 25);
  console::textbackground(console::kBlue);
  console::textcolor(console::kYellow);
}

void TRAIN::background() {
  const int x = 0;  // pause before each step, in ms
  const char o = ' ';
  const char* pair = "\xDF\xDC";  // upper and lower half block
  for (int c = 6; c <= 74; ++c) {
    delay(x);
    gotoxy(c, 3);
    cout << o;
    gotoxy(c, 22);
    cout << o << o;
  }
  for (int r = 4; r <= 22; ++r) {
    delay(x);
    gotoxy(6, r);
    cout << o << o;
    gotoxy(73, r);
    cout << o << o;
  }
  for (int c = 2; c <= 78; c += 2) {
    delay(x);
    gotoxy(c, 1);
    cout << pair;
    gotoxy(c, 25);
    cout << pair;
  }
  for (int r = 2; r <= 24; ++r) {
    delay(x);
    gotoxy(2, r);
    cout << pair;
    gotoxy(78, r);
    cout << pair;
  }
}
