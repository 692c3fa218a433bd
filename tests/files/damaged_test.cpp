/*
 * Feeds the program train, ticket and waiting files full of random bytes, unterminated fields,
 * cut-off records or very many records, and checks that its screens still draw. Each case writes
 * its three files once into a fresh folder, then runs the key sequences over them in order, so a
 * later run sees what an earlier one left.
 */
#include <gtest/gtest.h>

#include <random>

#include "tests/support/scripted.hpp"
#include "tests/support/support.hpp"

using namespace testing_support;

namespace {

// Every screen of the menu, each run to its end.
const std::string kEverything[] = {
    "1k",
    "5kkkkkkkkkkkkkkkkkkkk",
    "4kkkkkkkkkkkkkkkkkkkk",
    look_up("2021", 1, "1") + "k",
    cancel("2021", 1, "1") + "n\nn\nn\nn\nn\nn\nn\nn\nk",
    saved(),
};

// The fixed seed makes mt19937 give the same bytes on each run, so a failure can be repeated.
std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random() & 0xFF);
  return out;
}

// Records are 25 bytes, number at offset 0 and name at 5, the rest NUL. The first five are 2021,
// 2023 up to 2029; from index 5 on they run 4005, 4006 and so on.
std::string train_file(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    std::string record(25, '\0');
    std::string number = i < 5 ? std::to_string(2021 + 2 * i) : std::to_string(4000 + i);
    record.replace(0, number.size(), number);
    record.replace(5, 6, "TRAIN ");
    out += record;
  }
  return out;
}

TEST(DamagedFiles, EveryScreenDrawsWhateverTheFilesHold) {
  std::string no_nuls = bytes(make(1, "2021", 5, 3, 2024));
  for (std::size_t i = 2; i < no_nuls.size(); ++i) no_nuls[i] = '\xff';
  struct Case {
    const char* name;
    std::string trains, tickets, waiting;
  } cases[] = {
      {"random bytes", random_bytes(25 * 7 + 3, 1), random_bytes(76 * 30 + 11, 2),
       random_bytes(76 * 20 + 75, 3)},
      {"fields without a NUL", std::string(25, 'T'), no_nuls + no_nuls, no_nuls},
      {"only fragments", "2021", std::string(75, '\0'), "x"},
      {"40 trains", train_file(40), bytes(make(1, "2021", 5, 3, 2024)), ""},
      {"huge ticket file", train_file(5), random_bytes(76 * 150000, 4), random_bytes(76 * 1000, 5)},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file("TRAIN.DAT", c.trains);
    write_file("TICKET.DAT", c.tickets);
    write_file("WLIST.DAT", c.waiting);
    bool huge = c.tickets.size() > 76 * 1000;
    for (const std::string& keys : kEverything) {
      Result run = run_program(keys);
      EXPECT_FALSE(run.quit) << c.name << ": " << keys;
      if (huge && (keys[0] == '4' || keys[0] == '5')) {
        // Thousands of pages: still listing, the headings in place.
        EXPECT_EQ(row(run.screen, 6), std::string(72, '*')) << c.name << ": " << keys;
      } else {
        // Back at the menu, drawn whole.
        EXPECT_EQ(row(run.screen, 18, 29).substr(0, 20), "Enter your choice ::")
            << c.name << ": " << keys;
      }
    }
    // Whatever the reservation could do, a file it wrote holds whole records.
    std::string tickets = read_file("TICKET.DAT");
    // An untouched file may keep its fragment: 76 * 30 + 11 bytes leave a remainder of 11, so only
    // a changed file is measured.
    if (tickets != c.tickets) {
      EXPECT_EQ(tickets.size() % 76, 0U) << c.name;
    }
  }
}

}  // namespace
