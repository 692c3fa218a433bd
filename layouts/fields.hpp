#pragma once

// The fixed-width text fields of the stored records (TICKET and TRAIN): NUL-terminated, never
// read or written past their width.

#include <cstddef>
#include <string_view>

// Puts `text` into a fixed-width text field: cut to leave room for the NUL, zeros behind it.
template <std::size_t N>
void set_text(char (&field)[N], std::string_view text) {
  std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
  for (std::size_t i = 0; i < N; ++i) field[i] = i < n ? text[i] : '\0';
}

// A fixed-width text field's text: up to its NUL, never past its width. The one place the fields
// are read so; the shared store keeps each field as this text.
inline std::string_view text_of(const char* field, std::size_t width) {
  std::size_t n = 0;
  while (n < width && field[n] != '\0') ++n;
  return {field, n};
}
template <std::size_t N>
std::string_view text_of(const char (&field)[N]) {
  return text_of(field, N);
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
