/*
 * Reads fixed-size records from a file in blocks, front to back. The descriptor is either opened
 * here by path, locked shared and closed again, or borrowed from a Target. A derived class sizes
 * its buffer with wanted_records() and hands it over with attach() before the first
 * take_records(), which has fill() read on when no whole record is left. An error or a quit
 * request ends the records just as the end of the file does, so the status must be looked at
 * afterwards.
 */
#include "records/scan.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "console/quit_flag.hpp"
#include "records/io.hpp"
#include "records/lock.hpp"
#include "records/system.hpp"
#include "records/target.hpp"

namespace records {

using io::again;
using io::not_records;

namespace {

constexpr std::size_t kBufferSize = std::size_t{256} * 1024;

// Opens an existing regular file to read it, locked shared. -1 with `status` ok when there is
// no such file.
int open_existing(const char* path, Status& status) {
  status = {};
  if (kind_of(path, status) != Kind::Regular) return -1;
  int fd;
  do {
    // Never blocks: a FIFO that slipped in between the look and the open cannot hold the run.
    fd = system().open(AT_FDCWD, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
  } while (fd < 0 && again(errno));
  if (fd < 0) {
    if (errno != ENOENT) status = Status::from_errno();  // gone since: missing after all
    return -1;
  }
  struct stat info {};
  // The name may have come to stand for something else since kind_of() looked, so the open file
  // itself is checked.
  if (::fstat(fd, &info) != 0) {
    status = Status::from_errno();
  } else if (!S_ISREG(info.st_mode)) {
    status = not_records(info);
  } else {
    status = lock_file(fd, false, path);
  }
  if (status.ok()) return fd;
  system().close(fd);
  return -1;
}

}  // namespace

Kind kind_of(const char* path, Status& status) {
  struct stat info {};
  if (::stat(path, &info) != 0) {
    if (errno == ENOENT) return Kind::Missing;
    status = Status::from_errno();
    return Kind::Other;
  }
  if (S_ISREG(info.st_mode)) return Kind::Regular;
  status = not_records(info);
  return Kind::Other;
}

Status check_readable(const char* path) {
  Status status;
  int fd = open_existing(path, status);
  if (fd >= 0) system().close(fd);
  return status;
}

ScanFile::ScanFile(const char* path, std::size_t record_size) : size_(record_size) {
  fd_ = open_existing(path, status_);
  owns_fd_ = true;
  measure();
}

// The target keeps the descriptor and must stay open while this reads.
ScanFile::ScanFile(const Target& target, std::size_t record_size)
    : fd_(target.fd()), size_(record_size) {
  measure();
}

ScanFile::~ScanFile() {
  if (owns_fd_ && fd_ >= 0) system().close(fd_);
}

void ScanFile::measure() {
  struct stat info {};
  if (fd_ >= 0 && ::fstat(fd_, &info) == 0 && info.st_size > 0) {
    file_size_ = static_cast<std::size_t>(info.st_size);
  }
}

std::size_t ScanFile::wanted_records() const {
  // With 100-byte records, a file of 1000 bytes gives 1001 / 100 + 1 = 11 records, so one buffer
  // holds it all.
  std::size_t wanted = fd_ < 0 ? 0 : std::min(kBufferSize, file_size_ + 1);
  return std::max<std::size_t>(wanted / size_ + 1, 2);
}

void ScanFile::attach(void* buffer, std::size_t capacity) {
  buffer_ = static_cast<unsigned char*>(buffer);
  capacity_ = capacity;
}

// The records handed out stay in the buffer until the next call. With 100-byte records and 250
// bytes held, count is 2 and pos_ becomes 200; the next call moves the other 50 bytes to the front
// and reads on behind them.
std::size_t ScanFile::take_records() {
  if (have_ - pos_ < size_ && !fill()) return 0;
  if (pos_ != 0) {
    std::memmove(buffer_, buffer_ + pos_, have_ - pos_);
    have_ -= pos_;
  }
  std::size_t count = have_ / size_;
  pos_ = count * size_;
  return count;
}

bool ScanFile::fill() {
  if (fd_ < 0) return false;
  while (have_ - pos_ < size_) {
    if (end_ || !status_.ok()) return false;
    // A signal that ends the run stops a long scan between two blocks.
    if (console::quit_requested()) {
      status_ = {EINTR, ""};
      return false;
    }
    // What is left of a record moves to the front, so records start on record boundaries.
    std::memmove(buffer_, buffer_ + pos_, have_ - pos_);
    have_ -= pos_;
    pos_ = 0;
    // Less than one record is held here, so a buffer of two or more has room; a read of zero bytes
    // would pass for the end of the file.
    ssize_t n = system().read(fd_, buffer_ + have_, capacity_ - have_, offset_);
    if (n < 0) {
      if (again(errno)) continue;
      status_ = Status::from_errno();
      return false;
    }
    if (n == 0) {
      end_ = true;
    } else {
      have_ += static_cast<std::size_t>(n);
      offset_ += n;
    }
  }
  return true;
}

ScanBytes::ScanBytes(const Target& target, std::size_t record_size)
    : ScanFile(target, record_size), bytes_(wanted_records() * record_size), size_(record_size) {
  attach(bytes_.data(), bytes_.size());
}

const unsigned char* ScanBytes::next() {
  if (left_ == 0) {
    left_ = take_records();
    at_ = 0;
    if (left_ == 0) return nullptr;
  }
  --left_;
  const unsigned char* record = bytes_.data() + at_;
  at_ += size_;
  return record;
}

}  // namespace records
