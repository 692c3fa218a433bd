#pragma once

// The SQL of the shared store, kept whole in the .sql files of postgres/sql/ and embedded into the
// program when it is built (tools/embed_sql.cmake): the tables, the functions, the upgrade from
// version 1, and every statement a counter sends, each under a heading of its own name
// (`-- name: claim`), called by that name.

#include <span>
#include <string_view>

namespace store::sql {

struct File {
  std::string_view name;  // "functions.sql"
  std::string_view text;
};

// Every embedded file.
std::span<const File> embedded();

// The whole text of the embedded file `name`; empty when there is none.
std::string_view file(std::string_view name);

// The statement under the heading `-- name: NAME` of any embedded file: from the line after the
// heading to the next heading or the end of the file, its last semicolon and blanks left out.
// A name that no file holds is a fault of the program: it ends the run with a message.
std::string_view statement(std::string_view name);

}  // namespace store::sql
