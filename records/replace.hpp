#pragma once

// Writing data files whole: TEMP.DAT from scratch, TICKET.DAT replaced by a complete copy in
// one step, and the first TRAIN.DAT put in place whole.

#include <cstddef>
#include <initializer_list>
#include <string>

#include "records/io.hpp"
#include "records/status.hpp"
#include "records/target.hpp"

namespace records {

// Writes the data file `name` from scratch. It is opened (made when missing) and checked as a
// Target, none of `others` among them, and only then cut to length 0. Writes are buffered;
// finish() writes out the rest and flushes the file to disk. After the first failure nothing
// more is written, and finish() reports it. The file stays open and locked as long as the object
// lives, so that it can be read back.
class Rewrite {
 public:
  explicit Rewrite(const char* name, std::initializer_list<const char*> others = {});
  // Opens nothing until open() is called.
  Rewrite() = default;
  Rewrite(const Rewrite&) = delete;
  Rewrite& operator=(const Rewrite&) = delete;

  // Opens and checks the file (see above) and then cuts it.
  Status open(const char* name, std::initializer_list<const char*> others = {});
  // The two halves of open(), for a caller that checks other files in between.
  Status prepare(const char* name, std::initializer_list<const char*> others);
  Status start();
  // Gives up a prepared file: one that prepare() made is removed again.
  void abandon();
  void write(const void* record, std::size_t size);
  Status finish();
  const Status& status() const { return status_; }
  const Target& target() const { return file_; }

 private:
  Target file_;
  Status status_;
  io::Writer out_{-1};
};

// Replaces the data file `target` by the whole records of the data file `via`, which the caller
// writes first (the cancellation's TEMP.DAT). Both are opened, checked and locked before
// anything is written: `target` may not have a second hard link, its replacement must keep
// everyone's access (records/access.hpp), and `via` may not be the same file as `target` or as
// one of `via_others`. Leftovers of this user's earlier runs (scratch files of `new_stem` and
// `old_stem`) are removed first.
class Replacement {
 public:
  Replacement(const char* target, const char* via, std::initializer_list<const char*> via_others,
              const char* new_stem, const char* old_stem);

  const Status& status() const { return status_; }
  // The file to be replaced, to be read; it may be missing.
  const Target& target() const { return target_; }
  Rewrite& via() { return via_; }

  // Puts a copy of `via` in place of `target`, in one step: the copy is written to a new scratch
  // file beside the target, given the target's access, flushed, and swapped in, and the folder
  // is flushed. At every moment the target is either the whole old file or the whole new one; on
  // failure it is the old one and no scratch file is left. When the folder cannot be flushed and
  // the old file cannot be put back, the new one stays and the status says so (`done`).
  Status commit(std::size_t record_size);

 private:
  Status put_in_place(const std::string& scratch);

  const char* old_stem_;
  const char* new_stem_;
  Target target_;
  Status status_;
  Rewrite via_;
};

// Makes the data file `name` (at a link's final target), which must be missing, a new file
// holding `bytes`: written to a scratch file of `stem` beside it, flushed and put in place, so
// that it is never seen half-written. A file that another process made meanwhile is kept.
Status install(const char* name, const char* stem, const std::string& bytes);

}  // namespace records
