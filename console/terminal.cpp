#include "console/terminal.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include "console/charset.hpp"
#include "console/notice.hpp"
#include "console/quit_flag.hpp"
#include "console/sequences.hpp"

namespace console {

namespace {

// Set by signal handlers, read by the waiting read. Handlers do nothing else that is unsafe.
volatile std::sig_atomic_t resized = 0;
volatile std::sig_atomic_t resumed = 0;

// What the emergency paths (crash signals, Ctrl-Z) need to put the terminal back, made ready
// outside the handlers so that they only write it.
int restore_fd = -1;
int termios_fd = -1;
termios saved_termios;
volatile std::sig_atomic_t terminal_raw = 0;
char restore_bytes[128];
std::size_t restore_length = 0;
// The size the start asked the window for, and the sequence that asks for the size it had.
volatile std::sig_atomic_t asked_rows = 0, asked_columns = 0;
char size_back_bytes[32];
std::size_t size_back_length = 0;

// Colours off, bracketed paste off, cursor shown.
std::string modes_off(bool paste) {
  return std::string(seq::kReset) + (paste ? seq::kPasteOff : "") + seq::kCursorShown;
}

// What an end of the run sends, in this order: colours and modes put back, the cursor shown and
// below what the terminal shows of the screen (where a terminal without an alternate screen
// keeps the last screen in view), the alternate screen left.
std::string ending(bool paste, int last_row) {
  return modes_off(paste) + seq::cursor(1, last_row) + "\r\n" + seq::kAlternateOff;
}

void copy_into(char* to, std::size_t room, std::size_t& length, const std::string& bytes) {
  length = std::min(bytes.size(), room);
  std::memcpy(to, bytes.data(), length);
}

void prepare_restore(bool paste, int last_row) {
  copy_into(restore_bytes, sizeof restore_bytes, restore_length, ending(paste, last_row));
}

// True when the window still has the size the start asked for: only then is it asked back, as
// the user may have resized it since.
bool still_as_asked(int fd) {
  winsize size{};
  return asked_rows != 0 && ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row == asked_rows &&
         size.ws_col == asked_columns;
}

// True while this process's group is the terminal's foreground group (or the terminal cannot
// tell): only then may it draw or change the terminal's modes.
bool in_foreground(int fd) {
  if (fd < 0) return true;
  pid_t group = tcgetpgrp(fd);
  return group < 0 || group == getpgrp();
}

void emergency_restore() {
  int fd = termios_fd >= 0 ? termios_fd : restore_fd;
  if (!in_foreground(fd)) return;  // the terminal belongs to the shell, as it left it
  if (restore_fd >= 0) {
    ssize_t ignored = ::write(restore_fd, restore_bytes, restore_length);
    if (still_as_asked(restore_fd))
      ignored = ::write(restore_fd, size_back_bytes, size_back_length);
    (void)ignored;
  }
  if (terminal_raw != 0 && termios_fd >= 0) {
    terminal_raw = 0;
    tcsetattr(termios_fd, TCSANOW, &saved_termios);
  }
}

void on_quit(int sig) { request_quit(sig); }
void on_winch(int) { resized = 1; }
void on_cont(int) { resumed = 1; }

// A crash: the terminal is put back, and the signal does what it would have done.
void on_crash(int sig) {
  emergency_restore();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void on_stop(int) {
  int saved_errno = errno;
  emergency_restore();
  std::signal(SIGTSTP, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  std::raise(SIGTSTP);  // stops here until `fg`
  struct sigaction again {};
  again.sa_handler = on_stop;
  sigemptyset(&again.sa_mask);
  sigaction(SIGTSTP, &again, nullptr);
  resumed = 1;
  errno = saved_errno;
}

void handle(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a waiting poll must wake up and look at the flags
  sigaction(sig, &action, nullptr);
}

bool is_crash(int sig) {
  return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGABRT ||
         sig == SIGTRAP || sig == SIGSYS;
}

// Signals whose default does not end the process, that cannot be caught, or that the program
// handles otherwise.
bool left_alone(int sig) {
  return sig == SIGKILL || sig == SIGSTOP || sig == SIGPIPE || sig == SIGXFSZ || sig == SIGTSTP ||
         sig == SIGCONT || sig == SIGWINCH || sig == SIGCHLD || sig == SIGURG || sig == SIGTTIN ||
         sig == SIGTTOU;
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

std::string screen_text(const Screen& screen) {
  std::string text;
  for (int y = 1; y <= kRows; ++y) {
    text += screen.row_utf8(y);
    text += '\n';
  }
  return text;
}

void end_by_signal(int sig) {
  if (sig == SIGQUIT || sig == SIGXCPU) {
    // Sent by a user, not a crash: no core file with passenger names lands in the folder.
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
  }
  std::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  std::raise(sig);
  _exit(128 + sig);  // only if the signal did not end the process
}

Terminal::Terminal(int in_fd, int out_fd)
    : in_fd_(in_fd),
      out_fd_(out_fd),
      in_tty_(isatty(in_fd) != 0),
      out_tty_(isatty(out_fd) != 0),
      charset_(terminal_charset()),
      view_(out_tty_ ? charset_ : Charset::Ascii) {
  reset_quit();
  resized = 0;
  resumed = 0;
  asked_rows = 0;
  asked_columns = 0;
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  // Every signal that would end the run only raises the flag: the run then ends at its next
  // wait, with files whole and the terminal restored, and dies of that signal after all.
  // A signal the run was started with ignored (SIGHUP under nohup, SIGINT in the background)
  // stays ignored.
  for (int sig = 1; sig <= SIGRTMAX; ++sig) {
    struct sigaction was {};
    if (left_alone(sig) || is_crash(sig) || sigaction(sig, nullptr, &was) != 0) continue;
    if (was.sa_handler != SIG_IGN) handle(sig, on_quit);
  }
  // Started in the background: nothing is written and no mode changed until `fg`, as other
  // full-screen programs do.
  if (!wait_for_foreground()) return;
  if (in_tty_ && tcgetattr(in_fd_, &saved_) == 0) {
    saved_termios = saved_;
    termios_fd = in_fd_;
    raw_ = true;
    handle(SIGTSTP, on_stop);
    handle(SIGCONT, on_cont);
  }
  if (out_tty_) {
    restore_fd = out_fd_;
    handle(SIGWINCH, on_winch);
  }
  if (raw_ || out_tty_) {
    for (int sig = 1; sig <= SIGRTMAX; ++sig) {
      if (is_crash(sig)) handle(sig, on_crash);
    }
  }
  enter_raw();
}

Terminal::~Terminal() { restore(); }

bool Terminal::foreground() const {
  if (in_tty_) return in_foreground(in_fd_);
  if (out_tty_) return in_foreground(out_fd_);
  return true;
}

bool Terminal::wait_for_foreground() const {
  while (!quit_requested()) {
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
  if (raw_) {
    termios raw = saved_;
    // Keys arrive one by one, unechoed and untranslated (Enter stays CR); ISIG stays on so
    // Ctrl-C and Ctrl-Z reach the program as signals.
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (!set_modes(raw)) return;
    terminal_raw = 1;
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
  copy_into(size_back_bytes, sizeof size_back_bytes, size_back_length,
            seq::window_size(rows_, columns_));
  asked_rows = rows;
  asked_columns = columns;
  send(seq::window_size(rows, columns));
}

std::string Terminal::size_back() const {
  return still_as_asked(out_fd_) ? std::string(size_back_bytes, size_back_length) : "";
}

void Terminal::restore() {
  // In the background the terminal is the shell's, and was put back when the run stopped.
  if (!foreground()) {
    restore_fd = -1;
    return;
  }
  if (out_tty_ && restore_fd >= 0) {
    send(modes_off(in_tty_) + seq::kAlternateOff + size_back());
  }
  if (raw_ && terminal_raw != 0) {
    terminal_raw = 0;
    for (int tries = 0; tries < 10; ++tries) {
      if (tcsetattr(in_fd_, TCSANOW, &saved_) == 0 || errno != EINTR) break;
    }
  }
  restore_fd = -1;
}

void Terminal::send(const std::string& bytes) const {
  // A terminal that went away can be shown nothing more; the run ends at its next read.
  write_all(out_fd_, bytes.data(), bytes.size());
}

int Terminal::last_row() const {
  if (too_small_) return rows_;
  return std::min(rows_, kRows);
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
  prepare_restore(in_tty_, last_row());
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
    if (quit_requested()) return kEnd;
    if (!foreground()) {
      // Continued in the background (`bg`): quiet until `fg`, then the terminal is the run's
      // again, in its mode and with the whole screen.
      if (!wait_for_foreground()) continue;
      resumed = 1;
    }
    if (resumed != 0) {
      resumed = 0;
      enter_raw();
      continue;
    }
    if (next_ < length_) return buffer_[next_++];
    // The size is looked at before every wait, not only on SIGWINCH: a window resized twice in
    // quick succession can leave a signal that reads the size before its last change.
    resized = 0;
    if (out_tty_) check_size();
    refresh(screen, false);
    pollfd wait{in_fd_, POLLIN, 0};
    int ready = poll(&wait, 1, wait_ms);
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

void Terminal::pause(int ms, const Screen& screen) {
  if (foreground()) refresh(screen, false);
  timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR && !quit_requested()) {
  }
}

int Terminal::finish(const Screen& screen) {
  int failed = 0;
  if (!out_tty_) {
    // The script's output: a failure to write it is the run's failure.
    std::string text = screen_text(screen);
    failed = write_all(out_fd_, text.data(), text.size());
  } else if (foreground()) {
    refresh(screen, true);
    // The shell's screen comes back; where the terminal has no alternate screen, the last screen
    // stays, and the shell's prompt starts on the line below what is shown of it.
    send(ending(in_tty_, last_row()) + size_back());
    restore_fd = -1;
  }
  restore();
  return failed;
}

}  // namespace console
