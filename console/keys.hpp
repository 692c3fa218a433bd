#pragma once

#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

namespace console {

enum class KeyKind {
  Char,        // a printable character, as its code page 437 byte in `code`
  Enter,       // CR, LF or CR LF
  Backspace,   // 8 or 127
  Control,     // any other control byte, in `code`
  Escape,      // a lone Esc
  Ignored,     // a cursor or function key, an Alt combination, a character without a glyph
  PasteBegin,  // bracketed paste starts
  PasteEnd,    // bracketed paste ends
};

struct Key {
  KeyKind kind;
  std::uint8_t code = 0;
  friend bool operator==(const Key&, const Key&) = default;
};

// Milliseconds an Esc waits for a following byte before it counts as a lone Esc.
inline constexpr int kEscTimeoutMs = 40;

// Turns input bytes into keys. Typed text is UTF-8, or in the locale's own encoding once
// use_locale_text() says so; escape sequences are recognised whole.
// The decoder never looks at a clock: when it is `waiting()`, the caller waits up to
// kEscTimeoutMs for another byte and calls timeout() if none came.
class KeyDecoder {
 public:
  // Text beyond ASCII is decoded in the encoding of the current LC_CTYPE (latin-1, KOI8-R, ...).
  void use_locale_text(bool on) { locale_ = on; }
  void feed(std::uint8_t byte, std::vector<Key>& out);
  void timeout(std::vector<Key>& out);
  // End of input: whatever is pending is settled.
  void end(std::vector<Key>& out) { timeout(out); }
  // True while an escape sequence is incomplete and only a timeout can settle it.
  bool waiting() const {
    return state_ == State::Esc || state_ == State::Csi || state_ == State::Ss3;
  }

 private:
  enum class State { Ground, Esc, Csi, Ss3, Utf8, Locale };
  void locale_byte(std::uint8_t byte, std::vector<Key>& out);
  void ground(std::uint8_t byte, std::vector<Key>& out);
  // The byte after an Esc; a byte of a CSI sequence; a continuation byte of UTF-8.
  void escaped(std::uint8_t byte, std::vector<Key>& out);
  void in_csi(std::uint8_t byte, std::vector<Key>& out);
  void in_utf8(std::uint8_t byte, std::vector<Key>& out);
  void finish_csi(std::uint8_t final, std::vector<Key>& out);

  State state_ = State::Ground;
  bool after_cr_ = false;
  std::string params_;
  char32_t utf8_ = 0;
  char32_t utf8_min_ = 0;
  int utf8_left_ = 0;
  bool locale_ = false;
  std::mbstate_t shift_{};
};

}  // namespace console
