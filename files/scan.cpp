#include "files/scan.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/quit_flag.hpp"
#include "files/descriptor.hpp"
#include "files/io.hpp"
#include "files/lock.hpp"
#include "files/target.hpp"
#include "files/walk.hpp"
#include "system/system.hpp"

namespace files {

using io::not_records;

namespace {

// Opens made after the walk that find the name changed are tried again this often.
constexpr int kAttempts = 4;

// Opens the existing regular file `walked` leads to, to read it, locked shared. -1 with `status`
// ok when there is no such file; `again` when the name changed since it was walked.
int open_walked(const Walk& walked, const char* path, Status& status, bool& again, bool lock) {
  again = false;
  if (!walked.exists()) return -1;
  if (!S_ISREG(walked.info.st_mode)) {
    status = not_records(walked.info);
    return -1;
  }
  Descriptor fd;
  do {
    // Never blocks: a FIFO that slipped in since the walk cannot hold the run.
    fd.reset(sys::system().open(walked.dir.get(), walked.base().c_str(),
                                O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0));
  } while (!fd.valid() && io::again(errno));
  if (!fd.valid()) {
    again = errno == ENOENT || errno == ELOOP;
    if (!again) status = Status::from_errno();
    return -1;
  }
  struct stat info {};
  if (sys::system().stat(fd.get(), info) != 0) {
    status = Status::from_errno();
  } else if (!io::same_file(info, walked.info)) {
    again = true;
  } else if (lock) {
    status = lock_file(fd.get(), false, path);
  }
  if (!status.ok() || again) return -1;
  return fd.release();
}

int open_existing(const char* path, Status& status, bool lock = true) {
  status = {};
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    Walk walked = walk(path);
    if (walked.status.error == ENOENT) return -1;  // a folder on the way is missing
    if (!walked.status.ok()) {
      status = walked.status;
      return -1;
    }
    bool again = false;
    int fd = open_walked(walked, path, status, again, lock);
    if (!again) return fd;
  }
  status = Status::failure(std::string(path) + " keeps changing while it is opened");
  return -1;
}

}  // namespace

Kind kind_of(const char* path, Status& status) {
  Walk walked = walk(path);
  if (walked.status.error == ENOENT || (walked.status.ok() && !walked.exists())) {
    return Kind::Missing;
  }
  if (!walked.status.ok()) {
    status = walked.status;
    return Kind::Other;
  }
  if (S_ISREG(walked.info.st_mode)) return Kind::Regular;
  status = not_records(walked.info);
  return Kind::Other;
}

Status check_readable(const char* path) {
  Status status;
  int fd = open_existing(path, status);
  if (fd >= 0) sys::system().close(fd);
  return status;
}

namespace {

Status read_all(int fd, const std::function<bool(std::string_view)>& piece) {
  std::vector<char> block(io::kBlockSize);
  for (off_t at = 0;;) {
    if (base::quit_requested()) return {EINTR, ""};
    ssize_t n = sys::system().read(fd, block.data(), block.size(), at);
    if (n < 0 && io::again(errno)) continue;
    if (n < 0) return Status::from_errno();
    if (n == 0) return {};
    if (!piece({block.data(), static_cast<std::size_t>(n)})) return {};
    at += n;
  }
}

}  // namespace

Status read_bytes(const char* path, const std::function<bool(std::string_view)>& piece, bool lock) {
  Status status;
  Descriptor fd(open_existing(path, status, lock));
  if (!fd.valid()) return status;
  return read_all(fd.get(), piece);
}

Status read_bytes(const Target& target, const std::function<bool(std::string_view)>& piece) {
  if (!target.exists()) return {};
  return read_all(target.fd(), piece);
}

ScanFile::ScanFile(const char* path, std::size_t record_size) : size_(record_size) {
  fd_ = open_existing(path, status_);
  owns_fd_ = true;
  measure();
}

ScanFile::ScanFile(const Target& target, std::size_t record_size)
    : fd_(target.fd()), size_(record_size) {
  measure();
}

ScanFile::~ScanFile() {
  if (owns_fd_ && fd_ >= 0) sys::system().close(fd_);
}

namespace {
constexpr std::align_val_t kPage{4096};
}

void ScanFile::Free::operator()(unsigned char* buffer) const { ::operator delete[](buffer, kPage); }

void ScanFile::measure() {
  struct stat info {};
  if (fd_ >= 0 && sys::system().stat(fd_, info) == 0 && info.st_size > 0) {
    file_size_ = static_cast<std::size_t>(info.st_size);
  }
  // A large file is read a whole block at a time, each read starting on a page and a record
  // boundary (the block is a multiple of both for tickets); a small one in one read, with room
  // to see its end.
  std::size_t records = fd_ >= 0 && file_size_ >= io::kBlockSize
                            ? io::kBlockSize / size_
                            : (fd_ < 0 ? 0 : file_size_ + 1) / size_ + 1;
  capacity_ = std::max<std::size_t>(records, 2) * size_;
  buffer_.reset(static_cast<unsigned char*>(::operator new[](capacity_, kPage)));
}

std::size_t ScanFile::take_records() {
  if (have_ - pos_ < size_ && !fill()) return 0;
  if (pos_ != 0) {
    std::memmove(buffer_.get(), buffer_.get() + pos_, have_ - pos_);
    have_ -= pos_;
  }
  std::size_t count = have_ / size_;
  pos_ = count * size_;
  if (count > 0) {
    handed_ += static_cast<off_t>(pos_);
    last_.assign(buffer_.get() + pos_ - size_, buffer_.get() + pos_);
  }
  return count;
}

ReadUpTo ScanFile::read_up_to() const {
  ReadUpTo seen;
  struct stat info {};
  if (fd_ < 0 || sys::system().stat(fd_, info) != 0) return seen;
  seen.dev = info.st_dev;
  seen.ino = info.st_ino;
  seen.end = handed_;
  seen.last = last_;
  return seen;
}

bool ScanFile::fill() {
  if (fd_ < 0) return false;
  while (have_ - pos_ < size_) {
    if (end_ || !status_.ok()) return false;
    // A signal that ends the run stops a long scan between two blocks.
    if (base::quit_requested()) {
      status_ = {EINTR, ""};
      return false;
    }
    // What is left of a record moves to the front, so records start on record boundaries.
    std::memmove(buffer_.get(), buffer_.get() + pos_, have_ - pos_);
    have_ -= pos_;
    pos_ = 0;
    ssize_t n = sys::system().read(fd_, buffer_.get() + have_, capacity_ - have_, offset_);
    if (n < 0) {
      if (io::again(errno)) continue;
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

}  // namespace files
