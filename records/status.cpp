#include "records/status.hpp"

#include <cerrno>
#include <cstring>

#include "console/outside.hpp"

namespace records {

std::string Status::reason() const {
  // Names of files, users and processes come from outside: nothing in them reaches a terminal
  // raw.
  if (done) return console::visible(text + ": " + console::error_text(error));
  return console::visible(text.empty() ? console::error_text(error) : text);
}

Status Status::of(const char* file) const {
  // A text that already says what failed is kept; only bare words get the file's name.
  Status named = *this;
  if (!done && (bare || (error > 0 && text.empty()))) {
    named.text = std::string(file) + ": " + reason();
    named.bare = false;
  }
  return named;
}

Status Status::failure(std::string text) { return {-1, std::move(text)}; }

Status Status::from_errno() { return {errno, ""}; }

}  // namespace records
