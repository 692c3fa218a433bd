/*
 * Checks Screen, a text screen of 80 by 25 cells kept in memory, each cell a character with a
 * colour attribute and both coordinates counted from 1. The cursor and the current colours carry
 * over from call to call, so the order of calls in a test matters. Clearing and scrolling lay down
 * the current colours, while written characters take those already in their cells. The results are
 * read back through single cells, whole rows and the cursor.
 */
#include "console/screen.hpp"

#include <gtest/gtest.h>

using console::Screen;

namespace {

// Drops the blanks at the end of a row, so expected texts need no padding to 80 columns and a
// blank row equals "". Blanks in front are kept, since they show where the text starts.
std::string text(const Screen& screen, int y) {
  std::string row = screen.row(y);
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

TEST(Screen, WritingAtColumn80WrapsToTheNextRow) {
  Screen screen;
  screen.gotoxy(79, 3);
  screen.write("abc");
  EXPECT_EQ(screen.at(79, 3).ch, 'a');
  EXPECT_EQ(screen.at(80, 3).ch, 'b');
  EXPECT_EQ(screen.at(1, 4).ch, 'c');
  EXPECT_EQ(screen.cursor_x(), 2);
  EXPECT_EQ(screen.cursor_y(), 4);
}

TEST(Screen, LineFeedAndWrapOnRow25ScrollInTheCurrentColours) {
  // Both ways of leaving row 25 must scroll alike: a line feed, and a character written in column
  // 80.
  for (bool by_wrap : {false, true}) {
    Screen screen;
    screen.textbackground(console::kBlue);
    screen.textcolor(console::kYellow);
    screen.clrscr();
    screen.gotoxy(1, 1);
    screen.write("top");
    screen.gotoxy(1, 25);
    screen.write("bottom");
    screen.textbackground(0);  // the new row takes the colours current at the scroll
    if (by_wrap) {
      screen.gotoxy(80, 25);
      // The wrap comes with the character in column 80 itself, not with the next one, so this
      // single "X" already scrolls.
      screen.write("X");
    } else {
      screen.write("\n");
    }
    EXPECT_EQ(text(screen, 1), "") << by_wrap;
    // Only the first six characters are compared, because the wrapping run also leaves its "X" at
    // the end of this row.
    EXPECT_EQ(text(screen, 24).substr(0, 6), "bottom") << by_wrap;
    EXPECT_EQ(text(screen, 25), "") << by_wrap;
    // The background is in the upper four bits: 0x0E is yellow on black, the colours at the
    // scroll, and 0x1E is yellow on the blue that the moved row keeps.
    EXPECT_EQ(screen.at(1, 25).attr, 0x0E) << by_wrap;
    EXPECT_EQ(screen.at(1, 24).attr, 0x1E) << by_wrap;
    EXPECT_EQ(screen.cursor_y(), 25);
    // A line feed also returns to the first column; the cursor stood behind "bottom", in column 7.
    EXPECT_EQ(screen.cursor_x(), 1);
  }
}

TEST(Screen, TabsStopEveryEightColumnsAndEraseNothing) {
  // The stops are columns 9, 17 and so on to 73. From 73 the next would be 81, past the row, so
  // the cursor goes to column 1 of the next row.
  struct Case {
    int from, to_x, to_y;
  } cases[] = {{1, 9, 1}, {8, 9, 1}, {9, 17, 1}, {66, 73, 1}, {72, 73, 1}, {73, 1, 2}, {80, 1, 2}};
  for (const Case& c : cases) {
    Screen screen;
    screen.gotoxy(1, 1);
    screen.write(std::string(80, 'x'));
    // Filling all 80 columns has wrapped the cursor to row 2, so it must be brought back before
    // the tab.
    screen.gotoxy(c.from, 1);
    screen.write("\t");
    EXPECT_EQ(screen.cursor_x(), c.to_x) << c.from;
    EXPECT_EQ(screen.cursor_y(), c.to_y) << c.from;
    EXPECT_EQ(text(screen, 1), std::string(80, 'x')) << c.from;
  }
}

TEST(Screen, ClreolBlanksToTheRowEndAndKeepsTheCursor) {
  Screen screen;
  screen.write(std::string(80, 'x'));
  screen.textbackground(console::kBlue);
  screen.gotoxy(30, 1);
  screen.clreol();
  EXPECT_EQ(text(screen, 1), std::string(29, 'x'));
  EXPECT_EQ(screen.at(29, 1).attr, console::kLightGray);
  // 0x17 is light grey on blue: the blanks take the current colours, while column 29, left of the
  // cursor, keeps its own.
  EXPECT_EQ(screen.at(30, 1).attr, 0x17);
  EXPECT_EQ(screen.at(80, 1).attr, 0x17);
  EXPECT_EQ(screen.cursor_x(), 30);
}

TEST(Screen, ClrscrLaysDownTheColoursAndOutputKeepsThem) {
  Screen screen;
  screen.textbackground(console::kBlue);
  screen.textcolor(console::kYellow);
  screen.write("before");  // written characters keep the colours of their cells
  EXPECT_EQ(screen.at(1, 1).attr, console::kLightGray);
  screen.clrscr();
  for (int y = 1; y <= 25; ++y) {
    for (int x = 1; x <= 80; ++x) ASSERT_EQ(screen.at(x, y), (console::Cell{' ', 0x1E}));
  }
  EXPECT_EQ(screen.cursor_x(), 1);
  EXPECT_EQ(screen.cursor_y(), 1);
}

TEST(Screen, PositionsOutsideTheWindowAndOversizedWindowsAreIgnored) {
  Screen screen;
  screen.gotoxy(10, 10);
  // Each position is just outside one edge, or outside both, and must leave the cursor where it
  // was instead of moving it to the nearest edge.
  for (auto [x, y] : {std::pair{0, 5}, {81, 5}, {5, 0}, {5, 26}, {-1, -1}}) {
    screen.gotoxy(x, y);
    EXPECT_EQ(screen.cursor_x(), 10);
    EXPECT_EQ(screen.cursor_y(), 10);
  }
  // 85 columns are more than the screen has, so the whole call has no effect.
  screen.window(1, 1, 85, 25);
  screen.gotoxy(80, 25);
  EXPECT_EQ(screen.cursor_x(), 80);  // still the whole screen
  EXPECT_EQ(screen.cursor_y(), 25);
}

TEST(Screen, ControlBytesOtherThanLineFeedAndTabAreGlyphs) {
  Screen screen;
  screen.write(std::string("\x1b[2J\r\x07\x00", 6));
  EXPECT_EQ(screen.row(1).substr(0, 6), std::string("\x1b[2J\r\x07", 6));
  // Six bytes gave six glyphs, so the cursor is in column 7; the carriage return among them did
  // not send it back to column 1.
  EXPECT_EQ(screen.cursor_x(), 7);
  screen.draw("a\nb\tc");  // record text: every byte a glyph
  EXPECT_EQ(screen.row(1).substr(6, 5), "a\nb\tc");
}

// The 'a' and 'b' fill columns 79 and 80 of row 2 and 'c' lands on row 3. The first rub_out
// removes 'c'; the second starts in column 1 of row 3, so it must go back to column 80 of row 2 to
// remove 'b'.
TEST(Screen, RubOutStepsBackOverAWrap) {
  Screen screen;
  screen.gotoxy(79, 2);
  screen.echo('a');
  screen.echo('b');
  screen.echo('c');
  screen.rub_out();
  screen.rub_out();
  EXPECT_EQ(screen.cursor_x(), 80);
  EXPECT_EQ(screen.cursor_y(), 2);
  EXPECT_EQ(text(screen, 2), std::string(78, ' ') + "a");
  EXPECT_EQ(text(screen, 3), "");
}

}  // namespace

namespace {

// Words from outside the program are broken at the last blank that fits their row; a word longer
// than a row is cut where the row ends.
TEST(Screen, OutsideWordsBreakAtTheLastBlankThatFits) {
  // Longer than any row, so moving it to a new row would not help. After "cut " from column 11 it
  // starts in column 15: 66 letters fit up to column 80 and the other 24 go on row 2.
  const std::string long_word(90, 'w');
  struct Case {
    const char* name;
    int x;  // where the words start on row 1
    std::string words;
    std::vector<std::string> rows;  // rows 1 and on
  } cases[] = {
      {"a message that fits",
       19,
       "the store could not be reached",
       {std::string(18, ' ') + "the store could not be reached"}},
      {"a word that would cross column 80",
       19,
       "the store could not be reached: connection to server on socket "
       "\"/tmp/railway-pg/.s.PGSQL.5432\" failed",
       {std::string(18, ' ') + "the store could not be reached: connection to server on socket",
        "\"/tmp/railway-pg/.s.PGSQL.5432\" failed"}},
      {"a word that ends at column 80", 75, "abcde fgh", {std::string(74, ' ') + "abcde", "fgh"}},
      {"several blanks at the break",
       70,
       "abc      defghijkl",
       {std::string(69, ' ') + "abc", "defghijkl"}},
      {"a word longer than a row: on from where it stands, cut at the row's end",
       11,
       "cut " + long_word,
       {std::string(10, ' ') + "cut " + long_word.substr(0, 66), long_word.substr(66)}},
      {"a line feed of its own", 1, "one\ntwo", {"one", "two"}},
  };
  for (const Case& c : cases) {
    Screen screen;
    screen.gotoxy(c.x, 1);
    screen.write_words(c.words);
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      EXPECT_EQ(text(screen, static_cast<int>(i) + 1), c.rows[i]) << c.name << ", row " << i + 1;
    }
    // The row after the last expected one must be blank, so that surplus text does not pass
    // unnoticed.
    EXPECT_EQ(text(screen, static_cast<int>(c.rows.size()) + 1), "") << c.name;
  }
}

}  // namespace
