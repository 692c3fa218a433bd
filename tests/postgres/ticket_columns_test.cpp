// The one list of a ticket's columns against every .sql file of the store that names them: the
// tables, the save function's parameters, the save's call, the import's COPY and the upgrade's
// carrying over. (Version 1's statements, the upgrade's fixture, stay as they were.)

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "postgres/schema.hpp"
#include "postgres/sql.hpp"
#include "tests/support/support.hpp"

namespace {

using store::schema::kTicketColumns;

// Each match of `pattern` in `text`, its first group.
std::vector<std::string> all(const std::string& text, const std::string& pattern) {
  std::vector<std::string> found;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it) {
    found.push_back((*it)[1]);
  }
  return found;
}

// The text of `text` from `from` to the next `to`.
std::string between(std::string_view text, std::string_view from, std::string_view to) {
  const std::size_t start = text.find(from);
  EXPECT_NE(start, std::string_view::npos) << from;
  if (start == std::string_view::npos) return "";
  const std::size_t end = text.find(to, start + from.size());
  return std::string(text.substr(start + from.size(), end - start - from.size()));
}

// The columns as "name type", with what stands before and after them.
std::vector<std::string> expected(std::vector<std::string> before, const char* prefix,
                                  std::vector<std::string> after) {
  for (const auto& column : kTicketColumns) {
    before.push_back(std::string(prefix) + column.name + " " + column.type);
  }
  before.insert(before.end(), after.begin(), after.end());
  return before;
}

TEST(TicketColumns, EverySqlFileNamesThemInTheOrderOfTheOneList) {
  // The tables: every column of a ticket after the id, up to the import's sequence.
  const std::string table =
      between(store::sql::file("tables.sql"), "CREATE TABLE railway_reserved (", "import_seq");
  EXPECT_EQ(all(table, R"(\n  (\w+ \w+) NOT NULL)"), expected({}, "", {}));

  // The save function's parameters: the book, the columns, the operation id.
  const std::string save =
      between(store::sql::file("functions.sql"), "CREATE FUNCTION railway_save(", ")");
  EXPECT_EQ(all(save, R"((p_\w+ \w+))"), expected({"p_book text"}, "p_", {"p_op text"}));

  // The save's call: a parameter for each, cast to its column's type, in order.
  std::vector<std::string> casts;
  for (const auto& column : kTicketColumns) casts.push_back(column.type);
  casts.insert(casts.begin(), "text");
  casts.push_back("text");
  EXPECT_EQ(all(std::string(store::sql::statement("save")), R"(\$\d+::(\w+))"), casts);
  std::vector<postgres::Param> params;
  store::schema::add_ticket(params, testing_support::make(7, "2021", 5, 3, 2024));
  EXPECT_EQ(params.size() + 2, casts.size());

  // The import's COPY of each book: the columns, then the sequence.
  std::vector<std::string> names;
  for (const auto& column : kTicketColumns) names.push_back(column.name);
  names.push_back("import_seq");
  for (const char* copy : {"copy_in_reserved", "copy_in_waiting"}) {
    const std::string list = between(store::sql::statement(copy), "(", ")");
    EXPECT_EQ(all(list, R"((\w+))"), names) << copy;
  }

  // The upgrade's carrying over of each book: the id, the columns, then what a save keeps.
  for (const char* insert : {"INSERT INTO railway_reserved (", "INSERT INTO railway_waiting ("}) {
    const std::vector<std::string> carried =
        all(between(store::sql::statement("carry_over"), insert, ")"), R"((\w+))");
    std::vector<std::string> expected_names{"id"};
    expected_names.insert(expected_names.end(), names.begin(), names.end());
    ASSERT_GE(carried.size(), expected_names.size()) << insert;
    EXPECT_EQ(std::vector<std::string>(carried.begin(), carried.begin() + expected_names.size()),
              expected_names)
        << insert;
  }
}

}  // namespace
