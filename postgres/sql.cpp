/*
 * Looks up SQL among the embedded files, either a whole file by its name or one statement by its
 * heading. Both lookups return views into the embedded text, not copies, and take the first match
 * in the order embedded() gives.
 */
#include "postgres/sql.hpp"

#include <cstdio>
#include <cstdlib>

namespace store::sql {

namespace {

constexpr std::string_view kHeading = "-- name: ";
// A heading that starts a line.
constexpr std::string_view kNextHeading = "\n-- name: ";

}  // namespace

std::string_view file(std::string_view name) {
  for (const File& each : embedded()) {
    if (each.name == name) return each.text;
  }
  return {};
}

std::string_view statement(std::string_view name) {
  for (const File& each : embedded()) {
    const std::string_view text = each.text;
    for (std::size_t at = text.find(kHeading); at != std::string_view::npos;
         at = text.find(kHeading, at + 1)) {
      // A heading counts only at the start of a line; the same words further along a line are
      // passed over.
      if (at > 0 && text[at - 1] != '\n') continue;
      const std::size_t line_end = text.find('\n', at);
      if (line_end == std::string_view::npos) break;
      std::string_view heading = text.substr(at + kHeading.size(), line_end - at - kHeading.size());
      while (!heading.empty() && (heading.back() == ' ' || heading.back() == '\r')) {
        heading.remove_suffix(1);
      }
      if (heading != name) continue;
      // The search starts at the newline that ends this heading, so another heading directly below
      // is found and the body comes out empty.
      std::size_t end = text.find(kNextHeading, line_end);
      std::string_view body =
          text.substr(line_end + 1, end == std::string_view::npos ? end : end - line_end);
      while (!body.empty() && (body.back() == '\n' || body.back() == ' ' || body.back() == ';')) {
        body.remove_suffix(1);
      }
      return body;
    }
  }
  std::fprintf(stderr, "railway: the program has no statement named %.*s\n",
               static_cast<int>(name.size()), name.data());
  std::abort();
}

}  // namespace store::sql
