/*
 * Stands between the file code and the system it would otherwise use, failing chosen calls and
 * passing the rest on. Each override first works out a file name, from its path argument or from
 * the descriptor map that open fills, and asks strikes whether an armed fault is due. If one is,
 * errno is already set and the override returns -1, except that a partial write spreads its
 * failure over two calls.
 */
#include "tests/faulty_system.hpp"

#include <fcntl.h>

namespace testing_support {

namespace {
std::string base_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

FaultySystem::FaultySystem(std::vector<Fault> faults) {
  for (Fault& fault : faults) faults_.push_back({std::move(fault)});
  real_ = records::use_system(this);
}

// An object that got itself back as the previous system must not be reinstalled while it is being
// destroyed.
FaultySystem::~FaultySystem() { records::use_system(real_ == this ? nullptr : real_); }

const Fault* FaultySystem::strikes(Call call, const std::string& file) {
  for (Armed& armed : faults_) {
    const Fault& fault = armed.fault;
    if (fault.call != call) continue;
    bool named = fault.file.empty()
                     ? file != kFolder
                     : (fault.file == kFolder ? file == kFolder : file.rfind(fault.file, 0) == 0);
    // Only matching calls advance the count, and it never resets, so a fault strikes once: with
    // nth 2 the first match passes, the second fails and the third passes.
    if (!named || ++armed.seen != fault.nth) continue;
    ++struck_;
    errno = fault.error;
    return &fault;
  }
  return nullptr;
}

std::string FaultySystem::name_of(int fd) const {
  auto found = names_.find(fd);
  return found == names_.end() ? "" : found->second;
}

int FaultySystem::open(int dir, const char* name, int flags, mode_t mode) {
  std::string file = (flags & O_DIRECTORY) != 0 ? kFolder : base_of(name);
  if (strikes(Call::Open, file) != nullptr) return -1;
  int fd = real_->open(dir, name, flags, mode);
  // Descriptor numbers are reused, so a successful open overwrites any older name.
  if (fd >= 0) names_[fd] = file;
  return fd;
}

ssize_t FaultySystem::read(int fd, void* buffer, std::size_t size, off_t offset) {
  if (strikes(Call::Read, name_of(fd)) != nullptr) return -1;
  return real_->read(fd, buffer, size, offset);
}

ssize_t FaultySystem::write(int fd, const void* data, std::size_t size, off_t offset) {
  // The second half of a partial failure bypasses strikes, leaving the counts alone.
  if (fd == half_written_) {
    half_written_ = -1;
    errno = half_error_;
    return -1;
  }
  if (const Fault* fault = strikes(Call::Write, name_of(fd))) {
    if (fault->partial && size > 1) {
      // A disk that fills up half-way: half the bytes go in, and the write of the rest fails.
      ssize_t half = real_->write(fd, data, size / 2, offset);
      if (half > 0) {
        half_written_ = fd;
        half_error_ = fault->error;
        // For a 76-byte record 38 is returned, a short write that the caller must continue to meet
        // the error.
        return half;
      }
      errno = fault->error;
    }
    return -1;
  }
  return real_->write(fd, data, size, offset);
}

int FaultySystem::sync(int fd) {
  if (strikes(Call::Sync, name_of(fd)) != nullptr) return -1;
  return real_->sync(fd);
}

int FaultySystem::truncate(int fd, off_t length) {
  if (strikes(Call::Truncate, name_of(fd)) != nullptr) return -1;
  return real_->truncate(fd, length);
}

int FaultySystem::rename(int dir, const char* from, const char* to, unsigned flags) {
  if (strikes(Call::Rename, base_of(from)) != nullptr) return -1;
  return real_->rename(dir, from, to, flags);
}

int FaultySystem::link(int dir, const char* from, const char* to) {
  if (strikes(Call::Link, base_of(from)) != nullptr) return -1;
  return real_->link(dir, from, to);
}

int FaultySystem::unlink(int dir, const char* name) {
  if (strikes(Call::Unlink, base_of(name)) != nullptr) return -1;
  return real_->unlink(dir, name);
}

int FaultySystem::close(int fd) {
  std::string file = name_of(fd);
  // Erased after the lookup, since strikes still needs the name.
  names_.erase(fd);
  if (strikes(Call::Close, file) != nullptr) {
    real_->close(fd);  // closed all the same, as close(2) does
    return -1;
  }
  return real_->close(fd);
}

}  // namespace testing_support
