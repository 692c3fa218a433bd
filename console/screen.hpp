#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace console {

inline constexpr int kColumns = 80;
inline constexpr int kRows = 25;
inline constexpr std::size_t kCells = static_cast<std::size_t>(kColumns) * kRows;

// PC text-mode colour numbers.
inline constexpr int kBlue = 1;
inline constexpr int kLightGray = 7;
inline constexpr int kYellow = 14;

// One screen cell: a code page 437 byte and its colour attribute
// (background in the high nibble, text colour in the low one).
struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = kLightGray;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// The 80x25 text screen. Everything a screen shows is a fact about this model; a terminal is
// only a view of it. Positions are (column, row) from (1,1); gotoxy and the cursor are relative
// to the text window, the cell accessors use whole-screen positions.
class Screen {
 public:
  Screen();

  // Output at the cursor. "\n" goes to column 1 of the next row, a tab to the next tab stop;
  // every other byte is drawn as its glyph and keeps the colours of its cell. Writing at the
  // right edge wraps; a line feed or wrap on the bottom row scrolls the window up one row.
  void write(std::uint8_t byte);
  void write(std::string_view text);
  // Text from outside the program, as write() writes it, but broken at the last blank that fits
  // where a word would not fit what is left of its row: the word starts the next row, the blanks
  // before it left out. A word longer than a row is cut where the row ends.
  void write_words(std::string_view text);
  // Draws every byte as its glyph, line feeds and tabs included, keeping the cells' colours
  // (text taken from a record, which must not act on the screen).
  void draw(std::string_view bytes);
  // Draws `byte` as a glyph in the current colours whatever its value (the key echo).
  void echo(std::uint8_t byte);
  // Steps back over the last echoed character and blanks it (line editing).
  void rub_out();

  void clrscr();
  void clreol();
  void gotoxy(int x, int y);
  void window(int left, int top, int right, int bottom);
  void textcolor(int colour);
  void textbackground(int colour);

  // The cursor in whole-screen positions.
  int cursor_x() const { return cx_; }
  int cursor_y() const { return cy_; }

  const Cell& at(int x, int y) const { return cells_[index(x, y)]; }
  // Where the cell at the whole-screen position (x, y) stands in a row-by-row array.
  static int index(int x, int y) { return (y - 1) * kColumns + (x - 1); }
  // The bytes of one row, 80 of them.
  std::string row(int y) const;
  // The row as UTF-8 glyphs with trailing blanks removed.
  std::string row_utf8(int y) const;

 private:
  void put(std::uint8_t byte, bool recolour);
  void advance();
  void line_feed();
  void scroll_up();
  void blank(int x, int y);

  std::array<Cell, kCells> cells_{};
  int left_ = 1, top_ = 1, right_ = kColumns, bottom_ = kRows;
  int cx_ = 1, cy_ = 1;
  std::uint8_t attr_ = kLightGray;
};

}  // namespace console
