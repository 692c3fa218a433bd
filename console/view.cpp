#include "console/view.hpp"

#include <algorithm>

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

void View::put_glyph(std::string& out, std::uint8_t ch) const { out += glyphs_[ch]; }

void View::put_colour(std::string& out, std::uint8_t attr) {
  if (sgr_ == attr) return;
  int fg = attr & 0x0F;
  int bg = attr >> 4;
  int fg_code = fg < 8 ? 30 + kAnsi[fg] : 90 + kAnsi[fg - 8];
  int bg_code = bg < 8 ? 40 + kAnsi[bg] : 100 + kAnsi[bg - 8];
  out += seq::colours(fg_code, bg_code);
  sgr_ = attr;
}

void View::move_to(std::string& out, int x, int y) {
  if (tx_ == x && ty_ == y) return;
  // The shortest of the moves that are sure to land where they should.
  std::string best = seq::cursor(x, y);
  auto consider = [&best](std::string candidate) {
    if (candidate.size() < best.size()) best = std::move(candidate);
  };
  bool known = tx_ >= 1 && tx_ <= kColumns;  // not waiting to wrap behind column 80
  if (ty_ == y && known && tx_ == x + 1) consider("\b");
  if (ty_ == y && known && tx_ > x + 1) consider(seq::left(tx_ - x));
  if (ty_ == y && tx_ >= 1 && x == 1) consider("\r");
  if (ty_ == y && known && tx_ < x) {
    consider(seq::right(x - tx_));
    // Sending the unchanged cells in between again can be shorter still.
    std::string fill;
    bool fits = true;
    for (int cx = tx_; cx < x && fits && fill.size() < best.size(); ++cx) {
      int i = Screen::index(cx, y);
      fits = known_[i] && shown_[i].attr == sgr_;
      if (fits) put_glyph(fill, shown_[i].ch);
    }
    if (fits) consider(fill);
  }
  if (ty_ >= 1 && ty_ + 1 == y && tx_ >= 1) {
    // The target row is on the terminal, so this line feed is never on its last row and never
    // scrolls.
    consider(x == 1 ? std::string("\r\n") : "\r\n" + seq::right(x - 1));
  }
  out += best;
  tx_ = x;
  ty_ = y;
}

std::string View::update(const Screen& screen, bool at_end) {
  top_ = 1;
  if (rows_ < kRows) top_ = at_end || screen.cursor_y() == kRows ? kRows - rows_ + 1 : 1;
  // Top to bottom, or with the cursor's row last so that the cursor has only a short way back:
  // whichever sends fewer bytes.
  View cursor_last = *this;
  std::string in_order = draw(screen, false);
  std::string other = cursor_last.draw(screen, true);
  if (other.size() < in_order.size()) {
    *this = cursor_last;
    return other;
  }
  return in_order;
}

std::string View::draw(const Screen& screen, bool cursor_row_last) {
  std::string out;
  const int shown_rows = std::min(kRows, rows_);
  const int cursor_row =
      std::min(std::max(screen.cursor_y(), top_), top_ + shown_rows - 1) - top_ + 1;
  for (int row = 1; row <= shown_rows; ++row) {
    if (row != cursor_row || !cursor_row_last) update_row(out, screen, row);
  }
  if (cursor_row_last) update_row(out, screen, cursor_row);
  move_to(out, screen.cursor_x(), cursor_row);
  return out;
}

void View::update_row(std::string& out, const Screen& screen, int row) {
  const int y = top_ + row - 1;
  for (int x = 1; x <= kColumns; ++x) {
    int i = Screen::index(x, row);
    const Cell& cell = screen.at(x, y);
    if (known_[i] && shown_[i] == cell) continue;
    move_to(out, x, row);
    put_colour(out, cell.attr);
    put_glyph(out, cell.ch);
    shown_[i] = cell;
    known_[i] = true;
    // Behind the last column the terminal's cursor waits to wrap; tx_ 81 stands for that.
    tx_ = x + 1;
  }
}

}  // namespace console
