/*
 * Turns device bytes into keys, and keys into the answers the screens ask for. next_key feeds the
 * decoder and queues what comes out; getch takes single keys from it, and read_line edits a whole
 * line. The token reads consume pending_ from pos_ and call read_line when only blanks are left
 * there, whereas gets goes straight to read_line.
 */
#include "console/console.hpp"

#include <vector>

namespace console {

void Console::delay(int ms) {
  if (ms > 0) device_.pause(ms, screen_);
}

Key Console::next_key() {
  std::vector<Key> decoded;
  while (keys_.empty()) {
    if (ended_) throw EndOfInput{};
    // Only an unfinished escape sequence limits the wait; a half-received UTF-8 character waits
    // for its next byte without limit.
    int byte = device_.read_byte(decoder_.waiting() ? kEscTimeoutMs : Device::kForever, screen_);
    decoded.clear();
    if (byte == Device::kEnd) {
      // An Esc still pending is delivered first; EndOfInput follows at the next call that finds
      // the queue empty.
      ended_ = true;
      decoder_.end(decoded);
    } else if (byte == Device::kTimeout) {
      // unseen_ still describes the last byte read, so an Esc typed unseen is dropped when the
      // timeout settles it.
      decoder_.timeout(decoded);
    } else {
      unseen_ = device_.typed_unseen();
      decoder_.feed(static_cast<std::uint8_t>(byte), decoded);
    }
    for (const Key& key : decoded) {
      // Keys typed while the screen could not be shown are dropped whole, and so is a paste
      // begun meanwhile, to its end, so that no part of it arrives later as keys.
      if (key.kind == KeyKind::PasteBegin && unseen_) dropping_paste_ = true;
      if (dropping_paste_) {
        if (key.kind == KeyKind::PasteEnd) dropping_paste_ = false;
        continue;
      }
      if (!unseen_) keys_.push_back(key);
    }
  }
  Key key = keys_.front();
  keys_.pop_front();
  return key;
}

int Console::getch() {
  for (;;) {
    Key key = next_key();
    if (key.kind == KeyKind::PasteBegin) {
      in_paste_ = true;
      continue;
    }
    if (key.kind == KeyKind::PasteEnd) {
      in_paste_ = false;
      continue;
    }
    // Text pasted at a single-key read is ignored whole, so it can never run menu choices.
    if (in_paste_) continue;
    switch (key.kind) {
      case KeyKind::Char:
      case KeyKind::Control:
      case KeyKind::Backspace:
        return key.code;
      case KeyKind::Enter:
        return '\r';
      case KeyKind::Escape:
        return 27;
      default:
        break;
    }
  }
}

int Console::getche() {
  int key = getch();
  screen_.echo(static_cast<std::uint8_t>(key));
  return key;
}

std::string Console::read_line() {
  std::string line;
  for (;;) {
    Key key = next_key();
    switch (key.kind) {
      case KeyKind::PasteBegin:
        // Pasted text is accepted here, but the flag outlives the call: if a pasted Enter ends
        // this line, a following getch skips the rest of the paste.
        in_paste_ = true;
        break;
      case KeyKind::PasteEnd:
        in_paste_ = false;
        break;
      case KeyKind::Char:
        // A character is stored and echoed together or not at all, so Backspace can take back one
        // of each.
        if (line.size() < kMaxLine) {
          line += static_cast<char>(key.code);
          screen_.echo(key.code);
        }
        break;
      case KeyKind::Backspace:
        if (!line.empty()) {
          line.pop_back();
          screen_.rub_out();
        }
        break;
      case KeyKind::Enter:
        screen_.write('\n');
        return line;
      default:
        break;
    }
  }
}

void Console::gets(char* line, std::size_t size) {
  std::string typed = read_line();
  if (size == 0) return;
  // Leaves room for the NUL: with a size of 5, "20215" becomes "2021".
  std::size_t n = typed.size() < size - 1 ? typed.size() : size - 1;
  typed.copy(line, n);
  line[n] = '\0';
}

void Console::to_token() {
  for (;;) {
    while (pos_ < pending_.size() && (pending_[pos_] == ' ' || pending_[pos_] == '\n')) ++pos_;
    if (pos_ < pending_.size()) return;
    pending_ = read_line();
    // This end mark guarantees that every token has a blank or '\n' behind it, which read_word
    // relies on to find its end.
    pending_ += '\n';
    pos_ = 0;
  }
}

void Console::discard_line() {
  std::size_t end = pending_.find('\n', pos_);
  pos_ = end == std::string::npos ? pending_.size() : end + 1;
}

bool Console::read_int(std::int16_t& value) {
  to_token();
  std::size_t p = pos_;
  bool negative = false;
  if (pending_[p] == '+' || pending_[p] == '-') {
    negative = pending_[p] == '-';
    ++p;
  }
  std::size_t first_digit = p;
  long number = 0;
  while (p < pending_.size() && pending_[p] >= '0' && pending_[p] <= '9') {
    // Growth stops above 32768, so no run of digits can overflow, yet the value stays out of
    // range: 99999999 stops at 99999.
    if (number <= 32768) number = number * 10 + (pending_[p] - '0');
    ++p;
  }
  if (negative) number = -number;
  if (p == first_digit || number < -32768 || number > 32767) {
    discard_line();
    return last_ok_ = false;
  }
  value = static_cast<std::int16_t>(number);
  // Reading ends at the first non-digit: "12abc" yields 12 and leaves "abc" for the next token
  // read.
  pos_ = p;
  return last_ok_ = true;
}

bool Console::read_char(char& c) {
  to_token();
  c = pending_[pos_++];
  return last_ok_ = true;
}

bool Console::read_word(char* word, std::size_t size) {
  to_token();
  std::size_t end = pending_.find_first_of(" \n", pos_);
  std::size_t length = end - pos_;
  bool fits = length < size;
  if (size > 0) {
    std::size_t n = fits ? length : 0;
    pending_.copy(word, n, pos_);
    word[n] = '\0';
  }
  // A word that does not fit is consumed too, so the next read starts behind it.
  pos_ = end;
  return last_ok_ = fits;
}

}  // namespace console
