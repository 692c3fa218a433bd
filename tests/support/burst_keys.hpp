#pragma once

// A keyboard that types one burst of keys at each wait for a key, as a person types between
// looks at the screen, and first hands the screen as it stands to `look` (also at every pause):
// for the tests and the benchmarks that follow a session screen by screen.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "console/device.hpp"

namespace testing_support {

class BurstKeys : public console::Device {
 public:
  BurstKeys(std::vector<std::string> bursts, std::function<void(const console::Screen&)> look)
      : bursts_(std::move(bursts)), look_(std::move(look)) {}

  int read_byte(int wait_ms, const console::Screen& screen) override {
    if (wait_ms < 0 && pending_.empty()) {
      look_(screen);
      if (next_ == bursts_.size()) return kEnd;
      pending_ = bursts_[next_++];
    }
    if (pending_.empty()) return kTimeout;
    int byte = static_cast<unsigned char>(pending_.front());
    pending_.erase(0, 1);
    return byte;
  }
  void pause(int, const console::Screen& screen) override { look_(screen); }

 private:
  std::vector<std::string> bursts_;
  std::size_t next_ = 0;
  std::string pending_;
  std::function<void(const console::Screen&)> look_;
};

}  // namespace testing_support
