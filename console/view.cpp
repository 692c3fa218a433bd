#include "console/view.hpp"

#include "console/cp437.hpp"
#include "console/sequences.hpp"

namespace console {

namespace {
// ANSI colour index of each of the eight base PC colours.
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
}  // namespace

void View::forget() {
  known_.reset();
  top_ = 0;
  tx_ = ty_ = 0;
  sgr_ = -1;
}

void View::set_rows(int rows) {
  rows_ = rows;
  forget();
}

void View::forget_row(int y) {
  for (int x = 1; x <= kColumns; ++x) known_[Screen::index(x, y)] = false;
}

void View::put_glyph(std::string& out, std::uint8_t ch) const {
  if (utf8_) {
    append_utf8(out, glyph(ch));
  } else {
    out += ascii_standin(ch);
  }
}

void View::put_colour(std::string& out, std::uint8_t attr) {
  if (sgr_ == attr) return;
  int fg = attr & 0x0F;
  int bg = attr >> 4;
  int fg_code = fg < 8 ? 30 + kAnsi[fg] : 90 + kAnsi[fg - 8];
  int bg_code = bg < 8 ? 40 + kAnsi[bg] : 100 + kAnsi[bg - 8];
  out += seq::colours(fg_code, bg_code);
  sgr_ = attr;
}

void View::scroll_to(std::string& out, int top) {
  // On terminal row 1 a deleted or inserted line moves the rows below it and leaves the
  // terminal's scrollback alone, as a line feed at the bottom would not.
  if (tx_ != 1 || ty_ != 1) out += seq::kHome;
  out += top > top_ ? seq::kDeleteLine : seq::kInsertLine;
  tx_ = ty_ = 1;
  int left = top > top_ ? top_ : top_ + rows_ - 1;  // the row pushed out of view
  int entered = top > top_ ? top + rows_ - 1 : top;
  forget_row(left);
  forget_row(entered);
  top_ = top;
}

void View::move_to(std::string& out, int x, int screen_y) {
  int y = screen_y - top_ + 1;
  if (tx_ == x && ty_ == y) return;
  // The shortest of the moves that are sure to land where they should.
  std::string best = seq::cursor(x, y);
  auto consider = [&best](std::string candidate) {
    if (candidate.size() < best.size()) best = std::move(candidate);
  };
  bool known = tx_ >= 1 && tx_ <= kColumns;  // not waiting to wrap behind column 80
  if (ty_ == y && known && tx_ == x + 1) consider("\b");
  if (ty_ == y && tx_ >= 1 && x == 1) consider("\r");
  if (ty_ == y && known && tx_ < x) {
    consider(seq::right(x - tx_));
    // Sending the unchanged cells in between again can be shorter still.
    std::string fill;
    bool fits = true;
    for (int cx = tx_; cx < x && fits && fill.size() < best.size(); ++cx) {
      int i = Screen::index(cx, screen_y);
      fits = known_[i] && shown_[i].attr == sgr_;
      if (fits) put_glyph(fill, shown_[i].ch);
    }
    if (fits) consider(fill);
  }
  if (ty_ >= 1 && ty_ + 1 == y && tx_ >= 1) {
    // The target row is in view, so this line feed is never on the terminal's last row and
    // never scrolls.
    consider(x == 1 ? std::string("\r\n") : "\r\n" + seq::right(x - 1));
  }
  out += best;
  tx_ = x;
  ty_ = y;
}

std::string View::update(const Screen& screen, bool at_end) {
  std::string out;
  int top = 1;
  if (rows_ < kRows) top = at_end || screen.cursor_y() == kRows ? kRows - rows_ + 1 : 1;
  if (top_ == 0) {
    top_ = top;
  } else if (top != top_) {
    scroll_to(out, top);
  }
  int bottom = std::min(kRows, top_ + rows_ - 1);
  for (int y = top_; y <= bottom; ++y) {
    for (int x = 1; x <= kColumns; ++x) {
      int i = Screen::index(x, y);
      const Cell& cell = screen.at(x, y);
      if (known_[i] && shown_[i] == cell) continue;
      move_to(out, x, y);
      put_colour(out, cell.attr);
      put_glyph(out, cell.ch);
      shown_[i] = cell;
      known_[i] = true;
      // Behind the last column the terminal's cursor waits to wrap; tx_ 81 stands for that.
      tx_ = x + 1;
    }
  }
  int cursor_y = std::min(std::max(screen.cursor_y(), top_), bottom);
  move_to(out, screen.cursor_x(), cursor_y);
  return out;
}

}  // namespace console
