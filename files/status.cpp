#include "files/status.hpp"

#include <cerrno>
#include <cstring>

#include "base/outside.hpp"

namespace files {

std::string Status::reason() const {
  // Names of files, users and processes come from outside: nothing in them reaches a terminal
  // raw.
  if (done) return base::visible(text + ": " + base::error_text(error));
  return base::visible(text.empty() ? base::error_text(error) : text);
}

Status Status::of(const char* file) const {
  Status named = *this;
  if (!done && (bare || (error > 0 && text.empty()))) {
    named.text = std::string(file) + ": " + reason();
    named.bare = false;
  }
  return named;
}

Status Status::failure(std::string text) { return {-1, std::move(text)}; }

Status Status::from_errno() { return {errno, ""}; }

}  // namespace files
