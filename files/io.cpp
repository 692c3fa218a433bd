#include "files/io.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/quit_flag.hpp"
#include "system/system.hpp"

namespace files::io {

bool again(int error) { return error == EINTR && !base::quit_requested(); }

Status not_records(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return {EISDIR, ""};
  Status status = Status::failure("Not a regular file");
  status.bare = true;
  return status;
}

Status put(int fd, const void* data, std::size_t size, off_t offset, std::size_t& written) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  written = 0;
  while (written < size) {
    ssize_t n = sys::system().write(fd, bytes + written, size - written,
                                    offset + static_cast<off_t>(written));
    if (n < 0) {
      if (again(errno)) continue;
      return Status::from_errno();
    }
    if (n == 0) return {EIO, ""};
    written += static_cast<std::size_t>(n);
  }
  return {};
}

Status sync(int fd) {
  if (sys::system().sync(fd) != 0) return Status::from_errno();
  return {};
}

Status sync_folder(int dir) {
  int fd = sys::system().open(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return Status::from_errno();
  Status status = sync(fd);
  sys::system().close(fd);
  return status;
}

void WriteBack::reached(off_t end) {
  if (fd_ < 0 || end - started_ < kWriteBackStep) return;
  sys::system().write_back(fd_, started_, end - started_);
  started_ = end;
}

namespace {

// The copied part of the scratch file is not read again. A hint: nothing depends on it.
void copied(int from, off_t at, off_t size) { sys::system().drop_cache(from, at, size); }

// The copy through a buffer, from `at` on.
Status copy_through(int from, int to, off_t at, off_t size, WriteBack& write_back) {
  std::vector<unsigned char> buffer(
      static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(kBlockSize), size - at)));
  while (at < size) {
    if (base::quit_requested()) return {EINTR, ""};
    std::size_t want = static_cast<std::size_t>(std::min<off_t>(size - at, buffer.size()));
    ssize_t n = sys::system().read(from, buffer.data(), want, at);
    if (n < 0 && again(errno)) continue;
    if (n < 0) return Status::from_errno();
    if (n == 0) return Status::failure("the file got shorter while it was copied");
    std::size_t written = 0;
    if (Status status = put(to, buffer.data(), static_cast<std::size_t>(n), at, written);
        !status.ok()) {
      return status;
    }
    copied(from, at, n);
    at += n;
    write_back.reached(at);
  }
  return {};
}

}  // namespace

Status copy(int from, int to, off_t size) {
  WriteBack write_back(to);
  off_t at = 0;
  while (at < size) {
    if (base::quit_requested()) return {EINTR, ""};
    // A step at a time, so that the disk writes each while the next is copied.
    const std::size_t want = static_cast<std::size_t>(std::min(size - at, kWriteBackStep));
    ssize_t n = sys::system().copy(from, at, to, at, want);
    if (n < 0 && again(errno)) continue;
    // Anything unexpected (no such copy here, a full disk, a short copy or none) goes on through
    // the buffer, which tells a real failure from a file system that cannot copy.
    if (n <= 0) break;
    copied(from, at, n);
    at += n;
    write_back.reached(at);
    if (static_cast<std::size_t>(n) < want) break;
  }
  return copy_through(from, to, at, size, write_back);
}

Writer::Writer(int fd) : fd_(fd), write_back_(fd) {}

void Writer::drain() {
  if (status_.ok() && base::quit_requested()) status_ = {EINTR, ""};
  if (status_.ok() && have_ > 0) {
    std::size_t written = 0;
    status_ = put(fd_, buffer_.data(), have_, at_, written);
    at_ += static_cast<off_t>(written);
    if (status_.ok()) write_back_.reached(at_);
  }
  have_ = 0;
}

void Writer::write(const void* record, std::size_t size) {
  if (!status_.ok()) return;
  // Made on first use: a writer that only writes through needs none.
  if (buffer_.empty()) buffer_.resize(kBlockSize);
  if (have_ + size > buffer_.size()) drain();
  if (!status_.ok()) return;
  std::memcpy(buffer_.data() + have_, record, size);
  have_ += size;
}

void Writer::write_through(const void* data, std::size_t size) {
  drain();
  if (!status_.ok() || size == 0) return;
  if (base::quit_requested()) {
    status_ = {EINTR, ""};
    return;
  }
  std::size_t written = 0;
  status_ = put(fd_, data, size, at_, written);
  at_ += static_cast<off_t>(written);
  if (status_.ok()) write_back_.reached(at_);
}

Status Writer::finish() {
  drain();
  if (status_.ok()) status_ = sync(fd_);
  return status_;
}

}  // namespace files::io
