#include "files/append.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "files/descriptor.hpp"
#include "files/io.hpp"
#include "files/target.hpp"
#include "system/system.hpp"

namespace files {

namespace {

// What stood behind the last whole record before the append, kept to put the file back.
struct Tail {
  off_t size = 0;      // the file's length
  off_t boundary = 0;  // where the new record goes
  std::vector<unsigned char> bytes;
  bool known = true;  // false when the file could not be read back (opened write-only)
};

Status read_tail(int fd, off_t size, std::size_t record_size, Tail& tail) {
  tail.size = size;
  tail.boundary = size - size % static_cast<off_t>(record_size);
  tail.bytes.resize(static_cast<std::size_t>(size - tail.boundary));
  if (tail.bytes.empty()) return {};
  ssize_t got;
  do {
    got = sys::system().read(fd, tail.bytes.data(), tail.bytes.size(), tail.boundary);
  } while (got < 0 && io::again(errno));
  if (got < 0 && errno == EBADF) {
    tail.known = false;  // a write-only file: the append goes on, but cannot restore this
    return {};
  }
  if (got != static_cast<ssize_t>(tail.bytes.size())) return {got < 0 ? errno : EIO, ""};
  return {};
}

// Reads `size` bytes at `at` of `fd`, whole; false when they cannot be read.
bool read_exactly(int fd, unsigned char* into, std::size_t size, off_t at) {
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = sys::system().read(fd, into + got, size - got, at + static_cast<off_t>(got));
    if (n < 0 && io::again(errno)) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// Where the check of `file` starts: past what `seen` read, when the file is the one it read and
// its last record stands unchanged at its place; else at the start.
off_t first_unseen(int fd, const Target& file, const ReadUpTo* seen, off_t length) {
  if (seen == nullptr || seen->end == 0 || seen->dev != file.info().st_dev ||
      seen->ino != file.info().st_ino || seen->end > length) {
    return 0;
  }
  std::vector<unsigned char> there(seen->last.size());
  const off_t at = seen->end - static_cast<off_t>(there.size());
  if (at < 0 || !read_exactly(fd, there.data(), there.size(), at) || there != seen->last) return 0;
  return seen->end;
}

// Looks at each whole record of the file for a duplicate, from the first one `seen` did not
// read. A file opened write-only is read through a descriptor of its own, which takes no lock:
// the append's lock covers it.
Status find_duplicate(const Target& file, std::size_t size, const Duplicate& duplicate,
                      const ReadUpTo* seen, bool& found) {
  found = false;
  const off_t length = file.info().st_size - file.info().st_size % static_cast<off_t>(size);
  if (length == 0) return {};
  Descriptor own;
  int fd = file.fd();
  if (sys::system().read(fd, nullptr, 0, 0) < 0 && errno == EBADF) {
    own.reset(
        sys::system().open(file.dir(), file.base().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0));
    struct stat opened {};
    if (!own.valid()) return Status::from_errno();
    if (sys::system().stat(own.get(), opened) != 0 || !io::same_file(opened, file.info())) {
      return Status::failure(std::string(file.name()) + " was replaced while it was opened");
    }
    fd = own.get();
  }
  std::vector<unsigned char> block(io::kBlockSize - io::kBlockSize % size);
  for (off_t at = first_unseen(fd, file, seen, length); at < length && !found;) {
    std::size_t want = static_cast<std::size_t>(std::min<off_t>(length - at, block.size()));
    ssize_t got = sys::system().read(fd, block.data(), want, at);
    if (got < 0 && io::again(errno)) continue;
    if (got < 0) return Status::from_errno();
    if (got == 0) return {EIO, ""};  // shorter than it was a moment ago, under the lock
    std::size_t whole = static_cast<std::size_t>(got) - static_cast<std::size_t>(got) % size;
    found = duplicate(block.data(), whole / size);
    // A read that ended inside a record reads that record again.
    at += static_cast<off_t>(whole);
    if (whole == 0) return {EIO, ""};
  }
  return {};
}

// Puts back what a failed append changed, `written` bytes at the boundary.
Status undo(int fd, const Tail& tail, std::size_t written, Status failure) {
  const std::size_t overwritten = std::min(written, tail.bytes.size());
  std::size_t restored = 0;
  if (overwritten > 0 && tail.known) {
    // Back to the old length first, so that the fragment can be written within it.
    if (sys::system().truncate(fd, tail.size) == 0) {
      io::put(fd, tail.bytes.data(), overwritten, tail.boundary, restored);
    }
  }
  if (restored < overwritten) {
    // A fragment that cannot be written back is not left half-overwritten.
    int cut = sys::system().truncate(fd, tail.boundary);
    failure.text = failure.reason() + "; the last " + std::to_string(tail.bytes.size()) +
                   " bytes of the file could not be put back";
    if (cut != 0) failure.text += ", nor the file cut back";
  } else if (sys::system().truncate(fd, tail.size) != 0) {
    failure.text = failure.reason() + "; the file could not be cut back to its old length";
  }
  sys::system().sync(fd);
  return failure;
}

}  // namespace

Status append(const char* name, const void* record, std::size_t size, const Duplicate& duplicate,
              bool* duplicated, const ReadUpTo* seen) {
  Target file;
  Status status = file.open(name, Purpose::Append);
  if (!status.ok()) return status;
  // A failure before anything was written: a file the open made goes again, so that a first
  // save that failed leaves no empty file behind.
  auto refused = [&file](Status why) {
    file.remove_made();
    return why;
  };
  if (duplicate) {
    bool found = false;
    status = find_duplicate(file, size, duplicate, seen, found);
    if (!status.ok() || found) {
      if (duplicated != nullptr) *duplicated = found;
      return refused(status);
    }
  }
  // The record is written through an open of its own, so that closing it (where a file system
  // may report a late write error) leaves the lock and a way to undo in place.
  Descriptor out(
      sys::system().open(file.dir(), file.base().c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0));
  if (!out.valid()) return refused(Status::from_errno());
  struct stat opened {};
  if (sys::system().stat(out.get(), opened) != 0) return refused(Status::from_errno());
  if (!io::same_file(opened, file.info())) {
    return refused(Status::failure(std::string(name) + " was replaced while it was opened"));
  }
  // The end the file has now, under the lock, not when it was opened: a writer of a folder
  // without locks (RAILWAY_UNLOCKED=1) may have added to it since.
  struct stat now {};
  if (sys::system().stat(file.fd(), now) != 0) return refused(Status::from_errno());
  Tail tail;
  status = read_tail(file.fd(), now.st_size, size, tail);
  if (!status.ok()) return refused(status);

  std::size_t written = 0;
  status = io::put(out.get(), record, size, tail.boundary, written);
  if (status.ok()) status = io::sync(out.get());
  if (status.ok() && file.made()) status = io::sync_folder(file.dir());
  int closed = out.close();
  if (status.ok() && closed != 0) status = Status::from_errno();
  if (status.ok()) return status;

  if (file.made()) return refused(status);
  if (written == 0) return status;  // refused at once: nothing reached the file
  return undo(file.fd(), tail, written, status);
}

}  // namespace files
