#pragma once

#include <termios.h>

#include <string>

#include "console/charset.hpp"
#include "console/device.hpp"
#include "console/view.hpp"

namespace console {

// The real console: keys from standard input, the screen shown on standard output.
//
// A terminal on input is put in raw mode (signals stay on, so Ctrl-C, Ctrl-Z and Ctrl-\ work);
// a terminal on output shows the screen at its top-left corner (on 24 rows, the 24 rows around
// the cursor), or a notice while it is smaller than that. When output is not a terminal nothing
// is drawn until the end, when the last screen is written as 25 lines of text.
//
// Every signal that would end the process only raises the quit flag (console/signals.hpp); the
// run then ends at its next wait, and main ends it by that signal once files and terminal are
// whole.
//
// It draws and changes the terminal's modes only while its process group is the terminal's
// foreground group: a run in the background (started there, or continued there with `bg`)
// stops itself until `fg`, and one that is to end meanwhile ends without a byte.
class Terminal : public Device {
 public:
  Terminal(int in_fd, int out_fd);
  ~Terminal() override;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  int read_byte(int wait_ms, const Screen& screen) override;
  void pause(int ms, const Screen& screen) override;
  bool typed_unseen() const override { return unseen_; }
  bool locale_text() const override { return in_tty_ && charset_ == Charset::Other; }

  // The run is over: leave the last screen visible (or write it out) and restore the terminal.
  // 0, or the errno of a last screen that could not be written out.
  int finish(const Screen& screen);
  // Puts the terminal back as it was; safe to call more than once.
  void restore();

 private:
  bool foreground() const;
  // Waits until the run is in the foreground; false when a signal ends the run first.
  bool wait_for_foreground() const;
  // poll(2) of the input for `wait_ms` (-1: for ever), ended as well by any signal that came
  // after the flags were last looked at.
  int wait_for_key(int wait_ms) const;
  bool set_modes(const termios& modes) const;
  void enter_raw();
  void refresh(const Screen& screen, bool at_end);
  void check_size();
  // Asks a window smaller than the screen to grow to it.
  void ask_size();
  void send(const std::string& bytes) const;

  int in_fd_, out_fd_;
  bool in_tty_, out_tty_;
  Charset charset_;
  bool raw_ = false;
  termios saved_{};
  View view_;
  int columns_ = 0, rows_ = 0;
  bool too_small_ = false;
  bool notice_shown_ = false;
  unsigned char buffer_[4096] = {};
  int length_ = 0, next_ = 0;
  bool unseen_ = false;
};

// Why the terminal on `out_fd` cannot show the screen, as TERM names it ("TERM unset",
// "TERM=dumb"); empty when it can, and when `out_fd` is no terminal (a pipe does not care). The
// screen speaks ECMA-48 with the xterm extensions, which a dumb terminal does not know.
std::string unfit_terminal(int out_fd);

// Writes `screen` as 25 lines of UTF-8 text, trailing blanks removed.
std::string screen_text(const Screen& screen);

}  // namespace console
