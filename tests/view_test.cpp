#include "console/view.hpp"

#include <gtest/gtest.h>

#include "console/screen.hpp"
#include "tests/support.hpp"

using console::Screen;
using console::View;

namespace {

TEST(View, FirstUpdateSendsEveryCellAndLaterOnlyChanges) {
  Screen screen;
  screen.textbackground(console::kBlue);
  screen.textcolor(console::kYellow);
  screen.clrscr();
  screen.gotoxy(2, 1);
  screen.write(
      "\xDF\xDC"
      "ab");
  View view(true);
  std::string first = view.update(screen);
  std::size_t colour = first.find("\x1b[93;44m");
  ASSERT_NE(colour, std::string::npos);
  // One colour code and no jumps but the last, to the cursor: home and colour (12 bytes), 1998
  // one-byte cells, two 3-byte glyphs, 24 line ends, the jump back to (6,1).
  EXPECT_EQ(first.find("\x1b[", colour + 1), first.size() - 6);
  EXPECT_EQ(first.size(), 12U + 1998 + 6 + 48 + 6);
  EXPECT_NE(first.find("\xe2\x96\x80\xe2\x96\x84"
                       "ab"),
            std::string::npos);
  EXPECT_EQ(view.update(screen), "");

  screen.gotoxy(40, 10);
  screen.write("x");
  EXPECT_EQ(view.update(screen), "\x1b[10;40Hx");
}

TEST(View, AnIgnoredKeyAtTheMenuSendsAFewBytes) {
  testing_support::TempDir dir;
  console::Screen menu = testing_support::run_program("").screen;
  console::Screen after = testing_support::run_program("8").screen;
  View view(true);
  view.update(menu);
  EXPECT_EQ(view.update(after), "8\b");
}

TEST(View, StoredControlBytesReachTheTerminalOnlyAsGlyphs) {
  Screen screen;
  screen.draw("\x1b]0;owned\x07\x1b[2J\r\n\t");
  View view(true);
  std::string sent = view.update(screen);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(sent[i]);
    if (c == 0x1b) {
      EXPECT_EQ(sent[i + 1], '[') << "only the view's own CSI codes";
      std::size_t end = sent.find_first_of("Hm", i);
      EXPECT_NE(end, std::string::npos);
      i = end;
    } else {
      EXPECT_TRUE(c >= 0x20 || c == '\b' || c == '\r' || c == '\n')
          << "raw control byte " << int(c);
    }
  }
  EXPECT_NE(
      sent.find(
          "\xe2\x86\x90]0;owned\xe2\x80\xa2\xe2\x86\x90[2J\xe2\x99\xaa\xe2\x97\x99\xe2\x97\x8b"),
      std::string::npos);
}

TEST(View, ALocaleWithoutUtf8GetsAsciiStandIns) {
  Screen screen;
  screen.write("\xDF\xDC\x1e\x1f\x82");
  View view(false);
  std::string sent = view.update(screen);
  EXPECT_NE(sent.find("^_^ve"), std::string::npos);
  for (char c : sent) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
}

}  // namespace

namespace {

// A screen with every row told apart by its text, the cursor on `cursor_row`.
Screen numbered_rows(int cursor_row) {
  Screen screen;
  for (int y = 1; y <= console::kRows; ++y) {
    screen.gotoxy(1, y);
    screen.write("row " + std::to_string(y));
  }
  screen.gotoxy(5, cursor_row);
  return screen;
}

TEST(View, OnTwentyFourRowsTheViewFollowsTheCursorOneLineAtATime) {
  View view(true);
  view.set_rows(24);
  std::string first = view.update(numbered_rows(10));
  EXPECT_NE(first.find("row 24"), std::string::npos);
  EXPECT_EQ(first.find("row 25"), std::string::npos);
  EXPECT_EQ(view.top(), 1);

  // To row 25: the top line deleted at terminal row 1, then row 25 drawn on the last row.
  std::string down = view.update(numbered_rows(25));
  EXPECT_EQ(down.substr(0, 6), "\x1b[H\x1b[M");
  EXPECT_NE(down.find("\x1b[24Hrow 25"), std::string::npos) << down;
  EXPECT_LT(down.size(), 300U);
  EXPECT_EQ(view.top(), 2);
  EXPECT_TRUE(down.ends_with("\x1b[24;5H")) << down;

  // Back up: a line inserted at the top and row 1 drawn again.
  std::string up = view.update(numbered_rows(3));
  EXPECT_EQ(up.substr(0, 6), "\x1b[H\x1b[L");
  EXPECT_NE(up.find("row 1"), std::string::npos);
  EXPECT_LT(up.size(), 300U);
  EXPECT_EQ(view.top(), 1);
  EXPECT_EQ(view.update(numbered_rows(3)), "");

  // At the end of a run the view shows rows 2 to 25 wherever the cursor is.
  std::string last = view.update(numbered_rows(3), true);
  EXPECT_EQ(last.substr(0, 6), "\x1b[H\x1b[M");
  EXPECT_EQ(view.top(), 2);
}

TEST(View, TwentyFiveRowsOrMoreShowTheWholeScreen) {
  for (int rows : {25, 40}) {
    View view(true);
    view.set_rows(std::min(rows, console::kRows));
    std::string sent = view.update(numbered_rows(25));
    EXPECT_NE(sent.find("row 1"), std::string::npos);
    EXPECT_NE(sent.find("row 25"), std::string::npos);
    EXPECT_EQ(sent.find("\x1b[M"), std::string::npos);
    EXPECT_EQ(view.top(), 1);
  }
}

}  // namespace
