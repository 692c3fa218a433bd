#pragma once

#include <string>
#include <vector>

namespace console {

// One line of the notice shown instead of the screen on a terminal that is too small.
struct NoticeLine {
  int row, column;  // from 1, on the terminal
  std::string text;
  friend bool operator==(const NoticeLine&, const NoticeLine&) = default;
};

// The text of the notice for a terminal of `columns` x `rows`.
std::string notice_text(int columns, int rows);

// The notice laid out on that terminal: wrapped at the blanks to its width (a word longer than
// the width broken hard), each line centred, the block centred from top to bottom. When the
// lines do not all fit, whole clauses give way, in this order: "(80x24 will do)", "this one is
// WxH.", "The screen needs a terminal of 80x25", the way out staying whole; when not even that
// fits, the notice is "Ctrl-C quits", cut at the width only when nothing else fits (below 12
// columns on one row). The last cell of the terminal is written only then, so the notice never
// scrolls the terminal.
std::vector<NoticeLine> layout_notice(int columns, int rows);

}  // namespace console
