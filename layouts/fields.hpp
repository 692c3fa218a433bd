#pragma once

// The fixed-width text fields of the stored records (TICKET and TRAIN): NUL-terminated, never
// read or written past their width; read by text_of (base/field_text.hpp).

#include <cstddef>
#include <string_view>

#include "base/field_text.hpp"

// Puts `text` into a fixed-width text field: cut to leave room for the NUL, zeros behind it.
template <std::size_t N>
void set_text(char (&field)[N], std::string_view text) {
  std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
  for (std::size_t i = 0; i < N; ++i) field[i] = i < n ? text[i] : '\0';
}

// True when a fixed-width text field holds exactly `text`: compared up to the field's NUL and
// never past its width. Written out rather than through strlen and memcmp, since scans make
// this test once for every record.
template <std::size_t N>
bool same_text(const char (&field)[N], std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (i == text.size()) return field[i] == '\0';
    if (field[i] != text[i]) return false;
  }
  return text.size() == N;
}
