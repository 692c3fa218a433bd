#pragma once

// The tables of the shared store, in the connection's first schema. Every text field of a
// record is kept as bytea, holding its field up to the NUL, and every record also keeps its
// whole bytes, so that comparisons are by bytes as in the files and an export gives back the
// very records. The order of saving is the identity each ticket takes at its insert.
//
//   railway_version    one row: the version of these tables
//   railway_settings   one row: how long a seat or waiting number is held (hold_seconds)
//   railway_trains     the catalogue
//   railway_reserved   the reserved tickets (TICKET.DAT)
//   railway_waiting    the waiting-list tickets (WLIST.DAT)
//   railway_cancelled  the reserved tickets cancelled, with who cancelled them and when
//   railway_seats      the high mark of each train and date: the highest seat handed out
//   railway_holds      the seats and waiting numbers handed out and not yet saved
//   railway_operations the id of every save and cancellation, which settles a lost answer
//   railway_tails      what an imported file held behind its last whole record

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace store::schema {

inline constexpr int kVersion = 1;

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

// The statements that make the tables of kVersion, in order.
std::vector<std::string> tables();

}  // namespace store::schema
