#include "console/terminal.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/quit_flag.hpp"
#include "console/charset.hpp"
#include "console/notice.hpp"
#include "console/sequences.hpp"
#include "console/signals.hpp"
#include "system/system.hpp"

namespace console {

namespace {

// Colours off, bracketed paste off, cursor shown.
std::string modes_off(bool paste) {
  return std::string(seq::kReset) + (paste ? seq::kPasteOff : "") + seq::kCursorShown;
}

// What an end of the run sends, in this order: colours and modes put back, the cursor shown and
// moved where a terminal without an alternate screen keeps the last screen above the prompt,
// the alternate screen left. Nothing is sent that scrolls: some terminals (urxvt) keep a row
// scrolled off the alternate screen in their scrollback. On a window of `window_rows` rows that
// is row 26, below the screen; on one of 25 rows or fewer, the last row, cleared in the
// terminal's own colours.
std::string ending(bool paste, int window_rows) {
  if (window_rows > kRows) return modes_off(paste) + seq::cursor(1, kRows + 1) + seq::kAlternateOff;
  return modes_off(paste) + seq::cursor(1, window_rows) + seq::kEraseLine + seq::kAlternateOff;
}

// 0, or the errno of the write that failed.
int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Every row of a terminal of `rows` rows blanked in the default colours, one by one: unlike a
// clear of the whole terminal, which some terminals (tmux) copy into their scrollback, this
// leaves the scrollback alone.
std::string blank_rows(int rows) {
  std::string bytes = seq::kReset;
  for (int row = 1; row <= rows; ++row) bytes += seq::cursor(1, row) + seq::kEraseLine;
  return bytes;
}

}  // namespace

std::string unfit_terminal(int out_fd) {
  if (isatty(out_fd) == 0) return "";
  const char* term = sys::system().environment("TERM");
  if (term == nullptr) return "TERM unset";
  if (term[0] == '\0' || std::strcmp(term, "dumb") == 0) return std::string("TERM=") + term;
  return "";
}

std::string screen_text(const Screen& screen) {
  std::string text;
  for (int y = 1; y <= kRows; ++y) {
    text += screen.row_utf8(y);
    text += '\n';
  }
  return text;
}

Terminal::Terminal(int in_fd, int out_fd)
    : in_fd_(in_fd),
      out_fd_(out_fd),
      in_tty_(isatty(in_fd) != 0),
      out_tty_(isatty(out_fd) != 0),
      charset_(terminal_charset()),
      view_(out_tty_ ? charset_ : Charset::Ascii) {
  signals::reset();
  signals::catch_ending();
  // Started in the background: nothing is written and no mode changed until `fg`, as other
  // full-screen programs do.
  if (!wait_for_foreground()) return;
  if (in_tty_ && tcgetattr(in_fd_, &saved_) == 0) {
    signals::prepare_modes(in_fd_, saved_);
    raw_ = true;
  }
  if (out_tty_) signals::prepare_restore(out_fd_, ending(in_tty_, kRows));
  signals::catch_terminal(raw_, out_tty_);
  enter_raw();
}

Terminal::~Terminal() { restore(); }

bool Terminal::foreground() const {
  if (in_tty_) return in_foreground(in_fd_);
  if (out_tty_) return in_foreground(out_fd_);
  return true;
}

bool Terminal::wait_for_foreground() const {
  while (!base::quit_requested()) {
    if (foreground()) return true;
    // The way a job in the background waits for the terminal: it stops itself, as the terminal
    // would stop it at its first write, and goes on when `fg` continues it. Where that cannot
    // stop it (SIGTTOU ignored, an orphaned group), it waits quietly instead.
    struct sigaction was {};
    sigaction(SIGTTOU, nullptr, &was);
    if (was.sa_handler == SIG_DFL) std::raise(SIGTTOU);
    if (!foreground()) {
      timespec step{0, 50 * 1000000L};
      nanosleep(&step, nullptr);
    }
  }
  return false;
}

bool Terminal::set_modes(const termios& modes) const {
  for (;;) {
    if (!wait_for_foreground()) return false;
    if (tcsetattr(in_fd_, TCSANOW, &modes) == 0) return true;
    // A stop in the middle of the change interrupts it: it is made again, never left undone.
    if (errno != EINTR) return false;
  }
}

void Terminal::enter_raw() {
  signals::taken();
  if (raw_) {
    termios raw = saved_;
    // Keys arrive one by one, unechoed and untranslated (Enter stays CR); ISIG stays on so
    // Ctrl-C and Ctrl-Z reach the program as signals.
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (!set_modes(raw)) return;
    signals::set_raw(true);
  }
  if (out_tty_) {
    send(std::string(seq::kAlternateOn) + (in_tty_ ? seq::kPasteOn : "") + seq::kReset +
         seq::kHome + seq::kClear);
    columns_ = rows_ = 0;
    check_size();
    ask_size();
  }
}

void Terminal::ask_size() {
  if (columns_ >= kColumns && rows_ >= kRows) return;
  // Terminals that allow it grow, never narrower than they are; the others ignore it. The size
  // the window had is asked back at the end and at Ctrl-Z.
  const int rows = std::max(rows_, kRows), columns = std::max(columns_, kColumns);
  signals::prepare_size_back(rows, columns, seq::window_size(rows_, columns_));
  send(seq::window_size(rows, columns));
}

void Terminal::restore() {
  // In the background the terminal is the shell's, and was put back when the run stopped; so it
  // was when the run was continued only to end.
  if (!foreground() || signals::put_back()) {
    signals::prepare_restore(-1, "");
    return;
  }
  if (out_tty_ && signals::restore_fd() >= 0) {
    send(modes_off(in_tty_) + seq::kAlternateOff + signals::size_back(out_fd_));
  }
  if (raw_ && signals::raw()) {
    signals::set_raw(false);
    for (int tries = 0; tries < 10; ++tries) {
      if (tcsetattr(in_fd_, TCSANOW, &saved_) == 0 || errno != EINTR) break;
    }
  }
  signals::prepare_restore(-1, "");
}

void Terminal::send(const std::string& bytes) const {
  // A terminal that went away can be shown nothing more; the run ends at its next read.
  write_all(out_fd_, bytes.data(), bytes.size());
}

void Terminal::check_size() {
  winsize size{};
  int columns = kColumns, rows = kRows;
  if (ioctl(out_fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    columns = size.ws_col;
    rows = size.ws_row;
  }
  if (columns == columns_ && rows == rows_) return;
  // Any change of size: start again from a blank terminal, the cursor shown again.
  if (columns_ != 0) send(std::string(seq::kCursorShown) + blank_rows(rows));
  view_.set_rows(std::min(rows, kRows));
  notice_shown_ = false;
  columns_ = columns;
  rows_ = rows;
  too_small_ = columns_ < kColumns || rows_ < kRows - 1;
  signals::prepare_restore(out_fd_, ending(in_tty_, rows_));
}

void Terminal::refresh(const Screen& screen, bool at_end) {
  if (!out_tty_) return;
  if (too_small_) {
    if (notice_shown_) return;
    // The cursor would only stand in the way of the few cells the notice has.
    std::string bytes = seq::kCursorHidden + blank_rows(rows_);
    for (const NoticeLine& line : layout_notice(columns_, rows_)) {
      bytes += seq::cursor(line.column, line.row) + line.text;
    }
    send(bytes);
    notice_shown_ = true;
    return;
  }
  std::string bytes = view_.update(screen, at_end);
  if (!bytes.empty()) send(bytes);
}

int Terminal::read_byte(int wait_ms, const Screen& screen) {
  for (;;) {
    if (base::quit_requested()) return kEnd;
    if (!foreground()) {
      // Continued in the background (`bg`): quiet until `fg`, then the terminal is the run's
      // again, in its mode and with the whole screen.
      if (!wait_for_foreground()) continue;
      signals::mark_resumed();
    }
    if (signals::take_resumed()) {
      enter_raw();
      continue;
    }
    if (next_ < length_) return buffer_[next_++];
    // The size is looked at before every wait, not only on SIGWINCH: a window resized twice in
    // quick succession can leave a signal that reads the size before its last change.
    signals::take_resized();
    if (out_tty_) check_size();
    refresh(screen, false);
    int ready = wait_for_key(wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return kEnd;
    }
    if (ready == 0) return kTimeout;
    ssize_t n = ::read(in_fd_, buffer_, sizeof buffer_);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return kEnd;  // a read error, or the terminal hung up
    }
    if (n == 0) return kEnd;
    // Keys typed at the terminal while it shows the notice are not meant for the screen; keys
    // from a pipe always are.
    unseen_ = too_small_ && in_tty_;
    length_ = static_cast<int>(n);
    next_ = 0;
  }
}

int Terminal::wait_for_key(int wait_ms) const {
  signals::Held held;
  // A signal that came since the flags were looked at is seen at once.
  if (held.flagged()) {
    errno = EINTR;
    return -1;
  }
  pollfd wait{in_fd_, POLLIN, 0};
  timespec limit{wait_ms / 1000, static_cast<long>(wait_ms % 1000) * 1000000L};
  return ppoll(&wait, 1, wait_ms < 0 ? nullptr : &limit, &held.open());
}

void Terminal::pause(int ms, const Screen& screen) {
  if (foreground()) refresh(screen, false);
  timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR && !base::quit_requested()) {
  }
}

int Terminal::finish(const Screen& screen) {
  int failed = 0;
  if (!out_tty_) {
    // The script's output: a failure to write it is the run's failure.
    std::string text = screen_text(screen);
    failed = write_all(out_fd_, text.data(), text.size());
  } else if (foreground() && !signals::put_back()) {
    refresh(screen, true);
    // The shell's screen comes back; where the terminal has no alternate screen, the last screen
    // stays above the shell's prompt.
    send(ending(in_tty_, rows_) + signals::size_back(out_fd_));
    signals::prepare_restore(-1, "");
  }
  restore();
  return failed;
}

}  // namespace console
