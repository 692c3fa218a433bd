/*
 * Replays a list of bytes and pause marks once, in order, without real waiting.
 */
#include "console/device.hpp"

namespace console {

void ScriptedDevice::type(const std::string& keys) {
  for (char c : keys) script_.push_back(static_cast<unsigned char>(c));
}

void ScriptedDevice::pause() { script_.push_back(kPause); }

int ScriptedDevice::read_byte(int wait_ms, const Screen& /*screen*/) {
  while (next_ < script_.size()) {
    int item = script_[next_++];
    if (item != kPause) return item;
    // The mark is used up either way; a wait without limit passes over it to the next byte.
    if (wait_ms >= 0) return kTimeout;
  }
  return kEnd;
}

void ScriptedDevice::pause(int /*ms*/, const Screen& /*screen*/) {}

}  // namespace console
