/*
 * Puts the fixed day, if there is one, into the local time read from the system beneath.
 */
#include "tests/support/fixed_day.hpp"

namespace testing_support {

int FixedDay::local_time(std::tm& now) {
  const int read = PassingSystem::local_time(now);
  if (read == 0 && day_) {
    now.tm_mday = day_->day;
    now.tm_mon = day_->month - 1;
    now.tm_year = day_->year - 1900;
  }
  return read;
}

}  // namespace testing_support
