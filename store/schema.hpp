#pragma once

// How the shared store keeps a record (store/sql/tables.sql): every text field as bytea, up to
// its NUL, and every record also whole, so that comparisons are by bytes as in the files and an
// export gives back the very records.

#include <cstddef>
#include <string_view>

namespace store::schema {

// A fixed-width text field as the tables keep it: up to its NUL, never past its width.
inline std::string_view text_of(const char* field, std::size_t width) {
  std::size_t n = 0;
  while (n < width && field[n] != '\0') ++n;
  return {field, n};
}
template <std::size_t N>
std::string_view text_of(const char (&field)[N]) {
  return text_of(field, N);
}

// The table of each book of tickets, and the name the store's functions and rows give the book.
struct BookTable {
  const char* table;
  const char* name;
};
inline constexpr BookTable kReserved{"railway_reserved", "reserved"};
inline constexpr BookTable kWaiting{"railway_waiting", "waiting"};

}  // namespace store::schema
