#pragma once

#include <string>
#include <vector>

#include "console/screen.hpp"

namespace console {

// What the console needs of the outside world: input bytes, and a place that shows the screen.
class Device {
 public:
  // What read_byte returns besides a byte: the wait ran out, or the input ended.
  static constexpr int kTimeout = -3;
  static constexpr int kEnd = -2;
  // A wait_ms that waits as long as it takes (what poll(2) takes for it); no answer of
  // read_byte has its value.
  static constexpr int kForever = -1;

  virtual ~Device() = default;
  // The next input byte (0..255). With wait_ms >= 0 gives up after that long and returns
  // kTimeout; returns kEnd at the end of input. Before it waits, the device brings its view
  // of `screen` up to date.
  virtual int read_byte(int wait_ms, const Screen& screen) = 0;
  // A pause of `ms` > 0 milliseconds, with the view brought up to date first.
  virtual void pause(int ms, const Screen& screen) = 0;
  // True when the byte read_byte last returned was typed while the screen could not be shown:
  // the key it ends is not meant for the screen the operator cannot see.
  virtual bool typed_unseen() const { return false; }
  // True when typed text comes in the locale's own encoding, neither UTF-8 nor ASCII.
  virtual bool locale_text() const { return false; }
};

// A keyboard that types a fixed script, for tests and headless runs. The screen is never shown.
class ScriptedDevice : public Device {
 public:
  // Marks a place where the typist stops long enough for a lone Esc to count.
  static constexpr int kPause = 256;

  ScriptedDevice() = default;
  explicit ScriptedDevice(const std::string& keys) { type(keys); }
  void type(const std::string& keys);
  void pause();
  bool exhausted() const { return next_ >= script_.size(); }

  int read_byte(int wait_ms, const Screen& screen) override;
  void pause(int ms, const Screen& screen) override;

 private:
  std::vector<int> script_;
  std::size_t next_ = 0;
};

}  // namespace console
