#include "console/view.hpp"

#include "console/cp437.hpp"

namespace console {

namespace {
// ANSI colour index of each of the eight base PC colours.
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int idx(int x, int y) { return (y - 1) * kColumns + (x - 1); }

std::string cursor_code(int x, int y) {
  if (x == 1) return "\x1b[" + std::to_string(y) + "H";
  return "\x1b[" + std::to_string(y) + ";" + std::to_string(x) + "H";
}
}  // namespace

void View::forget() {
  known_.reset();
  tx_ = ty_ = 0;
  sgr_ = -1;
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
  out += "\x1b[" + std::to_string(fg_code) + ";" + std::to_string(bg_code) + "m";
  sgr_ = attr;
}

void View::move_to(std::string& out, int x, int y) {
  if (tx_ == x && ty_ == y) return;
  // The shortest of the moves that are sure to land where they should.
  std::string best = cursor_code(x, y);
  auto consider = [&best](std::string candidate) {
    if (candidate.size() < best.size()) best = std::move(candidate);
  };
  bool known = tx_ >= 1 && tx_ <= kColumns;  // not waiting to wrap behind column 80
  if (ty_ == y && known && tx_ == x + 1) consider("\b");
  if (ty_ == y && tx_ >= 1 && x == 1) consider("\r");
  if (ty_ == y && known && tx_ < x) {
    consider("\x1b[" + std::to_string(x - tx_) + "C");
    // Sending the unchanged cells in between again can be shorter still.
    std::string fill;
    bool fits = true;
    for (int cx = tx_; cx < x && fits && fill.size() < best.size(); ++cx) {
      int i = idx(cx, y);
      fits = known_[i] && shown_[i].attr == sgr_;
      if (fits) put_glyph(fill, shown_[i].ch);
    }
    if (fits) consider(fill);
  }
  if (ty_ >= 1 && ty_ + 1 == y && tx_ >= 1) {
    // A line feed from row 24 or above never scrolls.
    consider(x == 1 ? std::string("\r\n") : "\r\n\x1b[" + std::to_string(x - 1) + "C");
  }
  out += best;
  tx_ = x;
  ty_ = y;
}

std::string View::update(const Screen& screen) {
  std::string out;
  for (int y = 1; y <= kRows; ++y) {
    for (int x = 1; x <= kColumns; ++x) {
      int i = idx(x, y);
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
  move_to(out, screen.cursor_x(), screen.cursor_y());
  return out;
}

}  // namespace console
