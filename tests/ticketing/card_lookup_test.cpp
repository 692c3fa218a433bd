/*
 * Plays ticket lookups from typed keys to the finished screen. The Lookup tests write TICKET.DAT
 * as raw records, pass a key script to run_program and compare rows of the screen as it stands
 * when the keys run out; one more key then shows the way back to the menu. A ticket file has to be
 * in place before the run that reads it. Two plain tests go past the menu: one prints a card
 * straight onto a scripted console, the other holds TicketKey::next_match against a simple loop.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "layouts/ticket.hpp"
#include "tests/support/scripted.hpp"
#include "tests/support/support.hpp"
#include "ticketing/ticketing.hpp"

using namespace testing_support;

namespace {

const std::string kBorder(72, '*');

TEST(TicketCard, ThePauseShowsOnlyTheTopBorderUntilAKey) {
  {
    Headless console;  // no key comes: the screen as it stands at the pause
    // The card waits for a key after its top border; with an empty script that read throws, which
    // leaves the half-drawn screen for the row checks.
    EXPECT_THROW(SHOW_TICKET(make(7, "2021", 5, 3, 2024), true), console::EndOfInput);
    for (int y = 1; y <= 25; ++y) EXPECT_EQ(console.row(y), y == 5 ? "    " + kBorder : "") << y;
  }
  Headless console("k");
  SHOW_TICKET(make(7, "2021", 5, 3, 2024), true);
  EXPECT_EQ(console.row(10), "         Train no. : 2021");
  // The key that ends the pause is read without echo, so no k turns up in this row.
  EXPECT_EQ(console.con.screen().row(9).find('k'), std::string::npos);
}

// gtest builds a new fixture for every test, so no ticket file carries over from one test to the
// next.
class Lookup : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(Lookup, FindsTheFirstMatchingTicket) {
  struct Case {
    const char* name;
    std::vector<TICKET> file;
    // Decides what date choice 1 means: with 6/3/2024 as today, choice 1 finds a ticket for 6/3.
    layouts::Day today;
    std::string keys;
    // Differs between the records of one file, so the name row tells which record was picked.
    const char* shown_name;
  } cases[] = {
      {"found",
       {make(6, "2021", 5, 3, 2024, "OTHER"), make(7, "2021", 5, 3, 2024, "RAVI")},
       kToday,
       look_up("2021", 1, "7"),
       "RAVI"},
      {"first of two identical",
       {make(7, "2021", 5, 3, 2024, "FIRST"), make(7, "2021", 5, 3, 2024, "SECOND")},
       kToday,
       look_up("2021", 1, "7"),
       "FIRST"},
      {"reserved yesterday as date 2, today date 1",
       {make(7, "2021", 6, 3, 2024, "RAVI")},
       {6, 3, 2024},
       look_up("2021", 1, "7"),
       "RAVI"},
      {"day 10 and age 26",
       {make(7, "2021", 10, 3, 2024, "TEN", 26)},
       {10, 3, 2024},
       look_up("2021", 1, "7"),
       "TEN"},
      {"other train, same seat and date",
       {make(7, "2023", 5, 3, 2024, "NO"), make(7, "2021", 5, 3, 2024, "YES")},
       kToday,
       look_up("2021", 1, "7"),
       "YES"},
  };
  for (const Case& c : cases) {
    write_file("TICKET.DAT", bytes(c.file));
    Result run = run_program(c.keys, c.today);
    EXPECT_EQ(row(run.screen, 15), std::string("         Passenger name : ") + c.shown_name)
        << c.name;
    EXPECT_EQ(row(run.screen, 25), "Press any key to continue...") << c.name;
    // A lookup must leave the stored records byte for byte as they were.
    EXPECT_EQ(read_file("TICKET.DAT"), bytes(c.file)) << c.name;
  }
  // The last case's file is still in place, so this lookup ends on a card, and the extra key
  // leaves it.
  Result back = run_program(look_up("2021", 1, "7") + "k");
  EXPECT_EQ(row(back.screen, 6, 29).substr(0, 22), "** KARVENDOLIMASTRE **");
}

TEST_F(Lookup, NotFoundIsReportedBelowTheSeatPrompt) {
  // The text after the two records is shorter than a record and must not be taken for a ticket.
  write_file(
      "TICKET.DAT",
      bytes(std::vector{make(7, "2021", 5, 3, 2024), make(8, "2021", 6, 3, 2024)}) + "fragment");
  // Each row misses by one part: seat 9 is not stored, seat 7 is not stored for date 2 (6/3),
  // train 2023 has no ticket, and x is not a number.
  const struct {
    std::string keys;
    int date;
  } lookups[] = {{look_up("2021", 1, "9"), 1},
                 {look_up("2021", 2, "7"), 2},
                 {look_up("2023", 1, "7"), 1},
                 {look_up("2021", 1, "x"), 1}};
  for (const auto& [keys, date] : lookups) {
    Result run = run_program(keys);
    EXPECT_EQ(row(run.screen, 3),
              "Enter sno. of the date for Passenger Information - " + std::to_string(date))
        << keys;
    EXPECT_EQ(row(run.screen, 6).find(" Enter SEAT No. of the Ticket : "), 0U) << keys;
    EXPECT_EQ(row(run.screen, 9), " Ticket not found") << keys;
  }
  Result back = run_program(look_up("2021", 1, "9") + "k");
  EXPECT_EQ(row(back.screen, 6, 29).substr(0, 22), "** KARVENDOLIMASTRE **");
}

TEST_F(Lookup, WithoutTicketFileNothingIsFoundAndNoFileIsMade) {
  Result run = run_program(look_up("2021", 1, "1"));
  EXPECT_EQ(row(run.screen, 9), " Ticket not found");
  EXPECT_FALSE(file_exists("TICKET.DAT"));
}

TEST_F(Lookup, AnUnknownOrOverlongTrainNumberIsInvalid) {
  // 20211 is one character too long, 202 is only a prefix of 2021, and 02021 has the same numeric
  // value but another text, so neither a cut, a prefix nor a numeric comparison may let them
  // through.
  for (const char* typed : {"2022", "20211", "202", "02021"}) {
    Result run = run_program(std::string("6") + typed + "\n");
    EXPECT_EQ(row(run.screen, 13), std::string(" Enter the train no. ") + typed) << typed;
    EXPECT_EQ(row(run.screen, 16), "Train no. is invalid") << typed;
  }
}

// The scans look at the seat eight tickets at a time: whatever the length and wherever the
// matches stand (at the start, in the middle of eight, in the last few, side by side), and among
// tickets of the same seat on another train or date, each finds what a ticket-by-ticket test
// finds, from every starting point.
TEST(TicketKey, TheMatchFoundEightAtATimeIsTheOneATicketByTicketTestFinds) {
  const TicketKey key{5, 3, 2024, "2021", 7};
  const TICKET match = make(7, "2021", 5, 3, 2024);
  // The first entry differs in the seat; the rest share seat 7 and differ in train, day, month or
  // year, so a scan that stopped on the seat alone would be caught.
  const TICKET others[] = {make(8, "2021", 5, 3, 2024), make(7, "2023", 5, 3, 2024),
                           make(7, "2021", 6, 3, 2024), make(7, "2021", 5, 4, 2024),
                           make(7, "2021", 5, 3, 2025)};
  // The fixed seed repeats the same layouts on every run, so a failure can be reproduced.
  std::mt19937 random(24);
  // Forty tickets make five full groups of eight; a size such as 39 leaves seven over, and 0 is
  // the empty list.
  for (std::size_t size = 0; size <= 40; ++size) {
    for (int round = 0; round < 30; ++round) {
      std::vector<TICKET> tickets;
      for (std::size_t i = 0; i < size; ++i) {
        // Mostly another seat; now and then the seat on another train or date, or the match.
        unsigned draw = random() % 24;
        // Draw 0 gives the match, 1 to 4 pick the entry of that index, and 5 to 23 all give the
        // other seat.
        tickets.push_back(draw == 0 ? match : others[draw < 5 ? draw : 0]);
      }
      for (std::size_t from = 0; from <= size; ++from) {
        // Without a match from here on, expected ends at size, which is also the answer when the
        // scan starts at size.
        std::size_t expected = from;
        while (expected < size && !key.matches(tickets[expected])) ++expected;
        ASSERT_EQ(key.next_match(tickets, from), expected) << size << " from " << from;
      }
    }
  }
}

}  // namespace
