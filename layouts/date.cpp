/*
 * Computes the day after a given date and reads today's local date, throwing when the clock cannot
 * be read.
 */
#include "layouts/date.hpp"

#include <ctime>
#include <stdexcept>

#include "system/system.hpp"

// February has its leap-year length here; EXTEND_DATE cuts it to 28 for other years.
const std::int16_t DATE::m[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

namespace {

// A leap year of the Gregorian calendar: every fourth, but not a century's unless it is a
// fourth century's.
bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

void DATE::EXTEND_DATE(std::int16_t dday, std::int16_t dmonth, std::int16_t dyear) {
  int wd = dday + 1;
  int wm = dmonth;
  int wy = dyear;
  int length = wm >= 1 && wm <= 12 ? m[wm - 1] : 31;
  // 28 February 2023 gives wd 29, which the table allows, so the second test moves it to 1 March.
  if (wd > length || (!leap(wy) && wm == 2 && wd > 28)) {
    wd = 1;
    ++wm;
  }
  if (wm > 12) {
    wm = 1;
    ++wy;
  }
  day = static_cast<std::int16_t>(wd);
  month = static_cast<std::int16_t>(wm);
  year = static_cast<std::int16_t>(wy);
}

void DATE::CURRENT_DATE() {
  layouts::Day now = layouts::today();
  day = now.day;
  month = now.month;
  year = now.year;
}

namespace layouts {

Day today() {
  std::tm local{};
  if (sys::system().local_time(local) != 0) {
    throw std::runtime_error("today's date could not be read from the system clock");
  }
  // tm_mon counts from 0 and tm_year from 1900, so 11 and 124 mean December 2024.
  return {static_cast<std::int16_t>(local.tm_mday), static_cast<std::int16_t>(local.tm_mon + 1),
          static_cast<std::int16_t>(local.tm_year + 1900)};
}

}  // namespace layouts
