/*
 * Runs programs for the tests and gathers what they print and how they end. A command goes through
 * /bin/sh with pipes, or a program is started directly and driven by hand over pipes, on a
 * pseudo-terminal, as a job under a small helper shell, or inside a tmux server. In the classes
 * that fork, wait() collects the ended process and sets waited_, and the destructor calls it when
 * the test has not. Terminal output gathers in out_ from the start, so a search sees text that has
 * already been read. Checks on a running program go through eventually(), which asks again until a
 * time limit.
 */
#include "tests/support/process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testing_support {

std::string program() { return RAILWAY_BINARY; }

std::string faketime_library() {
  // The library itself rather than the faketime command, which runs the program as a child
  // of its own: a signal sent to that pid would never reach the program.
  std::vector<std::string> candidates = {"/usr/lib/faketime/libfaketime.so.1",
                                         "/usr/local/lib/faketime/libfaketime.so.1"};
  // With an error code, a missing /usr/lib gives an empty loop instead of an exception.
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib", ignored)) {
    // Covers the folders named after an architecture, as in
    // /usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1.
    candidates.push_back((entry.path() / "faketime" / "libfaketime.so.1").string());
  }
  for (const std::string& candidate : candidates) {
    if (std::filesystem::exists(candidate)) return candidate;
  }
  throw std::runtime_error("libfaketime is not installed");
}

// env sets the variables and then execs the program in its own process, so the pid the test holds
// is the program's. The "@" makes libfaketime start the clock at `date` and let it run on, where a
// bare date would freeze it.
std::vector<std::string> program_argv(const std::string& date) {
  return {"env", "LD_PRELOAD=" + faketime_library(), "FAKETIME=@" + date, program()};
}

// The same command as one line for a shell. Each word is quoted, so a space in the date, as in
// '2024-01-01 10:00:00', does not split it.
std::string program_at(const std::string& date) {
  std::string command;
  for (const std::string& arg : program_argv(date))
    command += (command.empty() ? "" : " ") + quoted(arg);
  return command;
}

// For an unprivileged run: the built program may lie in a folder that other users cannot enter, so
// a copy with a path open to them stands in for it. The copy is made on the first call and shared
// by later ones, whatever their date.
std::string program_at_as_nobody(const std::string& date) {
  static const std::string copy = [] {
    std::string folder = "/tmp/railway-binary-" + std::to_string(getpid());
    std::filesystem::create_directories(folder);
    // Set explicitly, since the umask may have taken the read and search rights from the new
    // folder.
    std::filesystem::permissions(
        folder, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                    std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                    std::filesystem::perms::others_exec);
    std::string binary = folder + "/railway";
    std::filesystem::copy_file(program(), binary,
                               std::filesystem::copy_options::overwrite_existing);
    // atexit takes a plain function, which can capture nothing, so the path is built again from
    // the pid. A forked child that got here would name a folder of its own pid and leave this one
    // alone.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all("/tmp/railway-binary-" + std::to_string(getpid()), ignored);
    });
    return binary;
  }();
  std::string command;
  for (const std::string& arg : program_argv(date)) {
    // Only the word that is the program's path is swapped; env, the library and the date stay.
    command += (command.empty() ? "" : " ") + quoted(arg == program() ? copy : arg);
  }
  return command;
}

// Within single quotes the shell treats every character as itself except the quote, which closes
// the string. So a quote is written as close, escaped quote, reopen: it's becomes 'it'\''s'. Empty
// text gives '', still a word of its own.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Feeds the input and reads both outputs in one poll loop, because a command that fills one pipe
// while the test waits on another would never go on. The loop ends when both outputs are at end of
// file, not when the shell exits: a background process that still holds them keeps it going up to
// the limit.
Finished run_shell(const std::string& command, const std::string& input, int limit_seconds,
                   bool unprivileged) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps these ends out of programs that other threads start meanwhile; a stray
  // copy of a write end would hold back the end of file.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    // The copies made by dup2 do not carry the close-on-exec flag, so 0, 1 and 2 stay open in the
    // shell.
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    // The order matters: groups and group id can only be changed while the process is still
    // privileged, so the user id goes last.
    if (unprivileged &&
        (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
      // _exit, not exit: the child must not run the test's atexit functions or flush its copied
      // stdio buffers.
      _exit(126);
    }
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent must drop the child's ends. With out[1] or err[1] still open here, the reads below
  // would never see the end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // A command may end without reading its input. Writing to it must then fail with an error,
  // handled below, rather than kill the test by SIGPIPE. The setting holds for the whole process
  // from here on.
  signal(SIGPIPE, SIG_IGN);
  std::size_t written = 0;
  // Closed at once, so that a command which reads its input sees the end of it.
  if (input.empty()) {
    close(in[1]);
    in[1] = -1;
  }
  Finished result;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    std::vector<pollfd> fds;
    if (out_open) fds.push_back({out[0], POLLIN, 0});
    if (err_open) fds.push_back({err[0], POLLIN, 0});
    // Watched only while input is left; an empty pipe is always writable, so poll would otherwise
    // return at once each time.
    if (in[1] >= 0) fds.push_back({in[1], POLLOUT, 0});
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      result.timed_out = true;
      break;
    }
    poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    for (const pollfd& p : fds) {
      // Any event counts, not just POLLIN: a closed pipe may report only POLLHUP, and the read
      // that follows returns 0 and marks it closed.
      if (p.revents == 0) continue;
      if (p.fd == in[1]) {
        ssize_t n = write(in[1], input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        // Closing tells the command that its input is complete; after a failed write nobody is
        // left to read the rest.
        if (n < 0 || written == input.size()) {
          close(in[1]);
          in[1] = -1;
        }
        continue;
      }
      char buffer[65536];
      ssize_t n = read(p.fd, buffer, sizeof buffer);
      if (n <= 0) {
        (p.fd == out[0] ? out_open : err_open) = false;
      } else {
        (p.fd == out[0] ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  // Still open when the command closed both outputs, or ran out of time, before taking all its
  // input.
  if (in[1] >= 0) close(in[1]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // The shell's convention: an exit code as it is, a signal as 128 plus its number, so a kill by
  // SIGKILL (9) gives 137. `signal` is 0 unless a signal ended the process.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

// Starts the program without a shell, searching PATH for argv[0], and leaves the three pipes open
// for the test. A program that cannot be started shows up as exit status 127, not as an exception.
Child::Child(const std::vector<std::string>& argv) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  std::vector<char*> args;
  // execvp wants writable pointers but does not change the text; the strings in `argv` must
  // outlive the fork, which they do here.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  // Signal 0 sends nothing: the call is there for its other effect, ignoring SIGPIPE before the
  // first write.
  signal(0);
}

Child::~Child() {
  if (!waited_) {
    ::kill(pid_, SIGKILL);
    // Collects the killed process, so no zombie stays, and closes the pipes.
    wait(5);
  }
}

// Writes in a loop, since one write may take only part of the bytes. It gives up quietly when the
// program no longer reads or the input is closed already.
void Child::write(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void Child::close_input() {
  if (in_ >= 0) close(in_);
  // Marks the input closed, so a second call, such as the one in wait(), does not close a
  // descriptor that has since been given to something else.
  in_ = -1;
}

void Child::signal(int sig) {
  ::signal(SIGPIPE, SIG_IGN);
  if (sig != 0) ::kill(pid_, sig);
}

// Closes the input first, so a program that reads to the end of it can finish. What was printed
// before the call is still in the pipes and is read here too. To be called once: it closes both
// outputs and collects the pid.
Finished Child::wait(int limit_seconds) {
  close_input();
  Finished result;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    std::vector<pollfd> fds;
    if (out_open) fds.push_back({out_, POLLIN, 0});
    if (err_open) fds.push_back({err_, POLLIN, 0});
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid_, SIGKILL);
      break;
    }
    poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    for (const pollfd& p : fds) {
      if (p.revents == 0) continue;
      char buffer[65536];
      ssize_t n = read(p.fd, buffer, sizeof buffer);
      if (n <= 0) {
        (p.fd == out_ ? out_open : err_open) = false;
      } else {
        (p.fd == out_ ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  close(out_);
  close(err_);
  int status = 0;
  waitpid(pid_, &status, 0);
  waited_ = true;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

namespace {
// A new pseudo-terminal of `columns` x `rows`; returns the name of its terminal side. `slave` is
// kept open on this side too, so the terminal's modes can still be read once the program is gone.
std::string open_terminal(int columns, int rows, int& master, int& slave) {
  // O_NOCTTY keeps the test itself from getting this as its controlling terminal.
  master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  std::string slave_name = ptsname(master);
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  // The size is set before the program starts, so its first look at the terminal finds it.
  ioctl(master, TIOCSWINSZ, &size);
  slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  return slave_name;
}
}  // namespace

// With `input_closed` the program reads from /dev/null, at its end from the start, while its
// output still goes to the terminal.
PtyChild::PtyChild(const std::vector<std::string>& argv, bool input_closed, int columns, int rows) {
  std::string slave_name = open_terminal(columns, rows, master_, slave_);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    // Only the leader of a session without a terminal can take one. With it as controlling
    // terminal, keys such as Ctrl-C become signals to the program and /dev/tty opens it.
    setsid();
    int tty = open(slave_name.c_str(), O_RDWR);
    ioctl(tty, TIOCSCTTY, 0);
    int in = input_closed ? open("/dev/null", O_RDONLY) : tty;
    dup2(in, 0);
    dup2(tty, 1);
    dup2(tty, 2);
    // Fixed, so that what the program draws does not depend on the environment the tests run in.
    setenv("TERM", "xterm", 1);
    setenv("LANG", "C.UTF-8", 1);
    execvp(args[0], args.data());
    _exit(127);
  }
}

PtyChild::~PtyChild() {
  if (!waited_) {
    ::kill(pid_, SIGKILL);
    wait(5);
  }
  close(master_);
  close(slave_);
}

// Bytes written to the master side arrive as if typed: the terminal's modes decide whether 0x03
// becomes SIGINT or is read as a plain byte.
void PtyChild::type(const std::string& bytes) {
  ssize_t ignored = ::write(master_, bytes.data(), bytes.size());
  (void)ignored;
}

void PtyChild::signal(int sig) { ::kill(pid_, sig); }

namespace {
// When the size differs from the old one, the kernel sends SIGWINCH to the terminal's foreground
// group, so no signal has to be sent here.
void resize_terminal(int master, int columns, int rows) {
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  ioctl(master, TIOCSWINSZ, &size);
}
}  // namespace

void PtyChild::resize(int columns, int rows) { resize_terminal(master_, columns, rows); }

namespace {
// Appends what the terminal `master` holds now to `out`, without waiting.
std::string& read_terminal(int master, std::string& out) {
  // A zero timeout makes poll only ask, so the loop stops as soon as nothing is waiting.
  pollfd p{master, POLLIN, 0};
  while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) {
    char buffer[65536];
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}
}  // namespace

std::string PtyChild::output() { return read_terminal(master_, out_); }

// Searches all output since the start, so text shown earlier and since overwritten on the screen
// still counts.
bool PtyChild::shows(const std::string& text) {
  return eventually([&] { return output().find(text) != std::string::npos; });
}

// The modes belong to the terminal, not to a descriptor, so the side kept open here shows what the
// program set or restored, even after its end.
termios PtyChild::modes() const {
  termios now{};
  tcgetattr(slave_, &now);
  return now;
}

Finished PtyChild::wait(int limit_seconds) {
  Finished result;
  int status = 0;
  // The output is read on while waiting, so that a full terminal never holds the program up.
  bool ended = eventually(
      [&] {
        output();
        // WNOHANG returns 0 while the program runs. Once it returns the pid, the process is
        // collected and `status` set; eventually() stops right there, so it is not asked for
        // again.
        return waitpid(pid_, &status, WNOHANG) == pid_;
      },
      std::chrono::seconds(limit_seconds));
  if (!ended) {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    result.timed_out = true;
  }
  waited_ = true;
  // One more read for what was printed between the last look and the end.
  result.out = output();
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

namespace {

// The helper that plays the shell: it reads one-byte commands with an int each and answers each
// with an int. It never returns into the test.
[[noreturn]] void play_shell(const std::string& slave_name, const std::vector<std::string>& argv,
                             bool in_background, int commands, int answers) {
  setsid();
  int tty = open(slave_name.c_str(), O_RDWR);
  ioctl(tty, TIOCSCTTY, 0);
  // As a shell: the terminal can be taken back while a job has it.
  signal(SIGTTOU, SIG_IGN);
  signal(SIGTTIN, SIG_IGN);
  signal(SIGTSTP, SIG_IGN);
  // The helper stays the session leader and the job gets a process group of its own, so the job
  // can be stopped and moved between background and foreground as under a real shell.
  pid_t job = fork();
  if (job == 0) {
    setpgid(0, 0);
    // Before SIGTTOU is let back in: a job that takes the terminal before the shell has given it
    // would be stopped by it, never to start.
    if (!in_background) tcsetpgrp(tty, getpid());
    // Ignored signals stay ignored across exec, so without these resets the job could not be
    // stopped from the terminal.
    signal(SIGTTOU, SIG_DFL);
    signal(SIGTTIN, SIG_DFL);
    signal(SIGTSTP, SIG_DFL);
    dup2(tty, 0);
    dup2(tty, 1);
    dup2(tty, 2);
    // The helper's pipes were made without close-on-exec, so the job must drop them itself.
    close(commands);
    close(answers);
    setenv("TERM", "xterm", 1);
    setenv("LANG", "C.UTF-8", 1);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  // Done on both sides of the fork: whichever runs first, the group exists before it is given the
  // terminal or a signal.
  setpgid(job, job);
  if (!in_background) tcsetpgrp(tty, job);
  auto answer = [answers](int value) {
    ssize_t ignored = write(answers, &value, sizeof value);
    (void)ignored;
  };
  for (;;) {
    char command = 0;
    int argument = 0;
    // End of file means the test closed its side: the whole job is killed and the helper ends.
    if (read(commands, &command, 1) != 1 || read(commands, &argument, sizeof argument) <= 0) {
      kill(-job, SIGKILL);
      _exit(0);
    }
    int status = 0;
    switch (command) {
      case 'w': {  // wait up to `argument` ms for a stop; take the terminal back
        bool stopped = false;
        // Looks every 10 ms, the first time at once: an argument of 50 gives up to six looks, at
        // 0, 10, 20, 30, 40 and 50 ms. WUNTRACED is what makes waitpid report a stop as well as an
        // end.
        for (int waited = 0; waited <= argument && !stopped; waited += 10) {
          pid_t got = waitpid(job, &status, WUNTRACED | WNOHANG);
          stopped = got == job && WIFSTOPPED(status);
          if (!stopped) usleep(10000);
        }
        if (stopped) tcsetpgrp(tty, getpgrp());
        answer(stopped ? 1 : 0);
        break;
      }
      // SIGCONT follows the signal, since a stopped job does not act on most signals until it goes
      // on. 's' sends the signal alone.
      case 'k':
        kill(-job, argument);
        kill(-job, SIGCONT);
        answer(0);
        break;
      case 's':
        kill(-job, argument);
        answer(0);
        break;
      case 'b':
        kill(-job, SIGCONT);
        answer(0);
        break;
      // The terminal is handed over before the job goes on; woken first, it could touch the
      // terminal from the background and be stopped again.
      case 'f':
        tcsetpgrp(tty, job);
        kill(-job, SIGCONT);
        answer(0);
        break;
      case 'e': {  // wait for the end, up to `argument` ms
        bool ended = false;
        for (int waited = 0; waited <= argument && !ended; waited += 10) {
          pid_t got = waitpid(job, &status, WNOHANG);
          ended = got == job && (WIFEXITED(status) || WIFSIGNALED(status));
          if (!ended) usleep(10000);
        }
        if (!ended) {
          kill(-job, SIGKILL);
          waitpid(job, &status, 0);
          // -1 cannot be an exit status, so it tells the test that the time ran out.
          answer(-1);
        } else {
          answer(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
        break;
      }
      default:
        answer(-1);
    }
  }
}

}  // namespace

Job::Job(const std::vector<std::string>& argv, bool in_background, int columns, int rows) {
  std::string slave_name = open_terminal(columns, rows, master_, slave_);
  int commands[2], answers[2];
  if (pipe(commands) != 0 || pipe(answers) != 0) throw std::runtime_error("pipe");
  shell_ = fork();
  if (shell_ == 0) {
    // Needed for the helper to see end of file: with its own copy of the write end open, its read
    // would never return once the test had closed the other.
    close(commands[1]);
    close(answers[0]);
    play_shell(slave_name, argv, in_background, commands[0], answers[1]);
  }
  close(commands[0]);
  close(answers[1]);
  to_shell_ = commands[1];
  from_shell_ = answers[0];
}

Job::~Job() {
  if (!waited_) wait(5);
  close(to_shell_);
  close(from_shell_);
  // Closing the command pipe above makes the helper leave its loop, so this wait comes to an end.
  waitpid(shell_, nullptr, 0);
  close(master_);
  close(slave_);
}

// Sends one command with its argument and waits for the single answer, so commands and answers
// stay in step. The time limit is kept by the helper, not here; -1 also stands for a helper that
// has gone.
int Job::ask(char command, int argument) {
  ssize_t sent = write(to_shell_, &command, 1);
  sent += write(to_shell_, &argument, sizeof argument);
  int answer = -1;
  // Read the terminal meanwhile, so that a full terminal never holds the job up.
  for (;;) {
    pollfd p{from_shell_, POLLIN, 0};
    output();
    // Waits at most 20 ms for the answer, then goes round to empty the terminal again.
    if (poll(&p, 1, 20) > 0) break;
  }
  if (read(from_shell_, &answer, sizeof answer) != sizeof answer) return -1;
  return sent > 0 ? answer : -1;
}

void Job::type(const std::string& bytes) {
  ssize_t ignored = ::write(master_, bytes.data(), bytes.size());
  (void)ignored;
}

bool Job::suspend() {
  // The byte of Ctrl-Z. The terminal turns it into SIGTSTP if its modes allow; otherwise the
  // program reads it and has to stop by itself.
  type("\x1a");
  return stops();
}

bool Job::stops(std::chrono::milliseconds limit) {
  return ask('w', static_cast<int>(limit.count())) == 1;
}

void Job::kill(int sig) { ask('k', sig); }
void Job::signal(int sig) { ask('s', sig); }
void Job::background() { ask('b'); }
void Job::foreground() { ask('f'); }
void Job::resize(int columns, int rows) { resize_terminal(master_, columns, rows); }

std::string Job::output() { return read_terminal(master_, out_); }

// `from` skips output seen before: pass the length of output() taken before a step to find only
// what the step prints.
bool Job::shows(const std::string& text, std::size_t from) {
  return eventually([&] { return output().find(text, from) != std::string::npos; });
}

termios Job::modes() const {
  termios now{};
  tcgetattr(slave_, &now);
  return now;
}

Finished Job::wait(int limit_seconds) {
  Finished result;
  result.status = ask('e', limit_seconds * 1000);
  result.timed_out = result.status < 0;
  // The helper answers with one number, so the signal is worked out of it: 130 gives 2, SIGINT;
  // 128 and below give 0.
  result.signal = result.status > 128 ? result.status - 128 : 0;
  waited_ = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  result.out = output();
  return result;
}

// Only text ended by a newline makes a line: "a\nb\nc" gives "a" and "b". A carriage return before
// the newline stays in the line.
std::vector<std::string> screen_lines(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(out.substr(start, end - start));
  }
  return lines;
}

// True when a line starts with `text`; comparing the start alone lets a trailing carriage return
// or further text pass.
bool screen_shows(const std::string& out, const std::string& text) {
  for (const std::string& line : screen_lines(out)) {
    if (line.compare(0, text.size(), text) == 0) return true;
  }
  return false;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look after the limit, so a slow machine does not miss a late success, and a limit of
  // 0 still asks once.
  return done();
}

namespace {
// Returns the command's standard output; its exit status is dropped, so a failed command gives
// whatever it printed, often nothing.
std::string capture(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen " + command);
  std::string out;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}
// Together with the pid it gives each tmux server a socket name of its own, within this process
// and beside others.
std::atomic<int> sessions{0};
}  // namespace

// The shell must outlive Ctrl-C to record the result. It traps INT with a command that does
// nothing, because an ignored signal would be ignored in `command` too, while a trap is reset
// there. $? is saved before stty replaces it, and the sleep keeps the session and its last screen
// for the test to read.
std::string recorded_run(const std::string& dir, const std::string& command) {
  return "cd " + quoted(dir) + " && trap : INT; " + command +
         "; echo $? > status.txt; stty -a > stty.txt; exec sleep 600";
}

Tmux::Tmux(const std::string& command, int columns, int rows)
    : socket_("railway-test-" + std::to_string(getpid()) + "-" + std::to_string(sessions++)) {
  // /dev/null as configuration keeps the user's settings out. The command is quoted once more
  // because it passes through the shell that popen starts before tmux gets it.
  tmux("-f /dev/null new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) +
       " -s main " + quoted("LANG=C.UTF-8; export LANG; " + command));
}

// Ends only the server on this object's socket, with the programs in it.
Tmux::~Tmux() { tmux("kill-server"); }

// Errors go to /dev/null, so a failed tmux command looks like an empty answer; the number readers
// below then return 0.
std::string Tmux::tmux(const std::string& arguments) {
  return capture("LANG=C.UTF-8 tmux -u -L " + socket_ + " " + arguments + " 2>/dev/null");
}

void Tmux::type(const std::string& text) {
  // A lone ";" would end the tmux command; escaped, it is the key.
  for (char c : text) tmux("send-keys -t main -l " + quoted(c == ';' ? "\\;" : std::string(1, c)));
}

// Without -l, tmux reads the words as key names, such as Enter or C-c, and several can be given
// with spaces between.
void Tmux::press(const std::string& keys) { tmux("send-keys -t main " + keys); }

void Tmux::resize(int columns, int rows) {
  tmux("resize-window -t main -x " + std::to_string(columns) + " -y " + std::to_string(rows));
}

void Tmux::paste(const std::string& text) {
  // The "--" lets the text begin with a dash without being taken for an option.
  tmux("set-buffer -- " + quoted(text));
  // With -p tmux puts the bracketed paste codes around the text if the program has asked for them,
  // so it can tell a paste from typing.
  tmux("paste-buffer -p -t main");
}

int Tmux::history_size() {
  return std::atoi(tmux("display-message -p -t main '#{history_size}'").c_str());
}

// The pane's own process is the shell, so the program is looked up as its child. atoi takes the
// first pid that pgrep lists, and gives 0 when there is none.
int Tmux::child_pid() {
  std::string shell = tmux("display-message -p -t main '#{pane_pid}'");
  return std::atoi(capture("pgrep -P " + std::to_string(std::atoi(shell.c_str()))).c_str());
}

// Takes the visible screen without the history. -N keeps the spaces at the ends of rows, and -e
// adds the escape codes for colours and attributes, so plain searches should leave `colours` off.
std::string Tmux::screen(bool colours) {
  return tmux(std::string("capture-pane -p -N ") + (colours ? "-e " : "") + "-t main");
}

std::vector<std::string> Tmux::rows() {
  std::vector<std::string> out;
  std::istringstream in(screen());
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// Looks at the screen as it is now, unlike the terminal classes above, which search all output:
// text that has been overwritten or scrolled away is not found.
bool Tmux::shows(const std::string& text, std::chrono::milliseconds limit) {
  return eventually([&] { return screen().find(text) != std::string::npos; }, limit);
}

}  // namespace testing_support
