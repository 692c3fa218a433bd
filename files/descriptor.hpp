#pragma once

#include <utility>

#include "system/system.hpp"

namespace files {

// An open descriptor, closed through the system interface when the object goes. A close whose
// outcome matters (after a write) is made with close() and its result checked.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Hands the descriptor over; this object no longer closes it.
  int release() { return std::exchange(fd_, -1); }
  // Closes it now: 0, or -1 and errno as close(2) gives them.
  int close() {
    int result = fd_ >= 0 ? sys::system().close(fd_) : 0;
    fd_ = -1;
    return result;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) sys::system().close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace files
