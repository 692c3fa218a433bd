#pragma once

// The text of a fixed-width field of a stored record (a TICKET's or a TRAIN's): up to its NUL,
// never past its width. The one place the fields are read so: the screens show this text, and
// the shared store keeps each field as it.

#include <cstddef>
#include <string_view>

inline std::string_view text_of(const char* field, std::size_t width) {
  std::size_t n = 0;
  while (n < width && field[n] != '\0') ++n;
  return {field, n};
}
template <std::size_t N>
std::string_view text_of(const char (&field)[N]) {
  return text_of(field, N);
}
