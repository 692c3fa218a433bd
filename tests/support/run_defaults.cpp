// What every test program starts with, before any test runs: the store of the working folder's
// files, as a counter started without RAILWAY_STORE uses them, and the calendar of the tests'
// runs (fixed_day.hpp). Linked into each test program as an object, so that both are there
// whether a test names them or not.

#include "files/file_store.hpp"
#include "tests/support/fixed_day.hpp"

namespace testing_support {

FixedDay& calendar() {
  static FixedDay calendar;
  return calendar;
}

}  // namespace testing_support

namespace {

store::FileStore files_of_the_folder;
store::UsingStore the_files(files_of_the_folder);
// Put in place before the first test, beneath every system a test puts in place.
testing_support::FixedDay& the_calendar = testing_support::calendar();

}  // namespace
