#pragma once

// The calendar of the tests' runs: the system's local time, its date set to the day a test fixes.
// One for the whole test program, beneath the systems each test puts in place, so that a run
// made in process sees the day its test chose, and the rest of the system as it is.

#include <optional>

#include "layouts/date.hpp"
#include "tests/support/faulty_system.hpp"

namespace testing_support {

class FixedDay : public PassingSystem {
 public:
  // Today is `day` from now on, until the system's own date is asked for again (nullopt).
  void fix(std::optional<layouts::Day> day) { day_ = day; }
  int local_time(std::tm& now) override;

 private:
  std::optional<layouts::Day> day_;
};

// The test program's calendar (support/run_defaults.cpp).
FixedDay& calendar();
inline void fix_today(layouts::Day day) { calendar().fix(day); }
inline void use_the_real_day() { calendar().fix(std::nullopt); }

}  // namespace testing_support
