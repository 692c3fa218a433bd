/*
 * Works out what the terminal's locale can show and builds the byte sequence to send for each of
 * the 256 screen codes. terminal_charset() comes first, since it sets the LC_CTYPE that wcrtomb
 * converts by in glyph_bytes().
 */
#include "console/charset.hpp"

#include <langinfo.h>

#include <cctype>
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "console/cp437.hpp"
#include "system/system.hpp"

namespace console {

namespace {
bool names_utf8(std::string name) {
  // tolower is undefined for negative values, hence the cast to unsigned char.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name.find("utf-8") != std::string::npos || name.find("utf8") != std::string::npos;
}
}  // namespace

Charset terminal_charset() {
  if (std::setlocale(LC_CTYPE, "") == nullptr) {
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* value = sys::system().environment(variable);
      // The first variable with a value decides alone: LC_ALL=C beats LANG=en_US.UTF-8 and gives
      // Ascii.
      if (value != nullptr && value[0] != '\0') {
        return names_utf8(value) ? Charset::Utf8 : Charset::Ascii;
      }
    }
    return Charset::Ascii;
  }
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr) return Charset::Ascii;
  if (names_utf8(codeset)) return Charset::Utf8;
  if (std::strcmp(codeset, "ANSI_X3.4-1968") == 0 || std::strcmp(codeset, "ASCII") == 0) {
    return Charset::Ascii;
  }
  return Charset::Other;
}

GlyphBytes glyph_bytes(Charset charset) {
  GlyphBytes table;
  for (int code = 0; code < 256; ++code) {
    const auto byte = static_cast<std::uint8_t>(code);
    std::string& out = table[byte];
    if (charset == Charset::Utf8) {
      append_utf8(out, glyph(byte));
      continue;
    }
    out = std::string(1, ascii_standin(byte));
    if (charset != Charset::Other || glyph(byte) < 0x80) continue;
    char bytes[MB_LEN_MAX];
    std::mbstate_t state{};
    std::size_t n = std::wcrtomb(bytes, static_cast<wchar_t>(glyph(byte)), &state);
    if (n == static_cast<std::size_t>(-1) || n == 0) continue;
    bool sendable = true;
    for (std::size_t i = 0; i < n; ++i) {
      auto b = static_cast<unsigned char>(bytes[i]);
      sendable = sendable && b >= 0x20 && b != 0x7F && (b < 0x80 || b > 0x9F);
    }
    if (sendable) out.assign(bytes, n);
  }
  return table;
}

}  // namespace console
