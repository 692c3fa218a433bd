#pragma once

#include <cstdint>
#include <string>

namespace console {

// The glyph a screen byte stands for. Code 0 is shown as a blank.
char32_t glyph(std::uint8_t code);

// The screen byte of a typed character, or -1 when code page 437 has none.
int from_unicode(char32_t ch);

// A close printable ASCII stand-in for terminals that cannot show the glyph.
char ascii_standin(std::uint8_t code);

// Appends `ch` to `out` as UTF-8.
void append_utf8(std::string& out, char32_t ch);

}  // namespace console
