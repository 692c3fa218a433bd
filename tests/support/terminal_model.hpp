#pragma once

// A terminal window as the tests model it: it interprets what the program sends (the ECMA-48
// subset a terminal emulator knows) into a grid of cells, and counts the lines that would go to
// the window's scrollback, as xterm and GNU screen keep it. It has an alternate screen, as
// xterm's: entered with CSI ?1049h (the cursor saved, the alternate grid cleared) and left with
// CSI ?1049l (the normal grid and the cursor back); what scrolls off the alternate screen is
// gone, never in the scrollback, unless `alternate_scrollback` says otherwise: urxvt keeps a line
// scrolled off the alternate screen's top in its scrollback too. `alternate` false: a terminal
// without one (GNU screen with altscreen off), which ignores both.

#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

class TerminalModel {
 public:
  struct Cell {
    char32_t ch = U' ';
    int fg = -1, bg = -1;  // SGR colour codes; -1 for the default colours
  };

  // `line_editing`: whether the terminal knows insert and delete line (vt100 does not).
  TerminalModel(int columns, int rows, bool line_editing = true, bool alternate = true,
                bool alternate_scrollback = false);
  // A window as urxvt keeps it.
  static TerminalModel urxvt(int columns, int rows) {
    return TerminalModel(columns, rows, true, true, true);
  }

  void feed(std::string_view bytes);

  // The row's text as UTF-8, trailing blanks removed.
  std::string row(int y) const;
  const Cell& at(int x, int y) const { return cells_[index(x, y)]; }
  // Lines that left the top of the window into its scrollback: by a line feed or a wrap on the
  // last row, a line deleted or inserted, a scroll.
  int scrolled_off() const { return scrolled_off_; }
  // Sequences that change how the window scrolls or that it does not know.
  const std::vector<std::string>& unusual() const { return unusual_; }
  bool cursor_visible() const { return cursor_visible_; }
  int cursor_x() const { return x_; }
  int cursor_y() const { return y_; }
  bool on_alternate_screen() const { return on_alternate_; }

 private:
  int index(int x, int y) const { return (y - 1) * columns_ + (x - 1); }
  void put(char32_t ch);
  void line_feed();
  void scroll_up();
  void erase(int from, int to);  // cell indexes, in the current colours
  void csi(char final);
  void sgr();
  void switch_screen(bool to_alternate);

  int columns_, rows_;
  bool line_editing_;
  bool has_alternate_;
  bool alternate_scrollback_;
  bool on_alternate_ = false;
  std::vector<Cell> cells_;
  std::vector<Cell> saved_cells_;  // the normal grid while the alternate one shows
  int saved_x_ = 1, saved_y_ = 1;
  int x_ = 1, y_ = 1;
  bool wrap_pending_ = false;
  int fg_ = -1, bg_ = -1;
  int scrolled_off_ = 0;
  bool cursor_visible_ = true;
  std::vector<std::string> unusual_;

  enum class State { Ground, Esc, Csi, Utf8 } state_ = State::Ground;
  std::string params_;
  char32_t utf8_ = 0;
  int utf8_left_ = 0;
};

}  // namespace testing_support
