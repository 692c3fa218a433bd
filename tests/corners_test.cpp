#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/scripted.hpp"
#include "tests/support.hpp"

using namespace testing_support;

namespace {

// True when a row of the screen holds `text`.
bool shows(const Result& run, const std::string& text) {
  for (int y = 1; y <= 25; ++y) {
    if (row(run.screen, y).find(text) != std::string::npos) return true;
  }
  return false;
}

// Two data files that are one file (a link from one to the other) are never written: a save to
// one would store a seat among the waiting numbers, a cut of TEMP.DAT would empty a book.
TEST(Corners, DataFilesThatAreOneFileAreNeverWritten) {
  struct Case {
    const char* name;
    const char* link;  // this data file...
    const char* to;    // ...leads to this one
    std::string keys;
    std::string message;
  } cases[] = {
      {"a save to a TICKET.DAT that is WLIST.DAT", "TICKET.DAT", "WLIST.DAT", saved(),
       "Ticket not saved: TICKET.DAT is the same file as WLIST.DAT"},
      {"a registration to a WLIST.DAT that is TICKET.DAT", "WLIST.DAT", "TICKET.DAT",
       reserve("2021", 1) + "y\n" + waiting() + "y\n",
       "Ticket not saved: WLIST.DAT is the same file as TICKET.DAT"},
      {"a cancellation whose TEMP.DAT is WLIST.DAT", "TEMP.DAT", "WLIST.DAT",
       cancel("2029", 1, "1"), "Ticket not cancelled: TEMP.DAT is the same file as WLIST.DAT"},
      {"a cancellation whose TICKET.DAT is WLIST.DAT", "TICKET.DAT", "WLIST.DAT",
       cancel("2029", 1, "1"), "Ticket not cancelled: TICKET.DAT is the same file as WLIST.DAT"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    run_program("7");
    // The waiting list holds a ticket of its own; the reserved book, where it is a file of its
    // own, fifty of a train, so that the registration is reached.
    if (std::string(c.link) != "WLIST.DAT") {
      write_file("WLIST.DAT", bytes(make(1, "2029", 5, 3, 2024, "WAITING")));
    }
    if (std::string(c.link) != "TICKET.DAT") {
      write_file("TICKET.DAT", bytes(std::vector<TICKET>(50, make(50, "2021", 5, 3, 2024))));
    }
    ASSERT_EQ(symlink(c.to, c.link), 0) << c.name;
    auto before = folder_state();
    Result run = run_program(c.keys);
    EXPECT_TRUE(shows(run, c.message)) << c.name;
    auto after = folder_state();
    for (const auto& [name, held] : after) {
      EXPECT_EQ(before.count(name) ? before[name] : "(missing)", held) << c.name << ": " << name;
    }
    EXPECT_EQ(after.size(), before.size()) << c.name;
  }
}

}  // namespace
