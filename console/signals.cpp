#include "console/signals.hpp"

#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "base/quit_flag.hpp"

namespace console {

namespace {

// Set by handlers, read by the terminal's waiting read. Handlers do nothing else that is unsafe.
volatile std::sig_atomic_t resized = 0;
volatile std::sig_atomic_t resumed = 0;

// What the emergency paths (crash signals, Ctrl-Z) need to put the terminal back.
int restore_to = -1;
int termios_fd = -1;
termios saved_termios;
volatile std::sig_atomic_t terminal_raw = 0;
char restore_bytes[128];
std::size_t restore_length = 0;
volatile std::sig_atomic_t asked_rows = 0, asked_columns = 0;
char size_back_bytes[32];
std::size_t size_back_length = 0;
// The stop put the terminal back, and the run has not taken it again.
volatile std::sig_atomic_t given_back = 0;

void copy_into(char* to, std::size_t room, std::size_t& length, const std::string& bytes) {
  length = std::min(bytes.size(), room);
  std::memcpy(to, bytes.data(), length);
}

// The window still has the size the start asked for: only then is it asked back, as the user
// may have resized it since.
bool still_as_asked(int fd) {
  winsize size{};
  return asked_rows != 0 && ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row == asked_rows &&
         size.ws_col == asked_columns;
}

void emergency_restore() {
  if (given_back != 0) return;  // put back at the stop, and not taken since
  int fd = termios_fd >= 0 ? termios_fd : restore_to;
  if (!in_foreground(fd)) return;  // the terminal belongs to the shell, as it left it
  if (restore_to >= 0) {
    ssize_t ignored = ::write(restore_to, restore_bytes, restore_length);
    if (still_as_asked(restore_to)) {
      ignored = ::write(restore_to, size_back_bytes, size_back_length);
    }
    (void)ignored;
  }
  if (terminal_raw != 0 && termios_fd >= 0) {
    terminal_raw = 0;
    tcsetattr(termios_fd, TCSANOW, &saved_termios);
  }
}

void on_quit(int sig) { base::request_quit(sig); }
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
  given_back = 1;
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

}  // namespace

namespace signals {

void catch_ending() {
  std::signal(SIGPIPE, SIG_IGN);
  for (int sig = 1; sig <= SIGRTMAX; ++sig) {
    struct sigaction was {};
    if (left_alone(sig) || is_crash(sig) || sigaction(sig, nullptr, &was) != 0) continue;
    if (was.sa_handler != SIG_IGN) handle(sig, on_quit);
  }
}

void catch_terminal(bool in_tty, bool out_tty) {
  if (in_tty) {
    handle(SIGTSTP, on_stop);
    handle(SIGCONT, on_cont);
    // Ignored at the start (`trap '' INT`, a start in the background made the foreground), it
    // would leave the operator no way out of the size notice, which says Ctrl-C quits.
    handle(SIGINT, on_quit);
  }
  if (out_tty) handle(SIGWINCH, on_winch);
  if (in_tty || out_tty) {
    for (int sig = 1; sig <= SIGRTMAX; ++sig) {
      if (is_crash(sig)) handle(sig, on_crash);
    }
  }
}

void prepare_restore(int out_fd, const std::string& bytes) {
  copy_into(restore_bytes, sizeof restore_bytes, restore_length, bytes);
  restore_to = out_fd;
}

int restore_fd() { return restore_to; }

void prepare_size_back(int rows, int columns, const std::string& bytes) {
  copy_into(size_back_bytes, sizeof size_back_bytes, size_back_length, bytes);
  asked_rows = rows;
  asked_columns = columns;
}

std::string size_back(int out_fd) {
  return still_as_asked(out_fd) ? std::string(size_back_bytes, size_back_length) : "";
}

void prepare_modes(int fd, const termios& saved) {
  saved_termios = saved;
  termios_fd = fd;
}

void set_raw(bool is_raw) { terminal_raw = is_raw ? 1 : 0; }
bool raw() { return terminal_raw != 0; }

bool put_back() { return given_back != 0; }
void taken() { given_back = 0; }

bool take_resized() {
  bool was = resized != 0;
  resized = 0;
  return was;
}

bool take_resumed() {
  bool was = resumed != 0;
  resumed = 0;
  return was;
}

void mark_resumed() { resumed = 1; }

Held::Held() {
  sigset_t held;
  sigfillset(&held);
  for (int sig = 1; sig <= SIGRTMAX; ++sig) {
    if (is_crash(sig)) sigdelset(&held, sig);
  }
  sigprocmask(SIG_BLOCK, &held, &open_);
}

Held::~Held() { sigprocmask(SIG_SETMASK, &open_, nullptr); }

bool Held::flagged() const { return base::quit_requested() || resized != 0 || resumed != 0; }

void reset() {
  base::reset_quit();
  resized = 0;
  resumed = 0;
  asked_rows = 0;
  asked_columns = 0;
  given_back = 0;
}

}  // namespace signals

bool in_foreground(int fd) {
  if (fd < 0) return true;
  pid_t group = tcgetpgrp(fd);
  return group < 0 || group == getpgrp();
}

void survive_file_size_limit() { std::signal(SIGXFSZ, SIG_IGN); }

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

}  // namespace console
