/*
 * Checks the menu screen and how choices leave it and come back to it. Each run gets its whole key
 * string at once, so the tests compare the screens of separate runs, often with the untouched menu
 * that an empty string gives. The key typed is echoed at column 50 of row 18, and that cell tells
 * a menu redrawn over itself from one drawn on a cleared screen. Screen coordinates count from 1,
 * while offsets into a row's string count from 0.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "catalogue/train.hpp"
#include "tests/support.hpp"

using namespace testing_support;

namespace {

class Menu : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(Menu, FrameMenuAndColoursCellByCell) {
  Result run = run_program("");
  const console::Screen& s = run.screen;
  for (int y = 1; y <= 25; ++y) {
    for (int x = 1; x <= 80; ++x) {
      ASSERT_EQ(s.at(x, y).attr, 0x1E) << x << "," << y;  // yellow on blue everywhere
      // The frame is one row high at the top and bottom and two columns wide at the sides, with
      // columns 1 and 80 left blank. Even columns hold 0xDF and odd ones 0xDC, so the right side
      // reads DF DC, which the check of row 6 below repeats.
      bool band = ((y == 1 || y == 25) && x >= 2 && x <= 79) ||
                  (y >= 2 && y <= 24 && (x == 2 || x == 3 || x == 78 || x == 79));
      if (band) {
        ASSERT_EQ(s.at(x, y).ch, x % 2 == 0 ? 0xDF : 0xDC) << x << "," << y;
      }
      if (x == 1 || x == 80) {
        ASSERT_EQ(s.at(x, y).ch, ' ') << x << "," << y;
      }
    }
  }
  EXPECT_EQ(row(s, 6, 29), "** KARVENDOLIMASTRE **" + std::string(27, ' ') + "\xDF\xDC");
  std::string separator;
  for (int i = 1; i <= 22; ++i) separator += (i % 2 == 1 ? '\x1e' : '\x1f');
  EXPECT_EQ(s.row(7).substr(28, 22), separator);
  EXPECT_EQ(s.row(7).substr(4, 24), std::string(24, ' '));
  const char* items[] = {"1 :: TRAIN LIST",   "2 :: RESERVATION",   "3 :: CANCELLATION",
                         "4 :: WAITING LIST", "5 :: RESERVED LIST", "6 :: PASSENGER INFO.",
                         "7 :: QUIT"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(s.row(10 + i).substr(28, 20).find(items[i]), 0U);
  EXPECT_EQ(s.row(18).substr(28, 21), "Enter your choice :: ");
  for (int y : {8, 9, 17, 19, 20, 21, 22, 23, 24})
    EXPECT_EQ(s.row(y).substr(3, 74), std::string(74, ' '));
  // The prompt's 21 characters start at column 29, so the cursor waits at 29 + 21 = 50.
  EXPECT_EQ(s.cursor_x(), 50);
  EXPECT_EQ(s.cursor_y(), 18);
  EXPECT_FALSE(run.quit);
}

TEST_F(Menu, OtherKeysRedrawTheMenuAndKeepTheirEcho) {
  Result first = run_program("");
  for (const char* keys : {"0", "8", "q", "\x1b[A", "\x1b[B\x1bOP", "\r", "\x1bx"}) {
    Result run = run_program(keys);
    EXPECT_FALSE(run.quit) << keys;
    for (int y = 1; y <= 25; ++y) {
      // Row 18 is left out because the echo changes its column 50.
      if (y != 18) {
        EXPECT_EQ(run.screen.row(y), first.screen.row(y)) << keys << " row " << y;
      }
    }
    EXPECT_EQ(run.screen.cursor_x(), 50);
  }
  Result run = run_program("8q");
  // The second echo replaces the first, since the cursor went back to column 50 after the 8.
  EXPECT_EQ(run.screen.at(50, 18).ch, 'q');
  EXPECT_EQ(run_program("0").screen.at(50, 18).ch, '0');
}

TEST_F(Menu, EscAndSevenEndTheRunWithTheirEchoOnTheMenu) {
  Result esc = run_program("8\x1b");
  EXPECT_TRUE(esc.quit);
  EXPECT_EQ(esc.screen.at(50, 18).ch, 27);
  // The \x01 ends the wait after Esc, which then counts as a key of its own; "\x1bx" in the test
  // above is one ignored key and does not quit.
  Result paused_esc = run_program("\x1b\x01q");
  EXPECT_TRUE(paused_esc.quit);
  Result seven = run_program("7");
  EXPECT_TRUE(seven.quit);
  EXPECT_EQ(seven.screen.at(50, 18).ch, '7');
  EXPECT_EQ(row(seven.screen, 6, 29).substr(0, 22), "** KARVENDOLIMASTRE **");
}

TEST_F(Menu, ChoiceOneListsTheTrainsThenReturnsToACleanMenu) {
  Result list = run_program("1");
  const console::Screen& s = list.screen;
  EXPECT_EQ(row(s, 1), std::string(29, ' ') + "LIST OF THE TRAINS");
  EXPECT_EQ(row(s, 2), std::string(29, ' ') + std::string(18, '*'));
  EXPECT_EQ(row(s, 4), "  TRAIN NO.        TRAIN NAME");
  EXPECT_EQ(row(s, 5), std::string(53, '*'));
  EXPECT_EQ(row(s, 7), "   2021            MORVATHI EXPRESS");
  EXPECT_EQ(row(s, 8), "   2023            ZOR EXPRESS");
  EXPECT_EQ(row(s, 9), "   2025            KIRVA EXPRESS");
  EXPECT_EQ(row(s, 10), "   2027            TESMO MAIL");
  EXPECT_EQ(row(s, 11), "   2029            SOLVEGA EXPRESS");
  EXPECT_EQ(row(s, 25), "Press any key to continue...");
  EXPECT_EQ(s.cursor_x(), 29);

  Result back = run_program("1x");
  Result fresh = run_program("");
  for (int y = 1; y <= 25; ++y) EXPECT_EQ(back.screen.row(y), fresh.screen.row(y)) << y;
  EXPECT_EQ(back.screen.at(50, 18).ch, ' ');  // the menu stands on a cleared screen
}

TEST_F(Menu, KeysTwoToSixRunTheirOperationAndComeBackToACleanMenu) {
  Result menu = run_program("");
  // Row 6 carries the menu's title, so a difference there shows that the operation's own screen is
  // up.
  for (const char* keys : {"2", "3", "4", "5", "6"}) {
    EXPECT_NE(run_program(keys).screen.row(6), menu.screen.row(6)) << keys;
  }
  Result back = run_program("4x");
  for (int y = 1; y <= 25; ++y) EXPECT_EQ(back.screen.row(y), menu.screen.row(y)) << y;
}

}  // namespace
