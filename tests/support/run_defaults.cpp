// What every test program starts with, before any test runs: the store of the working folder's
// files, as a counter started without RAILWAY_STORE uses them, and the calendar of the tests'
// runs (fixed_day.hpp). Linked into each test program as an object, so that both are there
// whether a test names them or not.

#include <cstdlib>

#include "files/file_store.hpp"
#include "tests/support/fixed_day.hpp"

namespace testing_support {

FixedDay& calendar() {
  static FixedDay calendar;
  return calendar;
}

}  // namespace testing_support

namespace {

// A machine that runs a counter of a shared store may name it, and the counter, in the
// environment of whoever runs the tests: the tests start from the files, and a test of the
// shared store names its own store.
[[maybe_unused]] const bool environment_cleared = [] {
  for (const char* variable : {"RAILWAY_STORE", "RAILWAY_COUNTER", "RAILWAY_UNLOCKED"}) {
    unsetenv(variable);
  }
  return true;
}();

store::FileStore files_of_the_folder;
store::UsingStore the_files(files_of_the_folder);
// Put in place before the first test, beneath every system a test puts in place.
testing_support::FixedDay& the_calendar = testing_support::calendar();

}  // namespace
