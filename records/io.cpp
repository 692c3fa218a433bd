/*
 * Writes, copies and flushes file data through the calls of system(), turning their errors into a
 * Status. Both the buffered copy and Writer write through put(), which carries on after short
 * writes. A Writer gathers records in a buffer and keeps its first failure, after which further
 * writes do nothing, so a caller may check once, at finish(). A request to quit comes out of the
 * copies and the Writer as EINTR.
 */
#include "records/io.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "console/quit_flag.hpp"
#include "records/system.hpp"

namespace records::io {

// An interrupted call is made again unless a quit was requested; the caller then passes the EINTR
// on.
bool again(int error) { return error == EINTR && !console::quit_requested(); }

Status not_records(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return {EISDIR, ""};
  Status status = Status::failure("Not a regular file");
  status.bare = true;
  return status;
}

// Of 100 bytes, a write that takes 60 is followed by one of 40 at offset + 60. `written` is kept
// up on failure too, so the caller knows how far the file was changed.
Status put(int fd, const void* data, std::size_t size, off_t offset, std::size_t& written) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  written = 0;
  while (written < size) {
    ssize_t n =
        system().write(fd, bytes + written, size - written, offset + static_cast<off_t>(written));
    if (n < 0) {
      if (again(errno)) continue;
      return Status::from_errno();
    }
    // A write that takes nothing makes no progress, and trying again could loop forever.
    if (n == 0) return {EIO, ""};
    written += static_cast<std::size_t>(n);
  }
  return {};
}

Status sync(int fd) {
  if (system().sync(fd) != 0) return Status::from_errno();
  return {};
}

Status sync_folder(int dir) {
  int fd = system().open(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return Status::from_errno();
  Status status = sync(fd);
  system().close(fd);
  return status;
}

namespace {

// The copy through a buffer, from `at` on.
Status copy_through(int from, int to, off_t at, off_t size) {
  std::vector<unsigned char> buffer(
      static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(kBlockSize), size - at)));
  while (at < size) {
    if (console::quit_requested()) return {EINTR, ""};
    std::size_t want = static_cast<std::size_t>(std::min<off_t>(size - at, buffer.size()));
    ssize_t n = system().read(from, buffer.data(), want, at);
    if (n < 0 && again(errno)) continue;
    if (n < 0) return Status::from_errno();
    if (n == 0) return Status::failure("the file got shorter while it was copied");
    std::size_t written = 0;
    if (Status status = put(to, buffer.data(), static_cast<std::size_t>(n), at, written);
        !status.ok()) {
      return status;
    }
    at += n;
  }
  return {};
}

}  // namespace

// Tries system().copy() first and keeps what it moved: copy_through() goes on from `at`, and does
// nothing when `at` has reached `size`.
Status copy(int from, int to, off_t size) {
  off_t at = 0;
  while (at < size) {
    if (console::quit_requested()) return {EINTR, ""};
    const std::size_t want = static_cast<std::size_t>(size - at);
    ssize_t n = system().copy(from, at, to, at, want);
    if (n < 0 && again(errno)) continue;
    // Anything unexpected (no such copy here, a full disk, a short copy or none) goes on through
    // the buffer, which tells a real failure from a file system that cannot copy.
    if (n <= 0) break;
    at += n;
    if (static_cast<std::size_t>(n) < want) break;
  }
  return copy_through(from, to, at, size);
}

Writer::Writer(int fd) : fd_(fd) {}

void Writer::drain() {
  if (status_.ok() && console::quit_requested()) status_ = {EINTR, ""};
  if (status_.ok() && have_ > 0) {
    std::size_t written = 0;
    status_ = put(fd_, buffer_.data(), have_, at_, written);
    at_ += static_cast<off_t>(written);
  }
  // Emptied after a failure too: those records are dropped, and the kept status tells of it.
  have_ = 0;
}

void Writer::write(const void* record, std::size_t size) {
  if (!status_.ok()) return;
  // Made on first use: a writer that only writes through needs none.
  if (buffer_.empty()) buffer_.resize(kBlockSize);
  // Drained before the record is added, so a record is not split between two drains; it must fit
  // in kBlockSize bytes.
  if (have_ + size > buffer_.size()) drain();
  if (!status_.ok()) return;
  std::memcpy(buffer_.data() + have_, record, size);
  have_ += size;
}

void Writer::write_through(const void* data, std::size_t size) {
  // Buffered records go out first, so that the file keeps the order of the calls.
  drain();
  if (!status_.ok() || size == 0) return;
  if (console::quit_requested()) {
    status_ = {EINTR, ""};
    return;
  }
  std::size_t written = 0;
  status_ = put(fd_, data, size, at_, written);
  at_ += static_cast<off_t>(written);
}

Status Writer::finish() {
  drain();
  if (status_.ok()) status_ = sync(fd_);
  return status_;
}

}  // namespace records::io
