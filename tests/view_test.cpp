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
