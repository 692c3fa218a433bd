#pragma once

// Writing data files whole: TEMP.DAT from scratch, TICKET.DAT replaced by a complete copy in
// one step, and the first TRAIN.DAT put in place whole.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "files/io.hpp"
#include "files/status.hpp"
#include "files/target.hpp"

namespace files {

// Writes the data file `name` from scratch, in records of `record_size` bytes. It is opened
// (made when missing) and checked as a Target, and only then cut to length 0. finish() writes out
// the rest and flushes the file to disk. After the first failure nothing more is written, and
// finish() reports it, with the file cut back to the last whole record written before it. The
// file stays open and locked as long as the object lives, so that it can be read back.
class Rewrite {
 public:
  explicit Rewrite(const char* name, std::size_t record_size = 1);
  // Opens nothing until prepare() is called.
  Rewrite() = default;
  ~Rewrite();
  Rewrite(const Rewrite&) = delete;
  Rewrite& operator=(const Rewrite&) = delete;

  // The two halves of opening: the checks of the Target (`walked` and `others` as there), then
  // the cut.
  Status prepare(const char* name, std::size_t record_size, Walk* walked = nullptr,
                 const std::vector<const Walk*>& others = {});
  Status start();
  // Gives up a prepared file: one that prepare() made is removed again.
  void abandon();
  // A record, through a buffer.
  void write(const void* record, std::size_t size);
  // Whole records straight from the caller's buffer.
  void write_through(const void* records, std::size_t size);
  Status finish();
  const Status& status() const { return status_; }
  const Target& target() const { return file_; }
  // The bytes written so far.
  off_t written() const { return out_.written(); }

 private:
  void cut_to_whole();

  Target file_;
  Status status_;
  std::size_t record_size_ = 1;
  io::Writer out_{-1};
  bool started_ = false, finished_ = false;
};

// Replaces the data file `target` by the whole records of the data file `via`, which the caller
// writes first (the cancellation's TEMP.DAT). Both are opened, checked and locked before
// anything is written: `target` may not have a second name, its replacement must keep everyone's
// access (files/access.hpp), and `via` may not be the same file as `target` or as one of
// `others`. Leftovers of this user's earlier runs (scratch files of `new_stem` and `old_stem`)
// are removed first. Each name is walked once for all of it. A failure of one of the files is
// named with it ("TEMP.DAT: Is a directory").
class Replacement {
 public:
  Replacement(const char* target, const char* via, std::initializer_list<const char*> others,
              const char* new_stem, const char* old_stem, std::size_t record_size);

  const Status& status() const { return status_; }
  // The file to be replaced, to be read; it may be missing.
  const Target& target() const { return target_; }
  Rewrite& via() { return via_; }

  // Puts a copy of what was written to `via` in place of `target`, in one step: the copy is
  // written to a new scratch file beside the target, given the target's access, flushed, and
  // swapped in, and the folder is flushed. At every moment the target is either the whole old
  // file or the whole new one; on failure it is the old one and no scratch file is left. When
  // the folder cannot be flushed and the old file cannot be put back, the new one stays and the
  // status says so (`done`).
  Status commit();

 private:
  Status copy_to(int fd);
  Status put_in_place(const std::string& scratch);
  Status swap_in(const std::string& scratch);
  Status link_and_rename(const std::string& scratch);

  const char* old_stem_;
  const char* new_stem_;
  Target target_;
  Status status_;
  Rewrite via_;
};

// Puts a new data file `name` in place (at a link's final target), whatever it held before: the
// bytes `fill` writes go to a scratch file of `stem` beside it, which is flushed, given the old
// file's access (files/access.hpp), and renamed over it, so that it is never seen
// half-written. When `fill` or any step fails, the old file stays and no scratch file is left.
Status replace_whole(const char* name, const char* stem,
                     const std::function<Status(io::Writer&)>& fill);

// Makes the data file `name` (at a link's final target), which must be missing, a new file
// holding `bytes`: written to a scratch file of `stem` beside it, flushed and put in place, so
// that it is never seen half-written. A file that another process made meanwhile is kept.
Status install(const char* name, const char* stem, const std::string& bytes);

}  // namespace files
