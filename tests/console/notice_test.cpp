/*
 * Checks the notice for a terminal too small for the 80x25 screen. notice_text gives the whole
 * sentence for a size, and layout_notice breaks it into lines with a row and column counted from
 * 1. The tests check that the lines fit and are centred, and which parts give way when there are
 * too few rows: the way out of the program is the last to go.
 */
#include "console/notice.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using console::layout_notice;
using console::notice_text;

// The words of the text, in order.
std::vector<std::string> words(const std::string& text) {
  // Splitting at whitespace makes the comparison independent of where the lines were broken.
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

TEST(Notice, NamesTheSizeNeededTheSizeThereIsAndTheWayOut) {
  EXPECT_EQ(notice_text(40, 10),
            "The screen needs a terminal of 80x25 (80x24 will do); this one is 40x10. Enlarge "
            "the window, or press Ctrl-C to quit.");
}

TEST(Notice, WrapsWholeWordsCentredAndNeverTouchesTheLastCell) {
  struct Size {
    // 79x25 is one column short and 80x23 one row short of the 80x24 that will do.
    int columns, rows;
  } sizes[] = {{40, 10}, {79, 25}, {80, 23}, {30, 8}, {50, 3}};
  for (Size size : sizes) {
    SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
    std::vector<console::NoticeLine> lines = layout_notice(size.columns, size.rows);
    ASSERT_FALSE(lines.empty());
    std::string joined;
    for (const auto& line : lines) {
      // The column counts from 1, so column - 1 is the number of blanks to the left.
      EXPECT_LE(line.column - 1 + static_cast<int>(line.text.size()), size.columns);
      // Centred: the blanks left and right differ by at most one.
      int right = size.columns - (line.column - 1 + static_cast<int>(line.text.size()));
      EXPECT_LE(std::abs(right - (line.column - 1)), 1);
      // Writing the last column of the last row can make a terminal scroll, which would push the
      // notice up.
      EXPECT_FALSE(line.row == size.rows &&
                   line.column + static_cast<int>(line.text.size()) - 1 == size.columns);
      joined += (joined.empty() ? "" : " ") + line.text;
    }
    std::string text = notice_text(size.columns, size.rows);
    // A layout that leaves a row free had no need to cut anything, so the words must all be there.
    // One that fills every row may have lost clauses, and only its ending is checked.
    if (static_cast<int>(lines.size()) < size.rows) {
      EXPECT_EQ(words(joined), words(text));  // every word whole, none missing
      int above = lines.front().row - 1, below = size.rows - lines.back().row;
      EXPECT_LE(std::abs(above - below), 1);
    }
    EXPECT_NE(joined.find("press Ctrl-C to quit."), std::string::npos);
  }
}

TEST(Notice, OnATinyTerminalTheWayOutStaysInView) {
  std::vector<console::NoticeLine> lines = layout_notice(20, 3);
  // An assertion that stops the test, because the lines are indexed next.
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[0].row, 1);
  EXPECT_EQ(lines[2].row, 3);
  std::string joined;
  for (const auto& line : lines) {
    EXPECT_LE(line.text.size(), 20U);
    joined += line.text + " ";
  }
  EXPECT_NE(joined.find("Ctrl-C"), std::string::npos);
  EXPECT_NE(joined.find("quit."), std::string::npos);
  // A word longer than the terminal is broken, not lost.
  std::vector<console::NoticeLine> narrow = layout_notice(5, 40);
  std::string letters;
  for (const auto& line : narrow) {
    EXPECT_LE(line.text.size(), 5U);
    letters += line.text;
  }
  // The lines are joined with nothing between them, so "Enlarge", seven letters on five columns,
  // must come back without a lost letter and run straight into "the".
  EXPECT_NE(letters.find("Enlargethe"), std::string::npos);
}

// A notice that must be cut loses whole clauses, the one in brackets first, then the size this
// terminal has, then the size needed; the way out stays whole.
TEST(Notice, WhereItMustBeCutWholeClausesGoInTurn) {
  // The sentence is repaired after each cut. At 40x4 it is whole; at 40x3 the brackets go and the
  // semicolon moves up to "80x25"; at 20x5 the clause on this terminal goes too and a full stop
  // takes its place. At 22x3 the size needed would take a fourth row, so only the way out is left.
  struct Size {
    int columns, rows;
    std::vector<std::string> lines;
  } sizes[] = {
      {40,
       4,
       {"The screen needs a terminal of 80x25", "(80x24 will do); this one is 40x4.",
        "Enlarge the window, or press Ctrl-C to", "quit."}},
      {40,
       3,
       {"The screen needs a terminal of 80x25;", "this one is 40x3. Enlarge the window, or",
        "press Ctrl-C to quit."}},
      {20,
       5,
       {"The screen needs a", "terminal of 80x25.", "Enlarge the window,", "or press Ctrl-C to",
        "quit."}},
      {22, 3, {"Enlarge the window, or", "press Ctrl-C to quit."}},
  };
  for (const Size& size : sizes) {
    SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
    std::vector<std::string> shown;
    for (const auto& line : layout_notice(size.columns, size.rows)) shown.push_back(line.text);
    EXPECT_EQ(shown, size.lines);
  }
}

TEST(Notice, WhenNotEvenTheWayOutFitsItSaysCtrlCQuits) {
  // The short text has 12 characters. Twelve columns hold it whole, 10x2 breaks it at the blank,
  // and a single row of 11 or 5 columns cuts it at the width.
  struct Size {
    int columns, rows;
    std::vector<std::string> lines;
  } sizes[] = {
      {30, 1, {"Ctrl-C quits"}}, {10, 2, {"Ctrl-C", "quits"}},
      {12, 1, {"Ctrl-C quits"}}, {11, 1, {"Ctrl-C quit"}},
      {5, 1, {"Ctrl-"}},         {20, 2, {"Ctrl-C quits"}},  // the way out needs three rows of 20
  };
  for (const Size& size : sizes) {
    SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
    std::vector<std::string> shown;
    for (const auto& line : layout_notice(size.columns, size.rows)) shown.push_back(line.text);
    EXPECT_EQ(shown, size.lines);
  }
  // Where the way out fits on its own, it is shown whole.
  std::vector<console::NoticeLine> way_out = layout_notice(20, 3);
  ASSERT_EQ(way_out.size(), 3U);
  EXPECT_EQ(way_out[0].text + " " + way_out[1].text + " " + way_out[2].text,
            "Enlarge the window, or press Ctrl-C to quit.");
}

}  // namespace
