/*
 * Plays a terminal: it takes the program's output byte by byte and keeps the grid, the cursor, the
 * colours and the count of lines lost off the top. The feed method is a state machine that sends
 * printable characters to put and finished control sequences to csi. Its state outlives a call, so
 * a sequence or a UTF-8 character may be split between two calls. Positions count from 1, while
 * the cells lie row after row in one vector, so erasing and scrolling work on ranges of indexes.
 */
#include "tests/support/terminal_model.hpp"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "console/cp437.hpp"

namespace testing_support {

namespace {

// An empty part reads as 0, so "1;;3" gives 1, 0, 3; an empty string gives no numbers at all.
std::vector<int> numbers(const std::string& params) {
  std::vector<int> out;
  std::stringstream in(params);
  for (std::string part; std::getline(in, part, ';');) out.push_back(std::atoi(part.c_str()));
  return out;
}

}  // namespace

TerminalModel::TerminalModel(int columns, int rows, bool line_editing, bool alternate,
                             bool alternate_scrollback)
    : columns_(columns),
      rows_(rows),
      line_editing_(line_editing),
      has_alternate_(alternate),
      alternate_scrollback_(alternate_scrollback),
      cells_(static_cast<std::size_t>(columns * rows)) {}

void TerminalModel::switch_screen(bool to_alternate) {
  // Entering twice does nothing the second time, so the saved normal grid is not overwritten by
  // the alternate one.
  if (!has_alternate_ || to_alternate == on_alternate_) return;
  if (to_alternate) {
    saved_cells_ = cells_;
    saved_x_ = x_;
    saved_y_ = y_;
    // Only the cells are cleared; the cursor stays where it was.
    erase(0, columns_ * rows_);
  } else {
    cells_ = saved_cells_;
    x_ = saved_x_;
    y_ = saved_y_;
  }
  on_alternate_ = to_alternate;
}

std::string TerminalModel::row(int y) const {
  std::string out;
  for (int x = 1; x <= columns_; ++x) console::append_utf8(out, at(x, y).ch);
  // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole string is
  // erased.
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}

void TerminalModel::erase(int from, int to) {
  for (int i = from; i < to; ++i) cells_[static_cast<std::size_t>(i)] = {U' ', fg_, bg_};
}

void TerminalModel::scroll_up() {
  if (!on_alternate_ || alternate_scrollback_) ++scrolled_off_;
  // The top row is carried round to the bottom and then blanked. On 80 by 25 that erases cells
  // 1920 to 1999.
  std::rotate(cells_.begin(), cells_.begin() + columns_, cells_.end());
  erase(index(1, rows_), index(1, rows_) + columns_);
}

// The column is left alone; only a carriage return or a wrap goes back to column 1.
void TerminalModel::line_feed() {
  if (y_ == rows_) {
    scroll_up();
  } else {
    ++y_;
  }
}

void TerminalModel::put(char32_t ch) {
  // The wrap is put off until another character comes. On an 80-column window, 80 characters on
  // the last row do not scroll it, but the 81st does.
  if (wrap_pending_) {
    x_ = 1;
    line_feed();
    wrap_pending_ = false;
  }
  cells_[static_cast<std::size_t>(index(x_, y_))] = {ch, fg_, bg_};
  if (x_ == columns_) {
    wrap_pending_ = true;
  } else {
    ++x_;
  }
}

void TerminalModel::sgr() {
  std::vector<int> codes = numbers(params_);
  // A sequence with no parameters means reset, the same as 0.
  if (codes.empty()) codes.push_back(0);
  // Codes apply from left to right: "0;37;44" resets both colours, then sets 37 as foreground and
  // 44 as background. Codes not listed, such as bold, change nothing.
  for (int code : codes) {
    if (code == 0) {
      fg_ = bg_ = -1;
    } else if ((code >= 30 && code <= 37) || (code >= 90 && code <= 97)) {
      fg_ = code;
    } else if ((code >= 40 && code <= 47) || (code >= 100 && code <= 107)) {
      bg_ = code;
    } else if (code == 39) {
      fg_ = -1;
    } else if (code == 49) {
      bg_ = -1;
    }
  }
}

void TerminalModel::csi(char final) {
  const bool private_mode = !params_.empty() && params_[0] == '?';
  std::vector<int> n = numbers(private_mode ? params_.substr(1) : params_);
  // A missing parameter and a 0 both give the fallback, so "5;H" goes to row 5, column 1.
  auto arg = [&n](std::size_t i, int fallback) {
    return i < n.size() && n[i] > 0 ? n[i] : fallback;
  };
  wrap_pending_ = false;
  switch (final) {
    case 'H':
    case 'f':
      // The row comes first in the sequence. Clamping keeps the cursor on the grid, which the
      // unchecked cell indexing in put relies on.
      y_ = std::clamp(arg(0, 1), 1, rows_);
      x_ = std::clamp(arg(1, 1), 1, columns_);
      return;
    case 'A':
      y_ = std::max(1, y_ - arg(0, 1));
      return;
    case 'B':
      y_ = std::min(rows_, y_ + arg(0, 1));
      return;
    case 'C':
      x_ = std::min(columns_, x_ + arg(0, 1));
      return;
    case 'D':
      x_ = std::max(1, x_ - arg(0, 1));
      return;
    case 'J':
      // Only 2 clears the grid, and the cursor does not move.
      if (arg(0, 0) == 2) erase(0, columns_ * rows_);
      return;
    case 'K':
      erase(arg(0, 0) == 2 ? index(1, y_) : index(x_, y_), index(1, y_) + columns_);
      return;
    case 'm':
      sgr();
      return;
    case 'h':
    case 'l':
      if (private_mode && arg(0, 0) == 25) cursor_visible_ = final == 'h';
      if (private_mode && arg(0, 0) == 1049) switch_screen(final == 'h');
      return;
    case 't':
      return;  // window size requests: nothing on the grid
    case 'M':
    case 'L':
    case 'S':
    case 'T':
      // A line deleted or inserted at the top, or a scroll, pushes a line into the scrollback
      // in xterm and GNU screen; a terminal without line editing ignores the first two.
      unusual_.push_back(params_ + final);
      if (!line_editing_ && (final == 'M' || final == 'L')) return;
      if (final == 'L' || final == 'T') {
        if (!on_alternate_ || alternate_scrollback_) ++scrolled_off_;
        std::rotate(cells_.rbegin(), cells_.rbegin() + columns_, cells_.rend());
        erase(index(1, y_), index(1, y_) + columns_);
      } else {
        scroll_up();
      }
      return;
    default:
      unusual_.push_back(params_ + final);
      return;
  }
}

void TerminalModel::feed(std::string_view bytes) {
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    switch (state_) {
      case State::Esc:
        if (byte == '[') {
          state_ = State::Csi;
          params_.clear();
        } else {
          state_ = State::Ground;
          unusual_.push_back(std::string("ESC ") + c);
        }
        continue;
      case State::Csi:
        // A byte from 0x40 to 0x7E ends the sequence; what comes before it, such as "?1049", is
        // collected as parameters. The state is back to Ground before csi acts.
        if (byte >= 0x40 && byte <= 0x7E) {
          state_ = State::Ground;
          csi(c);
        } else {
          params_ += c;
        }
        continue;
      case State::Utf8:
        // Each continuation byte adds six bits, and the character is put on the grid when the last
        // one arrives.
        utf8_ = (utf8_ << 6) | (byte & 0x3F);
        if (--utf8_left_ == 0) {
          state_ = State::Ground;
          put(utf8_);
        }
        continue;
      case State::Ground:
        break;
    }
    if (byte == 0x1B) {
      state_ = State::Esc;
    } else if (byte == '\r') {
      x_ = 1;
      wrap_pending_ = false;
    } else if (byte == '\n') {
      line_feed();
      // Cleared without wrapping, so a newline after a full row moves down one row, not two.
      wrap_pending_ = false;
    } else if (byte == '\b') {
      if (x_ > 1) --x_;
      wrap_pending_ = false;
    } else if (byte < 0x20) {
      // Other control characters, a tab or a bell among them, are noted as "control 9" or "control
      // 7" and do not move the cursor.
      unusual_.push_back("control " + std::to_string(byte));
    } else if (byte < 0x80) {
      put(byte);
    } else {
      state_ = State::Utf8;
      // The lead byte tells how many bytes follow and holds the top bits. For E2 94 80 two follow
      // and the value starts at 0x02; it becomes 0x94, then 0x2500.
      utf8_left_ = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
      utf8_ = byte & (byte >= 0xF0 ? 0x07 : byte >= 0xE0 ? 0x0F : 0x1F);
    }
  }
}

}  // namespace testing_support
