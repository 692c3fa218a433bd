/*
 * Passes the file code's calls straight on to the operating system, unless use_system() has put
 * another System in their way. system() answers with whatever `current` points to, at first the
 * one Posix object. A replacement is not owned here, so it must live until another takes its
 * place.
 */
#include "records/system.hpp"

#include <unistd.h>

#include <cstdio>

namespace records {

namespace {

class Posix final : public System {
 public:
  int open(int dir, const char* name, int flags, mode_t mode) override {
    return ::openat(dir, name, flags, mode);
  }
  ssize_t read(int fd, void* buffer, std::size_t size, off_t offset) override {
    return ::pread(fd, buffer, size, offset);
  }
  ssize_t write(int fd, const void* data, std::size_t size, off_t offset) override {
    return ::pwrite(fd, data, size, offset);
  }
  int sync(int fd) override { return ::fsync(fd); }
  int truncate(int fd, off_t length) override { return ::ftruncate(fd, length); }
  int rename(int dir, const char* from, const char* to, unsigned flags) override {
    // A plain rename does without renameat2, so callers can fall back on it where a rename with
    // flags is not supported.
    if (flags == 0) return ::renameat(dir, from, dir, to);
    return ::renameat2(dir, from, dir, to, flags);
  }
  int link(int dir, const char* from, const char* to) override {
    return ::linkat(dir, from, dir, to, 0);
  }
  int unlink(int dir, const char* name) override { return ::unlinkat(dir, name, 0); }
  int close(int fd) override { return ::close(fd); }
};

Posix posix;
System* current = &posix;

}  // namespace

System& system() { return *current; }

System* use_system(System* replacement) {
  System* previous = current;
  current = replacement == nullptr ? &posix : replacement;
  return previous;
}

}  // namespace records
