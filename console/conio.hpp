#pragma once

// The console operations as the screens use them: conio-style functions and the `cout`/`cin`
// objects, all working on the console put on screen with `OnScreen`.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/field_text.hpp"
#include "console/console.hpp"

namespace console {

// Makes a console the one the screens draw on and read from, for as long as it lives.
class OnScreen {
 public:
  explicit OnScreen(Console& console);
  ~OnScreen();
  OnScreen(const OnScreen&) = delete;
  OnScreen& operator=(const OnScreen&) = delete;

 private:
  Console* previous_;
};

// The console the screens use now.
Console& on_screen();

inline void clrscr() { on_screen().screen().clrscr(); }
inline void clreol() { on_screen().screen().clreol(); }
inline void gotoxy(int x, int y) { on_screen().screen().gotoxy(x, y); }
inline void window(int left, int top, int right, int bottom) {
  on_screen().screen().window(left, top, right, bottom);
}
inline void textcolor(int colour) { on_screen().screen().textcolor(colour); }
inline void textbackground(int colour) { on_screen().screen().textbackground(colour); }
inline void delay(int ms) { on_screen().delay(ms); }
inline int getch() { return on_screen().getch(); }
inline int getche() { return on_screen().getche(); }
template <std::size_t N>
void gets(char (&line)[N]) {
  on_screen().gets(line, N);
}

struct Endl {};
inline constexpr Endl endl{};

// Text from a record: drawn byte for byte as glyphs, so no stored byte acts as a control.
struct Text {
  std::string_view bytes;
  friend bool operator==(Text text, std::string_view other) { return text.bytes == other; }
};

// Text from outside the program (the words of the store, of the system), broken at blanks
// where a word would not fit its row (Screen::write_words).
struct Words {
  std::string_view text;
};

class Out {
 public:
  const Out& operator<<(Words words) const {
    on_screen().screen().write_words(words.text);
    return *this;
  }
  const Out& operator<<(std::string_view text) const {
    on_screen().write(text);
    return *this;
  }
  const Out& operator<<(const char* text) const { return *this << std::string_view(text); }
  const Out& operator<<(char c) const {
    on_screen().write(c);
    return *this;
  }
  const Out& operator<<(int number) const;
  const Out& operator<<(Text text) const {
    on_screen().screen().draw(text.bytes);
    return *this;
  }
  const Out& operator<<(Endl) const {
    on_screen().write('\n');
    return *this;
  }
};

class In {
 public:
  const In& operator>>(std::int16_t& number) const {
    on_screen().read_int(number);
    return *this;
  }
  const In& operator>>(char& c) const {
    on_screen().read_char(c);
    return *this;
  }
  template <std::size_t N>
  const In& operator>>(char (&word)[N]) const {
    on_screen().read_word(word, N);
    return *this;
  }
  // False when the last read found no number, or a word too long for its buffer.
  explicit operator bool() const { return on_screen().last_read_ok(); }
};

inline constexpr Out cout{};
inline constexpr In cin{};

// A fixed-width text field of a record, up to its NUL and never past its width.
template <std::size_t N>
Text field(const char (&text)[N]) {
  return {text_of(text)};
}
// A one-character field of a record.
inline Text field(const char& c) { return {std::string_view(&c, 1)}; }

}  // namespace console
