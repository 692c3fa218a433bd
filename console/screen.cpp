/*
 * Keeps an 80x25 grid of character cells and a cursor confined to a text window, and changes them
 * the way a text-mode console does. Written text, raw drawing and echoed keys all end in put(),
 * which fills the cursor's cell and moves on, wrapping and scrolling inside the window. Cells
 * outside the window are left untouched by output, clearing and scrolling.
 */
#include "console/screen.hpp"

#include <algorithm>

#include "console/cp437.hpp"

namespace console {

namespace {
constexpr int kTabWidth = 8;
}

Screen::Screen() = default;

void Screen::write(std::uint8_t byte) {
  if (byte == '\n') {
    line_feed();
  } else if (byte == '\t') {
    // Stops at columns 9, 17, ..., 73 of the window; past the last one a tab behaves like the
    // wrap it would be at column 81.
    int next = ((cx_ - left_) / kTabWidth + 1) * kTabWidth;
    // next counts from 0, so it is already past the edge when it equals the width: in a window 20
    // wide, offset 17 gives 24 and starts a new row.
    if (next >= right_ - left_ + 1) {
      line_feed();
      return;
    }
    cx_ = left_ + next;
  } else {
    put(byte, false);
  }
}

void Screen::write(std::string_view text) {
  for (char c : text) write(static_cast<std::uint8_t>(c));
}

void Screen::write_words(std::string_view text) {
  const std::size_t width = static_cast<std::size_t>(right_ - left_) + 1;
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] == '\n') {
      line_feed();
      ++at;
      continue;
    }
    std::size_t word = text.find_first_not_of(' ', at);
    if (word == std::string_view::npos) word = text.size();
    std::size_t end = text.find_first_of(" \n", word);
    if (end == std::string_view::npos) end = text.size();
    const std::size_t room = static_cast<std::size_t>(right_ - cx_) + 1;
    // Blanks and word are measured together: with 3 cells left, " word" needs 5 and moves down
    // without its blank. A word wider than the window stays here, since a fresh row would not hold
    // it either.
    if (word - at + end - word > room && cx_ > left_ && end - word <= width) {
      line_feed();
    } else if (cx_ > left_ || at == 0) {
      write(text.substr(at, word - at));  // blanks at the start of a row the words wrapped to go
    }
    write(text.substr(word, end - word));
    at = end;
  }
}

void Screen::draw(std::string_view bytes) {
  for (char c : bytes) put(static_cast<std::uint8_t>(c), false);
}

void Screen::echo(std::uint8_t byte) { put(byte, true); }

void Screen::put(std::uint8_t byte, bool recolour) {
  Cell& cell = cells_[index(cx_, cy_)];
  cell.ch = byte;
  if (recolour) cell.attr = attr_;
  advance();
}

// The wrap happens as soon as the last column is filled, so the cursor never rests outside the
// window, and filling the bottom right cell scrolls at once.
void Screen::advance() {
  if (cx_ < right_) {
    ++cx_;
    return;
  }
  line_feed();
}

void Screen::line_feed() {
  cx_ = left_;
  if (cy_ < bottom_) {
    ++cy_;
  } else {
    scroll_up();
  }
}

void Screen::scroll_up() {
  // Going downwards, each row is copied up before it is itself overwritten.
  for (int y = top_; y < bottom_; ++y) {
    for (int x = left_; x <= right_; ++x) cells_[index(x, y)] = cells_[index(x, y + 1)];
  }
  for (int x = left_; x <= right_; ++x) blank(x, bottom_);
}

void Screen::blank(int x, int y) { cells_[index(x, y)] = Cell{' ', attr_}; }

void Screen::rub_out() {
  if (cx_ > left_) {
    --cx_;
  } else if (cy_ > top_) {
    // Undoes a wrap: the character before column 1 ended the row above.
    cx_ = right_;
    --cy_;
  } else {
    return;
  }
  cells_[index(cx_, cy_)].ch = ' ';
}

void Screen::clrscr() {
  for (int y = top_; y <= bottom_; ++y) {
    std::fill(&cells_[index(left_, y)], &cells_[index(right_, y)] + 1, Cell{' ', attr_});
  }
  cx_ = left_;
  cy_ = top_;
}

void Screen::clreol() {
  std::fill(&cells_[index(cx_, cy_)], &cells_[index(right_, cy_)] + 1, Cell{' ', attr_});
}

void Screen::gotoxy(int x, int y) {
  int ax = left_ + x - 1;
  int ay = top_ + y - 1;
  // A position outside the window leaves the cursor where it was.
  if (x < 1 || y < 1 || ax > right_ || ay > bottom_) return;
  cx_ = ax;
  cy_ = ay;
}

void Screen::window(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > kColumns || bottom > kRows || left > right || top > bottom) {
    return;
  }
  left_ = left;
  top_ = top;
  right_ = right;
  bottom_ = bottom;
  cx_ = left_;
  cy_ = top_;
}

void Screen::textcolor(int colour) {
  attr_ = static_cast<std::uint8_t>((attr_ & 0xF0) | (colour & 0x0F));
}

void Screen::textbackground(int colour) {
  // Blue (1) over attribute 0x07 gives 0x17.
  attr_ = static_cast<std::uint8_t>((attr_ & 0x0F) | ((colour & 0x0F) << 4));
}

std::string Screen::row(int y) const {
  std::string out;
  for (int x = 1; x <= kColumns; ++x) out += static_cast<char>(at(x, y).ch);
  return out;
}

std::string Screen::row_utf8(int y) const {
  int last = kColumns;
  while (last >= 1 && glyph(at(last, y).ch) == U' ') --last;
  std::string out;
  for (int x = 1; x <= last; ++x) append_utf8(out, glyph(at(x, y).ch));
  return out;
}

}  // namespace console
