#pragma once

#include <array>
#include <bitset>
#include <string>

#include "console/screen.hpp"

namespace console {

// Works out the bytes that bring a terminal from what it was last sent to what the screen model
// holds: only changed cells, each colour code sent once per run, the cheapest cursor move.
class View {
 public:
  explicit View(bool utf8) : utf8_(utf8) {}

  std::string update(const Screen& screen);
  // The terminal was cleared or lost: the next update sends every cell.
  void forget();

 private:
  void move_to(std::string& out, int x, int y);
  void put_glyph(std::string& out, std::uint8_t ch) const;
  void put_colour(std::string& out, std::uint8_t attr);

  bool utf8_;
  std::array<Cell, kCells> shown_{};
  std::bitset<kCells> known_;
  int tx_ = 0, ty_ = 0;  // the terminal's cursor; 0 when not known, tx_ 81 waiting to wrap
  int sgr_ = -1;         // the attribute the terminal draws with; -1 when not known
};

}  // namespace console
