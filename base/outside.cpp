/*
 * Makes foreign text printable by walking it one character at a time. visible copies printable
 * ASCII and valid UTF-8 from U+00A0 up, and sends other bytes through escape.
 */
#include "base/outside.hpp"

#include <cstring>

namespace base {

namespace {

// A UTF-8 sequence that starts `text` at `at`: its length, 0 when it is not valid UTF-8.
std::size_t utf8_length(std::string_view text, std::size_t at, char32_t& point) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char first = byte(at);
  std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 0;
  if (length == 0 || first >= 0xF8 || at + length > text.size()) return 0;
  // Keeps the payload bits of the first byte: for length 2 the mask is 0x7F >> 2 = 0x1F.
  point = first & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    point = (point << 6) | (byte(at + i) & 0x3F);
  }
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  // Refuses overlong forms, surrogates and points past U+10FFFF. C0 80 decodes to 0, below the
  // 0x80 that two bytes must reach.
  if (point < kLeast[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
    return 0;
  }
  return length;
}

void escape(std::string& out, unsigned char byte) {
  constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

}  // namespace

std::string visible(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (byte < 0x20 || byte == 0x7F) {
        escape(out, byte);
      } else {
        out += static_cast<char>(byte);
      }
      ++i;
      continue;
    }
    char32_t point = 0;
    std::size_t length = utf8_length(text, i, point);
    if (length == 0 || point < 0xA0) {
      // Not UTF-8, or a C1 control written in it: every byte of it shown.
      std::size_t bytes = length == 0 ? 1 : length;
      // An invalid sequence gives up one byte only, so a valid character right after it is still
      // found. U+0085, valid but a control, takes both its bytes and becomes \xc2\x85.
      for (std::size_t k = 0; k < bytes; ++k) escape(out, static_cast<unsigned char>(text[i + k]));
      i += bytes;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

std::string error_text(int error) { return std::strerror(error); }

}  // namespace base
