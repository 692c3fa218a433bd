#pragma once

#include <array>
#include <bitset>
#include <string>

#include "console/charset.hpp"
#include "console/screen.hpp"

namespace console {

// Works out the bytes that bring a terminal from what it was last sent to what the screen model
// holds: only changed cells, each colour code sent once per run, the cheapest cursor move.
//
// A terminal of 25 rows shows the whole screen. One of 24 rows shows rows 1 to 24 while the
// cursor stands on rows 1 to 24 and rows 2 to 25 while it stands on row 25. What the view
// remembers is what each terminal row shows, so a change between the two sends only the cells
// that differ, with absolute moves: no terminal line is ever deleted, inserted or scrolled, and
// nothing enters a terminal's scrollback.
class View {
 public:
  // A terminal that speaks `charset` (console/charset.hpp); `utf8` for UTF-8 or plain ASCII.
  explicit View(Charset charset) : glyphs_(glyph_bytes(charset)) {}
  explicit View(bool utf8) : View(utf8 ? Charset::Utf8 : Charset::Ascii) {}

  // `at_end`: the run is over, and a 24-row view shows rows 2 to 25 whatever the cursor.
  std::string update(const Screen& screen, bool at_end = false);
  // The terminal was cleared or lost: the next update sends every cell.
  void forget();
  // The terminal's height, 24 or 25 (or more, which shows the whole screen); forgets.
  void set_rows(int rows);
  // The first screen row the terminal shows; 0 before the first update.
  int top() const { return top_; }

 private:
  std::string draw(const Screen& screen, bool cursor_row_last);
  // Sends what differs on terminal row `row`.
  void update_row(std::string& out, const Screen& screen, int row);
  // Moves the terminal's cursor to column x of terminal row y.
  void move_to(std::string& out, int x, int y);
  void put_glyph(std::string& out, std::uint8_t ch) const;
  void put_colour(std::string& out, std::uint8_t attr);

  GlyphBytes glyphs_;
  int rows_ = kRows;
  int top_ = 0;
  // What the terminal shows, by terminal row and column (stored as Screen::index places them).
  std::array<Cell, kCells> shown_{};
  std::bitset<kCells> known_;
  // The terminal's cursor in terminal rows and columns; 0 when not known, tx_ 81 waiting to wrap.
  int tx_ = 0, ty_ = 0;
  int sgr_ = -1;  // the attribute the terminal draws with; -1 when not known
};

}  // namespace console
