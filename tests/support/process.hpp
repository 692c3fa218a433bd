#pragma once

#include <termios.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// Running the real program from tests: through a pipe, or in a tmux terminal.
namespace testing_support {

// The release binary under test.
std::string program();

// The binary run with its clock starting at `date` (libfaketime), as a shell command and as
// the arguments of a Child.
std::string program_at(const std::string& date = "2024-03-05 12:00:00");
std::vector<std::string> program_argv(const std::string& date = "2024-03-05 12:00:00");

// The same for a run as kNobody: the binary copied where that user can reach it, since the
// build may lie in a folder only its owner may enter.
std::string program_at_as_nobody(const std::string& date = "2024-03-05 12:00:00");

// Quotes `text` for a POSIX shell.
std::string quoted(const std::string& text);

struct Finished {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  int signal = 0;   // the signal that ended it (WTERMSIG), 0 when it exited
  bool timed_out = false;
  std::string out;
  std::string err;
};

// The user and group an unprivileged run drops to (nobody, nogroup).
inline constexpr int kNobody = 65534;

// Runs `command` in a shell in the current directory with `input` on its standard input; with
// `unprivileged`, as uid and gid kNobody without supplementary groups (tests run as root,
// where every file is writable). A run still going after `limit_seconds` is killed and reported
// with `timed_out`.
Finished run_shell(const std::string& command, const std::string& input, int limit_seconds = 20,
                   bool unprivileged = false);

// The program (or any command) started directly, its input and output on pipes.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  void write(const std::string& bytes);
  void close_input();
  void signal(int sig);
  int pid() const { return pid_; }
  // Closes the input and collects the output until the child ends.
  Finished wait(int limit_seconds = 20);

 private:
  int pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  bool waited_ = false;
};

// The program (or any command) on a pseudo-terminal of its own, as in a terminal window: it
// leads a new session whose controlling terminal the pty is, so Ctrl-C typed there reaches it as
// a signal. With `input_closed`, standard input is /dev/null instead of the terminal.
class PtyChild {
 public:
  explicit PtyChild(const std::vector<std::string>& argv, bool input_closed = false,
                    int columns = 80, int rows = 25);
  ~PtyChild();
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;
  void type(const std::string& bytes);
  void signal(int sig);
  // The window made `columns` by `rows`, as a terminal does when it is resized or obeys a
  // request for a size.
  void resize(int columns, int rows);
  // Everything the terminal has received so far.
  std::string output();
  // Waits until the output so far holds `text`.
  bool shows(const std::string& text);
  // The terminal's modes as the program left them.
  termios modes() const;
  // Waits for the program to end; the signal that ended it is in `signal`.
  Finished wait(int limit_seconds = 20);

 private:
  int pid_ = -1;
  int master_ = -1, slave_ = -1;
  bool waited_ = false;
  std::string out_;
};

// The program as a job of a shell with job control, on a pseudo-terminal of its own: a helper
// process leads the terminal's session as a shell would, runs the program in a process group of
// its own and hands the terminal to it (unless started in the background), and on the test's
// word stops, continues and signals it as a shell's `fg`, `bg` and `kill %1` do.
class Job {
 public:
  explicit Job(const std::vector<std::string>& argv, bool in_background = false, int columns = 80,
               int rows = 25);
  ~Job();
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  void type(const std::string& bytes);
  // Ctrl-Z at the terminal; waits until the job has stopped and the shell has the terminal back.
  bool suspend();
  // As `kill -SIG %1`: the signal, then SIGCONT, the terminal staying with the shell (bash's way
  // with SIGTERM and SIGHUP).
  void kill(int sig);
  // As bash's `kill -INT %1` and the rest: the signal alone, which a stopped job takes when it
  // is continued.
  void signal(int sig);
  // As `bg`: continued, the terminal staying with the shell.
  void background();
  // As `fg`: the terminal handed to the job, and the job continued.
  void foreground();
  // The window made `columns` by `rows` (see PtyChild::resize).
  void resize(int columns, int rows);
  // True when the job is stopped within `limit` (it stops itself, or is stopped).
  bool stops(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Everything the terminal has received so far.
  std::string output();
  bool shows(const std::string& text, std::size_t from = 0);
  termios modes() const;
  // Waits for the job to end.
  Finished wait(int limit_seconds = 20);

 private:
  int ask(char command, int argument = 0);
  int master_ = -1, slave_ = -1;
  int to_shell_ = -1, from_shell_ = -1;
  int shell_ = -1;
  bool waited_ = false;
  std::string out_;
};

// The screen a piped run left, one line a row.
std::vector<std::string> screen_lines(const std::string& out);
// True when a line of that screen begins with `text`.
bool screen_shows(const std::string& out, const std::string& text);

// Waits up to `limit` for `done`, looking every 20 ms.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

// A shell command for a Tmux: `command` run in `dir`, after which the shell records its exit
// status in status.txt and the terminal's modes in stty.txt, and stays, so that the last screen
// can be read. The shell traps Ctrl-C to live on when the program dies of it (the program gets
// the default handling back at exec).
std::string recorded_run(const std::string& dir, const std::string& command);

// A detached tmux session of its own server, running `command` in a real terminal.
class Tmux {
 public:
  Tmux(const std::string& command, int columns = 80, int rows = 25);
  ~Tmux();
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  // Types text literally, key by key.
  void type(const std::string& text);
  // Sends named keys ("Enter", "Escape", "Up", "C-c", "BSpace").
  void press(const std::string& keys);
  void resize(int columns, int rows);
  // Pastes `text` as a terminal does when the program asked for bracketed paste.
  void paste(const std::string& text);
  // Lines that have left the top of the pane into its scrollback.
  int history_size();
  // The process id of the program running in the pane's shell.
  int child_pid();
  // The screen, as plain text or with colour codes.
  std::string screen(bool colours = false);
  std::vector<std::string> rows();
  // Waits until the screen holds `text`.
  bool shows(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  std::string tmux(const std::string& arguments);
  std::string socket_;
};

}  // namespace testing_support
