#pragma once

// How the shared store keeps a record (postgres/sql/tables.sql): every text field as bytea, up to
// its NUL, and every record also whole, so that comparisons are by bytes as in the files and an
// export gives back the very records.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "layouts/fields.hpp"
#include "layouts/ticket.hpp"
#include "postgres/connection.hpp"
#include "store/store.hpp"

namespace store::schema {

// The table of each book of tickets, and the name the store's functions and rows give the book.
struct BookTable {
  const char* table;
  const char* name;
};
inline constexpr BookTable kReserved{"railway_reserved", "reserved"};
inline constexpr BookTable kWaiting{"railway_waiting", "waiting"};

// A column of a stored ticket. The one list of them: the tables (tables.sql), railway_save's
// parameters (functions.sql), the save's call and the COPY of an import (client.sql) take them
// in this order, and a test holds each .sql file to it.
struct TicketColumn {
  const char* name;
  const char* type;  // "bytea" (a text field up to its NUL, or the whole record) or "smallint"
  std::string_view (*bytes)(const TICKET&);
  std::int16_t (*number)(const TICKET&);
};
inline constexpr TicketColumn kTicketColumns[] = {
    {"tr_no", "bytea", [](const TICKET& t) { return text_of(t.tr_no); }, nullptr},
    {"yy", "smallint", nullptr, [](const TICKET& t) { return t.yy; }},
    {"mm", "smallint", nullptr, [](const TICKET& t) { return t.mm; }},
    {"dd", "smallint", nullptr, [](const TICKET& t) { return t.dd; }},
    {"seat_no", "smallint", nullptr, [](const TICKET& t) { return t.seat_no; }},
    {"kms", "smallint", nullptr, [](const TICKET& t) { return t.kms; }},
    {"name", "bytea", [](const TICKET& t) { return text_of(t.name); }, nullptr},
    {"sex", "bytea", [](const TICKET& t) { return text_of(&t.sex, 1); }, nullptr},
    {"age", "smallint", nullptr, [](const TICKET& t) { return t.age; }},
    {"fair", "smallint", nullptr, [](const TICKET& t) { return t.fair; }},
    {"from_place", "bytea", [](const TICKET& t) { return text_of(t.from); }, nullptr},
    {"to_place", "bytea", [](const TICKET& t) { return text_of(t.to); }, nullptr},
    {"record", "bytea",
     [](const TICKET& t) { return std::string_view(reinterpret_cast<const char*>(&t), sizeof t); },
     nullptr},
};

// The ticket's columns as parameters of a statement, appended to `params`.
void add_ticket(std::vector<postgres::Param>& params, const TICKET& ticket);
// The ticket's columns and then `seq` (its import_seq), as one row of COPY's binary format.
void add_copy_row(std::string& out, const TICKET& ticket, std::int64_t seq);
// COPY's binary format: its header, and the end of its rows.
extern const std::string kCopyHeader;
void add_copy_end(std::string& out);

// Adds each whole train record of `records` to the catalogue, in order; `taken` gets the bytes
// of the whole records.
postgres::Answer add_trains(postgres::Connection& db, std::string_view records,
                            postgres::Deadline deadline, std::size_t* taken = nullptr);

// Runs the statement `name` of the store's .sql files.
postgres::Answer run(postgres::Connection& db, std::string_view name,
                     const std::vector<postgres::Param>& params, postgres::Deadline deadline,
                     postgres::Rows* rows = nullptr);

}  // namespace store::schema
