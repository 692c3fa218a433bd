#pragma once

// The escape sequences the program sends to a terminal (ECMA-48 with the xterm extensions it
// uses), each written once.

#include <string>

namespace console::seq {

inline constexpr const char* kReset = "\x1b[0m";        // default colours
inline constexpr const char* kHome = "\x1b[H";          // cursor to row 1, column 1
inline constexpr const char* kClear = "\x1b[2J";        // the whole terminal blank
inline constexpr const char* kEraseLine = "\x1b[2K";    // the cursor's row blank
inline constexpr const char* kPasteOn = "\x1b[?2004h";  // bracketed paste
inline constexpr const char* kPasteOff = "\x1b[?2004l";
inline constexpr const char* kCursorShown = "\x1b[?25h";
// The terminal's alternate screen, which full-screen programs draw on so that the shell's own
// screen comes back when they leave it.
inline constexpr const char* kAlternateOn = "\x1b[?1049h";
inline constexpr const char* kAlternateOff = "\x1b[?1049l";
inline constexpr const char* kCursorHidden = "\x1b[?25l";

// Cursor to column x of row y (both from 1).
inline std::string cursor(int x, int y) {
  if (x == 1) return "\x1b[" + std::to_string(y) + "H";
  return "\x1b[" + std::to_string(y) + ";" + std::to_string(x) + "H";
}
inline std::string right(int n) { return "\x1b[" + std::to_string(n) + "C"; }
inline std::string left(int n) { return "\x1b[" + std::to_string(n) + "D"; }
inline std::string colours(int fg_code, int bg_code) {
  return "\x1b[" + std::to_string(fg_code) + ";" + std::to_string(bg_code) + "m";
}
// Asks the terminal to become `rows` by `columns` (terminals that do not allow it ignore it).
inline std::string window_size(int rows, int columns) {
  return "\x1b[8;" + std::to_string(rows) + ";" + std::to_string(columns) + "t";
}

}  // namespace console::seq
