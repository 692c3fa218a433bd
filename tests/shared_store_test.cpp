/*
 * Plays the keys of each case twice, first on files in a folder and then on a shared store in a
 * schema of its own, and expects equal screens and equal stored bytes. The runs of a case follow
 * one another on the same folder or schema, so a later counter finds what an earlier one stored.
 * What the files give is the expected result, so that side runs first.
 */
#include "store/shared_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "store/store.hpp"
#include "tests/scripted.hpp"
#include "tests/server.hpp"
#include "tests/support.hpp"

using namespace testing_support;

namespace {

// Runs of the program in process, one counter after another, each with a store of its own on
// `schema`.
std::vector<std::string> shared_screens(const Schema& schema, const std::vector<std::string>& runs,
                                        const std::string& counter = "test-counter") {
  std::vector<std::string> screens;
  for (const std::string& keys : runs) {
    // Built anew for each run, so a later run can learn of earlier tickets only from the schema.
    // `use` is declared after it and therefore ends before it.
    store::SharedStore shared(schema.conninfo(), counter);
    store::Use use(shared);
    std::vector<std::string> shown = screens_of(keys);
    screens.insert(screens.end(), shown.begin(), shown.end());
  }
  return screens;
}

// The counterpart without a `store::Use`: the runs share the current folder, whose files carry the
// tickets from one run to the next.
std::vector<std::string> file_screens(const std::vector<std::string>& runs) {
  std::vector<std::string> screens;
  for (const std::string& keys : runs) {
    std::vector<std::string> shown = screens_of(keys);
    screens.insert(screens.end(), shown.begin(), shown.end());
  }
  return screens;
}

// The first screen where two runs part, for a message that shows it.
std::string first_difference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // Compares only the screens both runs have: with 5 and 7 screens of which the first 5 agree, the
  // loop finds nothing and the lengths decide below.
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i] != b[i]) {
      return "screen " + std::to_string(i) + ", the files:\n" + a[i] + "the shared store:\n" + b[i];
    }
  }
  return a.size() == b.size() ? "" : "one run shows more screens than the other";
}

TEST(SharedStore, EveryDialogueShowsTheScreensOfTheFilesAndStoresTheirBytes) {
  std::string twenty;
  // Passengers P0 to P19, for the list that must not fit on one page.
  for (int i = 0; i < 20; ++i) twenty += saved("2025", 3, "P" + std::to_string(i));
  struct Case {
    const char* name;
    std::vector<std::string> runs;  // each a counter started afresh
  } cases[] = {
      {"reservations, a seat given back, a restart, the lookup and the list",
       {saved("2021", 1, "RAVI") + saved("2021", 1, "ANU") + reserve("2023", 2) + save("n") +
            saved("2023", 2, "MEERA"),
        saved("2021", 1, "THIRD") + look_up("2021", 1, "2") + "k" + look_up("2021", 1, "9") + "k" +
            "5k"}},
      {"the waiting list once the train is full",
       {fifty() + reserve("2021", 1) + "y\n" + waiting("W ONE") + "y\ny\n" +
            waiting("W TWO", "50", "m", "3") + "y\nn\n" + "4kk",
        reserve("2021", 1) + "n\n" + reserve("2021", 1) + "y\n" + waiting("W THREE") + "N\n" +
            "4k"}},
      {"the cancellation: Y, not found, N, and no seat sold again",
       {saved("2021", 1, "A") + saved("2021", 1, "B") + saved("2021", 1, "C") +
            cancel("2021", 1, "2") + "y\n" + cancel("2021", 1, "7") + "k" + cancel("2021", 1, "1") +
            "n\n" + "5k",
        saved("2021", 1, "D") + "5k"}},
      {"a list longer than a page", {twenty + "5kk"}},
      {"answers that end a dialogue",
       {"2 9999\nk" + reserve_date("2021", 7) + "k" + reserve_date("2021", 1) + "KID\n3\nk" +
        reserve("2021", 1, "LOST", "30", "m", "5") + "k" + look_up("2021", 1, "1") + "k" + "4k" +
        "1k"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> files;
    std::string tickets, waiting_list;
    {
      // This folder lasts only for the block, so its files are read into strings before the block
      // ends.
      TempDir dir;
      files = file_screens(c.runs);
      tickets = read_file("TICKET.DAT");
      waiting_list = read_file("WLIST.DAT");
    }
    // A second folder, so that files of the first run cannot upset the check for an empty one
    // below.
    TempDir dir;
    Schema schema;
    std::vector<std::string> shared = shared_screens(schema, c.runs);
    EXPECT_EQ(first_difference(files, shared), "") << c.name;
    EXPECT_EQ(schema.records("railway_reserved"), tickets) << c.name;
    EXPECT_EQ(schema.records("railway_waiting"), waiting_list) << c.name;
    // The counter of a shared store keeps nothing in its folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.name;
  }
}

}  // namespace
