/*
 * Offers four consecutive dates and copies the chosen one to the caller, whose variables stay
 * untouched when the answer is refused.
 */
#include "ticketing/chooser.hpp"

#include "console/conio.hpp"
#include "layouts/date.hpp"

using console::cin;
using console::cout;

std::int16_t CHOOSE_DATE(const char* prompt, std::int16_t& d, std::int16_t& m, std::int16_t& y) {
  DATE dt;
  DATE dates[4];
  dt.CURRENT_DATE();
  dates[0] = dt;
  cout << "1: " << dates[0].day << "/" << dates[0].month << "/" << dates[0].year;
  for (int i = 1; i < 4; ++i) {
    // Each date is extended from the one before it, so the order of the loop matters: choice 3 is
    // dates[2], two days after today.
    dt.EXTEND_DATE(dates[i - 1].day, dates[i - 1].month, dates[i - 1].year);
    dates[i] = dt;
    cout << "\t" << (i + 1) << ": " << dates[i].day << "/" << dates[i].month << "/"
         << dates[i].year;
  }
  std::int16_t sno = 0;
  cout << prompt;
  cin >> sno;
  if (sno < 1 || sno > 4) {
    cout << "\n\nInvalid data";
    console::getch();
    return 0;
  }
  d = dates[sno - 1].day;
  m = dates[sno - 1].month;
  y = dates[sno - 1].year;
  return sno;
}
