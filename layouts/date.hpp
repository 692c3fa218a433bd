#pragma once

#include <cstdint>

// A calendar date. Never stored as such: a ticket keeps its travel date in dd, mm, yy.
class DATE {
 public:
  // Becomes the day after the given date, by the Gregorian calendar: February has 29 days in
  // every year divisible by 4, but not by 100 unless by 400. `dmonth` must be 1 to 12.
  void EXTEND_DATE(std::int16_t dday, std::int16_t dmonth, std::int16_t dyear);
  // Becomes today's date.
  void CURRENT_DATE();

  std::int16_t day;
  std::int16_t month;
  std::int16_t year;

  static const std::int16_t m[12];
};

namespace layouts {

struct Day {
  std::int16_t day, month, year;
};

// Today's date: the local calendar date, by the clock of the system in use.
Day today();

}  // namespace layouts
