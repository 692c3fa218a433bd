#pragma once

#include <string>

namespace files {

// The outcome of a file operation: ok, or the errno of what went wrong (with a text of its own
// where errno has no word for it).
struct Status {
  int error = 0;
  std::string text;
  // The change was made and stays, but a later step failed: `text` says which.
  bool done = false;
  // `text` names no file ("Not a regular file"), as errno's words do not.
  bool bare = false;

  bool ok() const { return error == 0; }
  // Why it failed, as the screen says it: the text, or errno's word; for a change that was made,
  // the step that failed and errno's word.
  std::string reason() const;
  // The same failure, named as a failure of `file` ("TEMP.DAT: Is a directory") where it is
  // only errno's word, for an operation that uses several files.
  Status of(const char* file) const;
  // A failure that errno cannot name.
  static Status failure(std::string text);
  // The errno of the call that just failed.
  static Status from_errno();
};

}  // namespace files
