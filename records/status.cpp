/*
 * Turns a Status into the words shown to the user and builds failures from a text or errno.
 */
#include "records/status.hpp"

#include <cerrno>
#include <cstring>

namespace records {

std::string Status::reason() const {
  if (done) return text + ": " + std::strerror(error);
  return text.empty() ? std::strerror(error) : text;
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
