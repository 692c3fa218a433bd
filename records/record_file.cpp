#include "records/record_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "records/fault.hpp"

namespace records {

namespace {

constexpr std::size_t kBufferSize = std::size_t{256} * 1024;

int retry_open(const char* path, int flags, mode_t mode = 0644) {
  for (;;) {
    int fd = ::open(path, flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// Writes all of `data` at `offset` (or at the file position when offset < 0).
Status write_all(int fd, const unsigned char* data, std::size_t size, off_t offset = -1) {
  int error = 0;
  bool partial = false;
  if (fault::hit(fault::Step::Write, error, partial)) {
    if (partial && size > 1) {
      ssize_t ignored =
          offset < 0 ? ::write(fd, data, size / 2) : ::pwrite(fd, data, size / 2, offset);
      (void)ignored;
    }
    return {error};
  }
  while (size > 0) {
    ssize_t n = offset < 0 ? ::write(fd, data, size) : ::pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {errno};
    }
    if (n == 0) return {EIO};
    data += n;
    size -= static_cast<std::size_t>(n);
    if (offset >= 0) offset += n;
  }
  return {};
}

Status flush(int fd) {
  int error = 0;
  bool partial = false;
  if (fault::hit(fault::Step::Flush, error, partial)) return {error};
  if (::fsync(fd) != 0) return {errno};
  return {};
}

Status flush_directory() {
  int fd = retry_open(".", O_RDONLY | O_DIRECTORY);
  if (fd < 0) return {errno};
  Status status = flush(fd);
  ::close(fd);
  return status;
}

Status rename_file(const char* from, const char* to) {
  int error = 0;
  bool partial = false;
  if (fault::hit(fault::Step::Rename, error, partial)) return {error};
  if (::rename(from, to) != 0) return {errno};
  return {};
}

}  // namespace

std::string Status::reason() const { return std::strerror(error); }

// ---- scan ----

ScanFile::ScanFile(const char* path, std::size_t record_size)
    : path_(path), fd_(retry_open(path, O_RDONLY)), size_(record_size) {
  struct stat info {};
  if (fd_ >= 0 && ::fstat(fd_, &info) == 0 && info.st_size > 0) {
    file_size_ = static_cast<std::size_t>(info.st_size);
  }
}

ScanFile::~ScanFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t ScanFile::wanted_records() const {
  std::size_t wanted = fd_ < 0 ? 0 : std::min(kBufferSize, file_size_ + 1);
  return std::max<std::size_t>(wanted / size_ + 1, 2);
}

void ScanFile::attach(void* buffer, std::size_t capacity) {
  buffer_ = static_cast<unsigned char*>(buffer);
  capacity_ = capacity;
}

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
    if (end_ || error_ != 0) return false;
    // What is left of a record moves to the front, so records start on record boundaries.
    std::memmove(buffer_, buffer_ + pos_, have_ - pos_);
    have_ -= pos_;
    pos_ = 0;
    int error = 0;
    bool partial = false;
    if (fault::hit(fault::Step::Read, error, partial, path_.c_str())) {
      error_ = error;
      return false;
    }
    ssize_t n = ::read(fd_, buffer_ + have_, capacity_ - have_);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    if (n == 0) {
      end_ = true;
    } else {
      have_ += static_cast<std::size_t>(n);
    }
  }
  return true;
}

namespace {
// A scan of records as plain bytes, for copying files.
class ScanBytes : public ScanFile {
 public:
  ScanBytes(const char* path, std::size_t record_size)
      : ScanFile(path, record_size), bytes_(wanted_records() * record_size), size_(record_size) {
    attach(bytes_.data(), bytes_.size());
  }
  // The next whole record's bytes; nullptr when there is none.
  const unsigned char* next() {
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

 private:
  std::vector<unsigned char> bytes_;
  std::size_t size_;
  std::size_t left_ = 0, at_ = 0;
};
}  // namespace

// ---- rewrite ----

Rewrite::Rewrite(const char* path) : fd_(retry_open(path, O_WRONLY | O_CREAT | O_TRUNC)) {
  if (fd_ < 0) {
    error_ = errno;
  } else {
    buffer_.resize(kBufferSize);
  }
}

Rewrite::~Rewrite() {
  if (fd_ >= 0) ::close(fd_);
}

void Rewrite::drain() {
  if (error_ == 0 && have_ > 0) error_ = write_all(fd_, buffer_.data(), have_).error;
  have_ = 0;
}

void Rewrite::write(const void* record, std::size_t size) {
  if (error_ != 0) return;
  if (have_ + size > buffer_.size()) drain();
  if (error_ != 0) return;
  std::memcpy(buffer_.data() + have_, record, size);
  have_ += size;
}

Status Rewrite::finish() {
  drain();
  if (fd_ >= 0) {
    if (error_ == 0) error_ = flush(fd_).error;
    if (::close(fd_) != 0 && error_ == 0) error_ = errno;
    fd_ = -1;
  }
  return {error_};
}

// ---- the other patterns ----

bool can_open(const char* path) {
  int fd = retry_open(path, O_RDONLY);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

void remove_file(const char* path) { ::unlink(path); }

Status append(const char* path, const void* record, std::size_t size) {
  bool created = false;
  int fd = retry_open(path, O_RDWR);
  if (fd < 0 && errno == ENOENT) {
    fd = retry_open(path, O_RDWR | O_CREAT | O_EXCL);
    created = fd >= 0;
  }
  if (fd < 0) return {errno};

  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    int error = errno;
    ::close(fd);
    return {error};
  }
  off_t length = info.st_size;
  off_t boundary = length - length % static_cast<off_t>(size);
  std::vector<unsigned char> fragment(static_cast<std::size_t>(length - boundary));
  Status status;
  if (!fragment.empty()) {
    // Kept so that a failed append can put the file back exactly as it was.
    ssize_t got = ::pread(fd, fragment.data(), fragment.size(), boundary);
    if (got != static_cast<ssize_t>(fragment.size())) {
      status = {got < 0 ? errno : EIO};
    } else if (::ftruncate(fd, boundary) != 0) {
      status = {errno};
    }
  }
  bool touched = status.ok();
  if (status.ok())
    status = write_all(fd, static_cast<const unsigned char*>(record), size, boundary);
  if (status.ok()) status = flush(fd);
  if (status.ok() && created) status = flush_directory();
  if (!status.ok() && touched && !created) {
    int ignored = ::ftruncate(fd, boundary);
    (void)ignored;
    if (!fragment.empty()) {
      ssize_t put_back = ::pwrite(fd, fragment.data(), fragment.size(), boundary);
      (void)put_back;
    }
  }
  if (::close(fd) != 0 && status.ok()) {
    status = {errno};
    if (!created) {
      int again = retry_open(path, O_WRONLY);
      if (again >= 0) {
        int ignored = ::ftruncate(again, length);
        (void)ignored;
        ::close(again);
      }
    }
  }
  if (!status.ok() && created) ::unlink(path);
  return status;
}

Status copy(const char* from, const char* to, std::size_t record_size) {
  ScanBytes scan(from, record_size);
  Rewrite out(to);
  while (const unsigned char* record = scan.next()) out.write(record, record_size);
  Status written = out.finish();
  if (scan.failed()) return scan.status();
  return written;
}

Status replace(const char* target, const char* source, const char* scratch, const char* old,
               std::size_t record_size) {
  ::unlink(scratch);
  ::unlink(old);
  Status status = copy(source, scratch, record_size);
  if (!status.ok()) {
    ::unlink(scratch);
    return status;
  }
  bool kept_old = ::link(target, old) == 0;
  status = rename_file(scratch, target);
  if (!status.ok()) {
    ::unlink(scratch);
    if (kept_old) ::unlink(old);
    return status;
  }
  status = flush_directory();
  if (!status.ok()) {
    // The new name may not survive a crash: put the old file back and report the failure.
    if (kept_old) ::rename(old, target);
    return status;
  }
  if (kept_old) ::unlink(old);
  return status;
}

}  // namespace records
