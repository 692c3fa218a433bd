#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "console/device.hpp"
#include "console/keys.hpp"
#include "console/screen.hpp"

namespace console {

// Thrown by a read once the input has ended (end of file, hang-up, a terminating signal). The
// program then stops as if the operator had quit; nothing half-made is saved.
struct EndOfInput {};

// Longest line the operator can type; further characters are refused.
inline constexpr std::size_t kMaxLine = 80;

// The console every screen runs on: the screen model, the keyboard and the line editor.
class Console {
 public:
  explicit Console(Device& device) : device_(device) {
    decoder_.use_locale_text(device.locale_text());
  }

  Screen& screen() { return screen_; }
  const Screen& screen() const { return screen_; }

  void write(std::string_view text) { screen_.write(text); }
  void write(char c) { screen_.write(static_cast<std::uint8_t>(c)); }
  void delay(int ms);

  // One fresh key, without echo: a character's code page 437 byte, 13 for Enter, 27 for a
  // lone Esc, or the control byte typed. Cursor and function keys and pasted text are skipped.
  int getch();
  // As getch, and the key is shown at the cursor.
  int getche();
  // A fresh typed line, cut to size - 1 bytes. Text left over by earlier token reads stays
  // queued for the next token read.
  void gets(char* line, std::size_t size);

  // Token reads. Each skips blanks and line ends, reading new typed lines as needed; what is
  // left of a line waits for the next token read. They return false when the input was not
  // what was asked for, and then leave the target alone (an integer that is not a number or
  // lies outside -32768..32767, whose typed line is then discarded) or empty (a word longer
  // than size - 1, which therefore never matches anything).
  bool read_int(std::int16_t& value);
  bool read_char(char& c);
  bool read_word(char* word, std::size_t size);

  bool last_read_ok() const { return last_ok_; }

 private:
  Key next_key();
  std::string read_line();
  void to_token();
  void discard_line();

  Device& device_;
  Screen screen_;
  KeyDecoder decoder_;
  std::deque<Key> keys_;
  bool ended_ = false;
  bool in_paste_ = false;
  bool unseen_ = false;          // the last byte read was typed while the screen was not shown
  bool dropping_paste_ = false;  // a paste begun then, dropped to its end
  std::string pending_;          // typed text not yet taken by token reads, line ends as '\n'
  std::size_t pos_ = 0;
  bool last_ok_ = true;
};

}  // namespace console
