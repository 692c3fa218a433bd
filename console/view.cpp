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
  std::string jump = cursor_code(x, y);
  if (tx_ == kColumns + 1 && ty_ + 1 == y && x == 1) {
    out += "\r\n";  // from the wrap that waits behind column 80
  } else if (ty_ == y && tx_ == x + 1 && tx_ <= kColumns) {
    out += '\b';
  } else if (ty_ == y && tx_ >= 1 && tx_ < x && tx_ <= kColumns) {
    // Sending the unchanged cells in between again is often shorter than a jump.
    std::string fill;
    bool fits = true;
    for (int cx = tx_; cx < x && fits; ++cx) {
      int i = idx(cx, y);
      fits = known_[i] && shown_[i].attr == sgr_;
      if (fits) put_glyph(fill, shown_[i].ch);
      fits = fits && fill.size() < jump.size();
    }
    out += fits ? fill : jump;
  } else if (x == 1 && ty_ == y) {
    out += '\r';
  } else {
    out += jump;
  }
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
