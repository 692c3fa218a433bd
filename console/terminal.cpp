#include "console/terminal.hpp"

#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstring>
#include <ctime>

#include "console/quit_flag.hpp"

namespace console {

namespace {

// Set by signal handlers, read by the waiting read. Handlers do nothing else that is unsafe.
volatile std::sig_atomic_t resized = 0;
volatile std::sig_atomic_t resumed = 0;

// What the emergency paths (fatal signals, Ctrl-Z) need to put the terminal back.
int restore_fd = -1;
int termios_fd = -1;
termios saved_termios;
volatile std::sig_atomic_t terminal_raw = 0;

// Colours off, bracketed paste off, cursor shown, cursor below the 25 rows.
constexpr char kRestore[] = "\x1b[0m\x1b[?2004l\x1b[?25h\x1b[25;1H\r\n";

void emergency_restore() {
  if (restore_fd >= 0) {
    ssize_t ignored = ::write(restore_fd, kRestore, sizeof kRestore - 1);
    (void)ignored;
  }
  if (terminal_raw != 0 && termios_fd >= 0) tcsetattr(termios_fd, TCSANOW, &saved_termios);
}

void on_quit(int sig) { request_quit(sig); }
void on_winch(int) { resized = 1; }
void on_cont(int) { resumed = 1; }

void on_fatal(int sig) {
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

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a terminal that went away: nothing more can be shown
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

bool utf8_locale() {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr &&
         (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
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

Terminal::Terminal(int in_fd, int out_fd)
    : in_fd_(in_fd),
      out_fd_(out_fd),
      in_tty_(isatty(in_fd) != 0),
      out_tty_(isatty(out_fd) != 0),
      view_(out_tty_ && utf8_locale()) {
  reset_quit();
  resized = 0;
  resumed = 0;
  handle(SIGINT, on_quit);
  handle(SIGTERM, on_quit);
  handle(SIGHUP, on_quit);
  handle(SIGQUIT, on_quit);
  std::signal(SIGPIPE, SIG_IGN);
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
    handle(SIGSEGV, on_fatal);
    handle(SIGBUS, on_fatal);
    handle(SIGABRT, on_fatal);
    handle(SIGFPE, on_fatal);
    handle(SIGILL, on_fatal);
  }
  enter_raw();
}

Terminal::~Terminal() { restore(); }

void Terminal::enter_raw() {
  if (raw_) {
    termios raw = saved_;
    // Keys arrive one by one, unechoed and untranslated (Enter stays CR); ISIG stays on so
    // Ctrl-C and Ctrl-Z reach the program as signals.
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(in_fd_, TCSANOW, &raw);
    terminal_raw = 1;
  }
  if (out_tty_) {
    // Bracketed paste on, colours reset, the whole terminal cleared.
    send(std::string(in_tty_ ? "\x1b[?2004h" : "") + "\x1b[0m\x1b[H\x1b[2J");
    view_.forget();
    notice_shown_ = false;
    check_size();
  }
}

std::string Terminal::modes_off() const {
  return std::string("\x1b[0m") + (in_tty_ ? "\x1b[?2004l" : "") + "\x1b[?25h";
}

void Terminal::restore() {
  if (out_tty_ && restore_fd >= 0) send(modes_off());
  if (raw_ && terminal_raw != 0) {
    tcsetattr(in_fd_, TCSANOW, &saved_);
    terminal_raw = 0;
  }
  restore_fd = -1;
}

void Terminal::send(const std::string& bytes) const {
  write_all(out_fd_, bytes.data(), bytes.size());
}

void Terminal::check_size() {
  winsize size{};
  int columns = kColumns, rows = kRows;
  if (ioctl(out_fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    columns = size.ws_col;
    rows = size.ws_row;
  }
  if (columns != columns_ || rows != rows_) {
    // Any change of size: start again from a clear terminal.
    send("\x1b[0m\x1b[H\x1b[2J");
    view_.forget();
    notice_shown_ = false;
  }
  columns_ = columns;
  rows_ = rows;
  too_small_ = columns_ < kColumns || rows_ < kRows;
  if (too_small_ && in_tty_) length_ = next_ = 0;
}

void Terminal::refresh(const Screen& screen) {
  if (!out_tty_) return;
  if (too_small_) {
    if (notice_shown_) return;
    std::string notice = "The screen needs a terminal of " + std::to_string(kColumns) + "x" +
                         std::to_string(kRows) + "; this one is " + std::to_string(columns_) + "x" +
                         std::to_string(rows_) + ".";
    if (static_cast<int>(notice.size()) > columns_)
      notice.resize(static_cast<std::size_t>(columns_));
    send("\x1b[0m\x1b[H\x1b[2J" + notice);
    notice_shown_ = true;
    return;
  }
  std::string bytes = view_.update(screen);
  if (!bytes.empty()) send(bytes);
}

int Terminal::read_byte(int wait_ms, const Screen& screen) {
  for (;;) {
    if (quit_requested()) return kEnd;
    if (resumed != 0) {
      resumed = 0;
      enter_raw();
    }
    if (resized != 0) {
      resized = 0;
      if (out_tty_) check_size();
    }
    if (next_ < length_) return buffer_[next_++];
    refresh(screen);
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
    // Keys typed while the screen cannot be shown are dropped; keys from a pipe never are.
    if (too_small_ && in_tty_) continue;
    length_ = static_cast<int>(n);
    next_ = 0;
  }
}

void Terminal::pause(int ms, const Screen& screen) {
  refresh(screen);
  timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR && !quit_requested()) {
  }
}

void Terminal::finish(const Screen& screen) {
  if (out_tty_) {
    refresh(screen);
    // The last screen stays; the shell prompt starts on the line below the 25 rows.
    send(modes_off() + "\x1b[" + std::to_string(too_small_ ? rows_ : kRows) + ";1H\r\n");
    restore_fd = -1;
  } else {
    send(screen_text(screen));
  }
  restore();
}

}  // namespace console
