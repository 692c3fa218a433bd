/*
 * Runs the program on scripted keys and compares the 25-row screen each run leaves with that of a
 * run given other keys or none. A Result carries that screen and whether the program quit, so a
 * test can tell a redraw from an exit. The cell at column 50 of row 18 shows the echo of the last
 * menu key and is checked apart from the other rows.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "catalogue/train.hpp"
#include "tests/support/support.hpp"

using namespace testing_support;

namespace {

class Menu : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(Menu, OtherKeysRedrawTheMenuAndKeepTheirEcho) {
  Result first = run_program("");
  for (const char* keys : {"0", "8", "q", "\x1b[A", "\x1b[B\x1bOP", "\r", "\x1bx"}) {
    Result run = run_program(keys);
    EXPECT_FALSE(run.quit) << keys;
    for (int y = 1; y <= 25; ++y) {
      // Row 18 holds the echo of the key, so it is the one row that may differ from the first
      // screen.
      if (y != 18) {
        EXPECT_EQ(run.screen.row(y), first.screen.row(y)) << keys << " row " << y;
      }
    }
    EXPECT_EQ(run.screen.cursor_x(), 50);
  }
  // The second echo replaces the first in the same cell: after "8q" column 50 holds 'q', not '8'.
  Result run = run_program("8q");
  EXPECT_EQ(run.screen.at(50, 18).ch, 'q');
  EXPECT_EQ(run_program("0").screen.at(50, 18).ch, '0');
}

TEST_F(Menu, EscAndSevenEndTheRunWithTheirEchoOnTheMenu) {
  Result esc = run_program("8\x1b");
  EXPECT_TRUE(esc.quit);
  // The echo of Esc is its own code, 27, kept in the cell as a character.
  EXPECT_EQ(esc.screen.at(50, 18).ch, 27);
  Result paused_esc = run_program("\x1b\x01q");
  EXPECT_TRUE(paused_esc.quit);
  Result seven = run_program("7");
  EXPECT_TRUE(seven.quit);
  EXPECT_EQ(seven.screen.at(50, 18).ch, '7');
  EXPECT_EQ(row(seven.screen, 6, 29).substr(0, 22), "** KARVENDOLIMASTRE **");
}

// The list itself is the picture tests/screens/train_list.txt.
TEST_F(Menu, AKeyAfterTheTrainListBringsBackACleanMenu) {
  Result back = run_program("1x");
  Result fresh = run_program("");
  for (int y = 1; y <= 25; ++y) EXPECT_EQ(back.screen.row(y), fresh.screen.row(y)) << y;
  EXPECT_EQ(back.screen.at(50, 18).ch, ' ');  // the menu stands on a cleared screen
}

TEST_F(Menu, KeysTwoToSixRunTheirOperationAndComeBackToACleanMenu) {
  Result menu = run_program("");
  for (const char* keys : {"2", "3", "4", "5", "6"}) {
    // One differing row is enough to show that the operation has left the menu.
    EXPECT_NE(run_program(keys).screen.row(6), menu.screen.row(6)) << keys;
  }
  Result back = run_program("4x");
  for (int y = 1; y <= 25; ++y) EXPECT_EQ(back.screen.row(y), menu.screen.row(y)) << y;
}

}  // namespace
