#pragma once

// What the file code of records/ shares: the facts about files it tells apart, and the writing
// steps, each through the system interface.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "records/status.hpp"

namespace records::io {

// New files are made as Unix programs make them: the umask decides what stays private, so a
// folder a group shares with umask 002 gets files the whole group can write.
inline constexpr mode_t kNewFileMode = 0666;

// True when a call that failed with `error` is worth making again: interrupted by a signal
// that does not end the run.
bool again(int error);

// Why a name that is no regular file holds no records: "Is a directory", "Not a regular file".
Status not_records(const struct stat& info);

// The same file: one device, one inode.
inline bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Writes all of `data` at `offset`; `written` counts the bytes that reached the file, also when
// the write fails half-way.
Status put(int fd, const void* data, std::size_t size, off_t offset, std::size_t& written);
// fsync, of a file or a folder.
Status sync(int fd);

// Writes a file through a buffer, from its start. After the first failure nothing more is
// written, and finish() reports it.
class Writer {
 public:
  explicit Writer(int fd);
  void write(const void* record, std::size_t size);
  // Writes out the rest and flushes the file to disk.
  Status finish();
  const Status& status() const { return status_; }

 private:
  void drain();

  int fd_;
  off_t at_ = 0;
  std::vector<unsigned char> buffer_;
  std::size_t have_ = 0;
  Status status_;
};

// A new file with a fresh scratch name of `stem` in the folder `dir`, made with exclusive create
// so that no other process can have put anything under that name. -1 and `status` on failure.
int make_scratch(int dir, const char* stem, mode_t mode, std::string& name, Status& status);

}  // namespace records::io
