#include "records/io.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "console/quit_flag.hpp"
#include "records/links.hpp"
#include "records/system.hpp"

namespace records::io {

namespace {
constexpr std::size_t kBufferSize = std::size_t{256} * 1024;
constexpr int kScratchAttempts = 100;
}  // namespace

bool again(int error) { return error == EINTR && !console::quit_requested(); }

Status not_records(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return {EISDIR, ""};
  return Status::failure("Not a regular file");
}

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
    if (n == 0) return {EIO, ""};
    written += static_cast<std::size_t>(n);
  }
  return {};
}

Status sync(int fd) {
  if (system().sync(fd) != 0) return Status::from_errno();
  return {};
}

Writer::Writer(int fd) : fd_(fd), buffer_(kBufferSize) {}

void Writer::drain() {
  if (status_.ok() && console::quit_requested()) status_ = {EINTR, ""};
  if (status_.ok() && have_ > 0) {
    std::size_t written = 0;
    status_ = put(fd_, buffer_.data(), have_, at_, written);
    at_ += static_cast<off_t>(have_);
  }
  have_ = 0;
}

void Writer::write(const void* record, std::size_t size) {
  if (!status_.ok()) return;
  if (have_ + size > buffer_.size()) drain();
  if (!status_.ok()) return;
  std::memcpy(buffer_.data() + have_, record, size);
  have_ += size;
}

Status Writer::finish() {
  drain();
  if (status_.ok()) status_ = sync(fd_);
  return status_;
}

int make_scratch(int dir, const char* stem, mode_t mode, std::string& name, Status& status) {
  for (int attempt = 0; attempt < kScratchAttempts; ++attempt) {
    name = scratch_name(stem);
    int fd =
        system().open(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
  }
  status = Status::from_errno();
  return -1;
}

}  // namespace records::io
