/*
 * Works out the day that follows a given date, and tells today's date: the system's local date,
 * unless fix_today() has set one. CURRENT_DATE() asks today(), so a fixed day holds there too
 * until use_system_clock() clears it.
 */
#include "records/date.hpp"

#include <chrono>
#include <ctime>
#include <optional>

const std::int16_t DATE::m[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

void DATE::EXTEND_DATE(std::int16_t dday, std::int16_t dmonth, std::int16_t dyear) {
  int wd = dday + 1;
  int wm = dmonth;
  int wy = dyear;
  // A month outside 1 to 12 counts as 31 days, so that the table is not read out of bounds.
  int length = wm >= 1 && wm <= 12 ? m[wm - 1] : 31;
  if (wd > length || (wy % 400 != 0 && wm == 2 && wd > 28)) {
    wd = 1;
    ++wm;
  }
  // 31 December 2023 becomes day 32, then day 1 of month 13, and here 1 January 2024.
  if (wm > 12) {
    wm = 1;
    ++wy;
  }
  day = static_cast<std::int16_t>(wd);
  month = static_cast<std::int16_t>(wm);
  year = static_cast<std::int16_t>(wy);
}

void DATE::CURRENT_DATE() {
  records::Day now = records::today();
  day = now.day;
  month = now.month;
  year = now.year;
}

namespace records {

namespace {
std::optional<Day> fixed;
}

Day today() {
  if (fixed) return *fixed;
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  return {static_cast<std::int16_t>(local.tm_mday), static_cast<std::int16_t>(local.tm_mon + 1),
          static_cast<std::int16_t>(local.tm_year + 1900)};
}

void fix_today(Day day) { fixed = day; }

void use_system_clock() { fixed.reset(); }

}  // namespace records
