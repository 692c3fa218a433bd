#pragma once

// What the file code of files/ shares: the facts about files it tells apart, and the writing
// steps, each through the system interface.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <vector>

#include "files/status.hpp"

namespace files::io {

// New files are made as Unix programs make them: the umask decides what stays private, so a
// folder a group shares with umask 002 gets files the whole group can write.
inline constexpr mode_t kNewFileMode = 0666;

// The most the file code reads or writes in one call, and so the most memory a file's buffer
// takes, however large the file: 228 KiB, a whole number of pages and of tickets (76 bytes), so
// that the reads of a large file start on the boundaries of both.
inline constexpr std::size_t kBlockSize = std::size_t{4096} * 19 * 3;

// How much a file is given before the disk is asked to start writing it: the flush at the end
// then finds little left to write, and the disk works while the copying goes on.
inline constexpr off_t kWriteBackStep = off_t{8} << 20;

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
// the write fails half-way. Every write of the file code goes through here.
Status put(int fd, const void* data, std::size_t size, off_t offset, std::size_t& written);
// fsync of a file.
Status sync(int fd);
// fsync of the folder `dir` stands for (an O_PATH descriptor), through a descriptor of its own.
Status sync_folder(int dir);
// Copies `size` bytes from `from` (at 0) to `to` (at 0), in the kernel where it can, through a
// buffer where it cannot. What is copied is a scratch file, read this once: its cached pages are
// let go as they are copied, so that the copy's own pages take their place in memory.
Status copy(int from, int to, off_t size);

// Asks the disk to start writing a file as it grows, a step of kWriteBackStep at a time. Only a
// hint: a failure to start is left to the flush, which writes and reports it.
class WriteBack {
 public:
  explicit WriteBack(int fd) : fd_(fd) {}
  // The file has been written up to `end`.
  void reached(off_t end);

 private:
  int fd_;
  off_t started_ = 0;
};

// Writes a file through a buffer, from its start. After the first failure nothing more is
// written, and finish() reports it; `written()` counts the bytes that reached the file.
class Writer {
 public:
  explicit Writer(int fd);
  void write(const void* record, std::size_t size);
  // Writes `size` bytes at once, past the buffer (which is written out first).
  void write_through(const void* data, std::size_t size);
  // Writes out the rest and flushes the file to disk.
  Status finish();
  const Status& status() const { return status_; }
  off_t written() const { return at_; }

 private:
  void drain();

  int fd_;
  off_t at_ = 0;
  WriteBack write_back_;
  std::vector<unsigned char> buffer_;
  std::size_t have_ = 0;
  Status status_;
};

}  // namespace files::io
