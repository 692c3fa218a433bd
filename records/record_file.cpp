#include "records/record_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "console/quit_flag.hpp"
#include "records/fault.hpp"

namespace records {

namespace {

constexpr std::size_t kBufferSize = std::size_t{256} * 1024;
// New files are made as Unix programs make them: the umask decides what stays private, so a
// folder a group shares with umask 002 gets files the whole group can write.
constexpr mode_t kNewFileMode = 0666;
constexpr int kMaxLinks = 40;  // as the kernel's own limit on a chain of symbolic links
constexpr const char* kAccessAcl = "system.posix_acl_access";

// True when a call that failed with `error` is worth making again: interrupted by a signal
// that does not end the run.
bool again(int error) { return error == EINTR && !console::quit_requested(); }

// Never blocks: a FIFO that slipped in between the look and the open cannot hold the run.
int open_file(const char* path, int flags) {
  for (;;) {
    int fd = ::open(path, flags | O_CLOEXEC | O_NONBLOCK, kNewFileMode);
    if (fd >= 0 || !again(errno)) return fd;
  }
}

Status not_records(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return {EISDIR, ""};
  return Status::failure("Not a regular file");
}

// The last part of a path, as messages name the file.
std::string name_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string beside(const std::string& target, const char* name) {
  std::string folder = folder_of(target);
  if (folder == ".") return name;
  return folder == "/" ? folder + name : folder + "/" + name;
}

// Checks an open file: a regular file, and none of the files named `others`.
Status check_open(int fd, const std::string& path, std::initializer_list<const char*> others,
                  struct stat& info) {
  if (::fstat(fd, &info) != 0) return {errno, ""};
  if (!S_ISREG(info.st_mode)) return not_records(info);
  for (const char* other : others) {
    struct stat seen {};
    if (::stat(other, &seen) == 0 && seen.st_dev == info.st_dev && seen.st_ino == info.st_ino) {
      return Status::failure(name_of(path) + " is the same file as " + other);
    }
  }
  return {};
}

// Keeps what an open gave only when it is a file of records (check_open); -1 and `status`
// otherwise, with errno telling why an open failed.
int keep_if_records(int fd, const std::string& path, std::initializer_list<const char*> others,
                    Status& status) {
  if (fd < 0) {
    status = {errno, ""};
    return -1;
  }
  struct stat info {};
  status = check_open(fd, path, others, info);
  if (status.ok()) return fd;
  ::close(fd);
  return -1;
}

// Opens an existing regular file. -1 with `status` ok when there is no such file.
int open_existing(const char* path, int flags, Status& status) {
  status = {};
  if (kind_of(path, status) != Kind::Regular) return -1;
  int fd = open_file(path, flags);
  if (fd < 0 && errno == ENOENT) return -1;  // gone since it was looked at: missing after all
  return keep_if_records(fd, path, {}, status);
}

// Writes all of `data` at `offset`, past the fault seam.
Status put_bytes(int fd, const unsigned char* data, std::size_t size, off_t offset) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd, data, size, offset);
    if (n < 0) {
      if (again(errno)) continue;
      return {errno, ""};
    }
    if (n == 0) return {EIO, ""};
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return {};
}

Status write_all(int fd, const unsigned char* data, std::size_t size, off_t offset) {
  int error = 0;
  bool partial = false;
  if (fault::hit(fault::Step::Write, error, partial)) {
    if (partial && size > 1) put_bytes(fd, data, size / 2, offset);
    return {error, ""};
  }
  return put_bytes(fd, data, size, offset);
}

Status flush(int fd) {
  int error = 0;
  bool partial = false;
  if (fault::hit(fault::Step::Flush, error, partial)) return {error, ""};
  if (::fsync(fd) != 0) return {errno, ""};
  return {};
}

Status flush_folder(const std::string& folder) {
  int fd = open_file(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return {errno, ""};
  Status status = flush(fd);
  ::close(fd);
  return status;
}

Status truncate_file(int fd, off_t length) {
  int error = 0;
  if (fault::hit(fault::Step::Truncate, error)) return {error, ""};
  if (::ftruncate(fd, length) != 0) return {errno, ""};
  return {};
}

Status close_file(int fd) {
  int error = 0;
  bool failed = fault::hit(fault::Step::Close, error);
  if (::close(fd) != 0 && !failed) return {errno, ""};
  return failed ? Status{error, ""} : Status{};
}

Status rename_file(const std::string& from, const std::string& to) {
  int error = 0;
  bool partial = false;
  if (fault::hit(fault::Step::Rename, error, partial)) return {error, ""};
  if (::rename(from.c_str(), to.c_str()) != 0) return {errno, ""};
  return {};
}

// A new, empty file that no other name shares yet. -1 and `status` on failure.
int make_new(const std::string& path, std::initializer_list<const char*> others, Status& status) {
  int error = 0;
  if (fault::hit(fault::Step::Open, error)) {
    status = {error, ""};
    return -1;
  }
  int fd = open_file(path.c_str(), O_WRONLY | O_CREAT | O_EXCL);
  bool made = fd >= 0;
  fd = keep_if_records(fd, path, others, status);
  if (fd < 0 && made) ::unlink(path.c_str());
  return fd;
}

// Gives a new file what the operator set on the one it replaces: owner and group as far as this
// process may set them, then the permission bits (after the owner, which clears set-id bits),
// then the access ACL (after the bits, which would change its mask).
Status take_attributes(int fd, const std::string& from, const struct stat& info) {
  if (::fchown(fd, info.st_uid, info.st_gid) != 0) {
    int ignored = ::fchown(fd, static_cast<uid_t>(-1), info.st_gid);
    (void)ignored;
  }
  if (::fchmod(fd, info.st_mode & 07777) != 0) return {errno, ""};
  ssize_t size = ::getxattr(from.c_str(), kAccessAcl, nullptr, 0);
  if (size <= 0) return {};  // no ACL, or none that the file system keeps
  std::vector<char> acl(static_cast<std::size_t>(size));
  size = ::getxattr(from.c_str(), kAccessAcl, acl.data(), acl.size());
  if (size > 0 && ::fsetxattr(fd, kAccessAcl, acl.data(), static_cast<std::size_t>(size), 0) != 0)
    return {errno, ""};
  return {};
}

// Renames a complete, flushed `scratch` over `target` and flushes the folder. `old`, when given,
// keeps the old file under a second name until the new name is durable.
Status put_in_place(const std::string& scratch, const std::string& target, const std::string& old) {
  bool kept_old = !old.empty() && ::link(target.c_str(), old.c_str()) == 0;
  Status status = rename_file(scratch, target);
  if (!status.ok()) {
    ::unlink(scratch.c_str());
    if (kept_old) ::unlink(old.c_str());
    return status;
  }
  status = flush_folder(folder_of(target));
  if (!status.ok()) {
    // The new name may not survive a crash: put the old file back and report the failure.
    if (kept_old) ::rename(old.c_str(), target.c_str());
    return status;
  }
  if (kept_old) ::unlink(old.c_str());
  return status;
}

// What an append found behind the last whole record, kept to put the file back on failure.
struct Tail {
  off_t boundary = 0;  // where the new record goes
  std::vector<unsigned char> bytes;
  bool known = true;  // false when the file could not be read back (opened write-only)
};

// Opens the file an append writes: read and write where allowed, else write only, else a new
// file. -1 and `status` on failure.
int open_for_append(const std::string& target, bool& created, Status& status) {
  int error = 0;
  if (fault::hit(fault::Step::Open, error)) {
    status = {error, ""};
    return -1;
  }
  int fd = open_file(target.c_str(), O_RDWR);
  if (fd < 0 && errno == EACCES) fd = open_file(target.c_str(), O_WRONLY);
  if (fd < 0 && errno == ENOENT) {
    fd = open_file(target.c_str(), O_RDWR | O_CREAT | O_EXCL);
    created = fd >= 0;
  }
  return keep_if_records(fd, target, {}, status);
}

Status read_tail(int fd, std::size_t record_size, Tail& tail) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return {errno, ""};
  tail.boundary = info.st_size - info.st_size % static_cast<off_t>(record_size);
  tail.bytes.resize(static_cast<std::size_t>(info.st_size - tail.boundary));
  if (tail.bytes.empty()) return {};
  ssize_t got = ::pread(fd, tail.bytes.data(), tail.bytes.size(), tail.boundary);
  if (got < 0 && errno == EBADF) {
    tail.known = false;  // a write-only file: the append goes on, but cannot restore this
    return {};
  }
  if (got != static_cast<ssize_t>(tail.bytes.size())) return {got < 0 ? errno : EIO, ""};
  return {};
}

// Puts back what a failed append changed, on a fresh descriptor (the first may be gone).
Status undo_append(const std::string& target, bool created, const Tail& tail, Status failure) {
  if (created) {
    ::unlink(target.c_str());
    return failure;
  }
  // An unknown fragment cannot be written back; the file then ends on its last whole record.
  std::size_t known = tail.known ? tail.bytes.size() : 0;
  int fd = open_file(target.c_str(), O_WRONLY);
  bool whole = fd >= 0 && ::ftruncate(fd, tail.boundary) == 0 &&
               put_bytes(fd, tail.bytes.data(), known, tail.boundary).ok() && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!whole || (!tail.known && !tail.bytes.empty())) {
    failure.text = failure.reason() + "; the last " + std::to_string(tail.bytes.size()) +
                   " bytes of the file could not be put back";
  }
  return failure;
}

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

std::string Status::reason() const { return text.empty() ? std::strerror(error) : text; }

Status Status::failure(std::string text) { return {-1, std::move(text)}; }

std::string final_target(const char* path) {
  std::string at = path;
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    char link[PATH_MAX];
    ssize_t n = ::readlink(at.c_str(), link, sizeof link);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof link)) return at;  // no link: the file itself
    std::string to(link, static_cast<std::size_t>(n));
    at = to.front() == '/' ? to : beside(at, to.c_str());
  }
  return at;
}

std::string folder_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

Kind kind_of(const char* path, Status& status) {
  struct stat info {};
  if (::stat(path, &info) != 0) {
    if (errno == ENOENT) return Kind::Missing;
    status = {errno, ""};
    return Kind::Other;
  }
  if (S_ISREG(info.st_mode)) return Kind::Regular;
  status = not_records(info);
  return Kind::Other;
}

Status check_readable(const char* path) {
  Status status;
  int fd = open_existing(path, O_RDONLY, status);
  if (fd >= 0) ::close(fd);
  return status;
}

// ---- scan ----

ScanFile::ScanFile(const char* path, std::size_t record_size) : path_(path), size_(record_size) {
  fd_ = open_existing(path, O_RDONLY, status_);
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
    int error = 0;
    bool partial = false;
    if (fault::hit(fault::Step::Read, error, partial, path_.c_str())) {
      status_ = {error, ""};
      return false;
    }
    ssize_t n = ::read(fd_, buffer_ + have_, capacity_ - have_);
    if (n < 0) {
      if (again(errno)) continue;
      status_ = {errno, ""};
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

// ---- rewrite ----

Rewrite::Rewrite(const char* path, std::initializer_list<const char*> others) {
  // Looked at before the open: an open with O_CREAT must never reach a FIFO or a device.
  if (kind_of(path, status_) == Kind::Other) return;
  int error = 0;
  if (fault::hit(fault::Step::Open, error)) {
    status_ = {error, ""};
    return;
  }
  // Not opened with O_TRUNC: the checks come first, and only then is the file cut.
  fd_ = open_file(path, O_WRONLY | O_CREAT);
  if (fd_ < 0) {
    status_ = {errno, ""};
    return;
  }
  struct stat info {};
  status_ = check_open(fd_, path, others, info);
  if (status_.ok()) status_ = truncate_file(fd_, 0);
  if (status_.ok()) buffer_.resize(kBufferSize);
}

Rewrite::Rewrite(int fd) : fd_(fd) { buffer_.resize(kBufferSize); }

Rewrite::~Rewrite() {
  if (fd_ >= 0) ::close(fd_);
}

void Rewrite::drain() {
  if (status_.ok() && console::quit_requested()) status_ = {EINTR, ""};
  if (status_.ok() && have_ > 0) {
    status_ = write_all(fd_, buffer_.data(), have_, at_);
    at_ += static_cast<off_t>(have_);
  }
  have_ = 0;
}

void Rewrite::write(const void* record, std::size_t size) {
  if (!status_.ok()) return;
  if (have_ + size > buffer_.size()) drain();
  if (!status_.ok()) return;
  std::memcpy(buffer_.data() + have_, record, size);
  have_ += size;
}

Status Rewrite::finish() {
  drain();
  if (fd_ >= 0) {
    if (status_.ok()) status_ = flush(fd_);
    Status closed = close_file(fd_);
    if (status_.ok()) status_ = closed;
    fd_ = -1;
  }
  return status_;
}

// ---- the other patterns ----

void remove_beside(const char* beside_name, const char* name) {
  ::unlink(beside(final_target(beside_name), name).c_str());
}

Status append(const char* path, const void* record, std::size_t size) {
  const std::string target = final_target(path);
  Status status;
  if (kind_of(target.c_str(), status) == Kind::Other) return status;
  bool created = false;
  int fd = open_for_append(target, created, status);
  if (fd < 0) return status;

  Tail tail;
  status = read_tail(fd, size, tail);
  bool touched = status.ok();
  if (status.ok()) status = truncate_file(fd, tail.boundary);
  if (status.ok()) {
    status = write_all(fd, static_cast<const unsigned char*>(record), size, tail.boundary);
  }
  if (status.ok()) status = flush(fd);
  if (status.ok() && created) status = flush_folder(folder_of(target));
  Status closed = close_file(fd);
  if (status.ok()) status = closed;

  if (!status.ok() && (touched || created)) status = undo_append(target, created, tail, status);
  return status;
}

Status replace(const char* target_name, const char* source, const char* scratch_name,
               const char* old_name, std::size_t record_size,
               std::initializer_list<const char*> others) {
  const std::string target = final_target(target_name);
  const std::string scratch = beside(target, scratch_name);
  const std::string old = beside(target, old_name);
  // What a killed run left behind is never used; a stale second name would also look like a
  // hard link of the operator's.
  ::unlink(scratch.c_str());
  ::unlink(old.c_str());

  // The replacement needs the right a save needs, and must not split a file that another name
  // shares (a rename would leave that name with the old tickets).
  int fd = open_file(target.c_str(), O_WRONLY);
  if (fd < 0) return {errno, ""};
  struct stat info {};
  Status status = check_open(fd, target, {}, info);
  ::close(fd);
  if (!status.ok()) return status;
  if (info.st_nlink > 1)
    return Status::failure(std::string(target_name) + " has another hard link");

  fd = make_new(scratch, others, status);
  if (fd < 0) return status;
  status = take_attributes(fd, target, info);
  if (status.ok()) {
    Rewrite out(fd);
    ScanBytes scan(source, record_size);
    while (const unsigned char* record = scan.next()) out.write(record, record_size);
    status = out.finish();
    if (status.ok() && scan.failed()) status = scan.status();
  } else {
    ::close(fd);
  }
  if (!status.ok()) {
    ::unlink(scratch.c_str());
    return status;
  }
  return put_in_place(scratch, target, old);
}

Status install(const char* target_name, const char* scratch_name, const std::string& bytes) {
  const std::string target = final_target(target_name);
  const std::string scratch = beside(target, scratch_name);
  ::unlink(scratch.c_str());
  Status status;
  int fd = make_new(scratch, {}, status);
  if (fd < 0) return status;
  {
    Rewrite out(fd);
    out.write(bytes.data(), bytes.size());
    status = out.finish();
  }
  if (!status.ok()) {
    ::unlink(scratch.c_str());
    return status;
  }
  return put_in_place(scratch, target, "");
}

}  // namespace records
