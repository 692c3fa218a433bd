#pragma once

// The calls the file code makes of the operating system for the files it reads and writes,
// behind one small interface: the program uses the system's own, and tests hand in one that
// fails a chosen call. Every call answers as its POSIX namesake does: -1 and errno on failure.

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>

namespace records {

class System {
 public:
  virtual ~System() = default;
  // openat(2): `name` in the folder `dir` (AT_FDCWD for the working folder).
  virtual int open(int dir, const char* name, int flags, mode_t mode) = 0;
  // pread(2) and pwrite(2).
  virtual ssize_t read(int fd, void* buffer, std::size_t size, off_t offset) = 0;
  virtual ssize_t write(int fd, const void* data, std::size_t size, off_t offset) = 0;
  // fsync(2), of a file or a folder.
  virtual int sync(int fd) = 0;
  // ftruncate(2).
  virtual int truncate(int fd, off_t length) = 0;
  // renameat2(2) within one folder; `flags` as renameat2 takes them (0 for a plain rename).
  virtual int rename(int dir, const char* from, const char* to, unsigned flags) = 0;
  // linkat(2) within one folder.
  virtual int link(int dir, const char* from, const char* to) = 0;
  // unlinkat(2) of a file.
  virtual int unlink(int dir, const char* name) = 0;
  virtual int close(int fd) = 0;
};

// The system the file code uses now.
System& system();
// Makes `replacement` the system the file code uses, or the operating system's own again with
// nullptr; returns the one used before.
System* use_system(System* replacement);

}  // namespace records
