#include "console/view.hpp"

#include <gtest/gtest.h>

#include "app/menu.hpp"
#include "console/conio.hpp"
#include "console/screen.hpp"
#include "tests/support/burst_keys.hpp"
#include "tests/support/support.hpp"
#include "tests/support/terminal_model.hpp"
#include "ticketing/ticketing.hpp"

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

TEST(View, OnTwentyFourRowsTheViewFollowsTheCursorWithTheCellsThatDiffer) {
  View view(true);
  view.set_rows(24);
  std::string first = view.update(numbered_rows(10));
  EXPECT_NE(first.find("row 24"), std::string::npos);
  EXPECT_EQ(first.find("row 25"), std::string::npos);
  EXPECT_EQ(view.top(), 1);

  // To row 25: every terminal row now shows the screen row below it; only what differs is sent
  // ("row 9" over "row 8" is one digit), with absolute moves, and no line leaves the terminal.
  testing_support::TerminalModel terminal(80, 24);
  terminal.feed(first);
  std::string down = view.update(numbered_rows(25));
  terminal.feed(down);
  EXPECT_EQ(view.top(), 2);
  EXPECT_NE(down.find("\x1b[8;5H9"), std::string::npos) << down;
  EXPECT_EQ(terminal.cursor_x(), 5);
  EXPECT_EQ(terminal.cursor_y(), 24);
  EXPECT_EQ(terminal.row(1), "row 2");
  EXPECT_EQ(terminal.row(24), "row 25");
  EXPECT_EQ(terminal.scrolled_off(), 0);
  EXPECT_TRUE(terminal.unusual().empty());

  // Back up, and at the end of a run rows 2 to 25 wherever the cursor is.
  terminal.feed(view.update(numbered_rows(3)));
  EXPECT_EQ(view.top(), 1);
  EXPECT_EQ(terminal.row(1), "row 1");
  EXPECT_EQ(terminal.row(24), "row 24");
  EXPECT_EQ(terminal.scrolled_off(), 0);
  EXPECT_EQ(view.update(numbered_rows(3)), "");
  view.update(numbered_rows(3), true);
  EXPECT_EQ(view.top(), 2);
}

// A terminal of `columns` x `rows` that the view brings up to date at every look, compared
// with the screen each time.
struct ViewedTerminal {
  ViewedTerminal(int columns, int height, bool line_editing)
      : rows(height), terminal(columns, height, line_editing) {
    view.set_rows(std::min(height, console::kRows));
  }
  void look(const Screen& screen) {
    terminal.feed(view.update(screen));
    ++looks;
    for (int row = 1; row <= std::min(rows, console::kRows); ++row) {
      int y = view.top() + row - 1;
      if (terminal.row(row) != screen.row_utf8(y)) {
        ++mismatches;
        ADD_FAILURE() << "terminal row " << row << " at look " << looks << ":\n"
                      << terminal.row(row) << "\nscreen row " << y << ":\n"
                      << screen.row_utf8(y);
      }
    }
  }
  int rows;
  View view{true};
  testing_support::TerminalModel terminal;
  int mismatches = 0;
  int looks = 0;
};

// Every screen of the counter, with the cursor on row 25 and back again and again: the train
// list, a reservation, both lists, a lookup and a cancellation.
const std::vector<std::string> kSession = {
    "1",   "k", "2", "2021\n", "1\n",    "RAVI\n", "30\n",   "m\n", "1\n", "k",      "y\n", "5",
    "k",   "4", "k", "6",      "2021\n", "1\n",    "1\n",    "k",   "3",   "2021\n", "1\n", "1\n",
    "y\n", "1", "k", "1",      "k",      "6",      "2021\n", "1\n", "9\n", "k",      "7"};

TEST(View, AWholeSessionOn24RowsLeavesNothingInTheScrollback) {
  for (bool line_editing : {true, false}) {
    SCOPED_TRACE(line_editing ? "with insert and delete line" : "without them (vt100)");
    testing_support::TempDir dir;
    ViewedTerminal seen(80, 24, line_editing);
    testing_support::BurstKeys keys(kSession, [&seen](const Screen& screen) { seen.look(screen); });
    console::Console con(keys);
    console::OnScreen use(con);
    ticketing::reset_run_state();
    try {
      app::seed_catalogue();
      app::run_menu();
    } catch (const console::EndOfInput&) {
    }
    EXPECT_EQ(seen.mismatches, 0);
    EXPECT_GT(seen.looks, 30);
    EXPECT_EQ(seen.terminal.scrolled_off(), 0);
    EXPECT_TRUE(seen.terminal.unusual().empty()) << seen.terminal.unusual().front();
  }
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
