#pragma once

// The run's signals, a room of its own. A signal that would end the run only raises the quit
// flag (base/quit_flag.hpp), so the run ends at its next wait with its files whole and the
// terminal restored, and then by that signal. A crash or Ctrl-Z puts the terminal back first,
// from bytes and modes made ready here beforehand, since a handler may do no more than write
// them; a continued run and a resized window are told to the terminal's next read.

#include <signal.h>
#include <termios.h>

#include <string>

namespace console {

namespace signals {

// Every signal whose default ends the process raises the quit flag instead; one the run was
// started with ignored (SIGHUP under nohup, SIGINT in the background) stays ignored.
void catch_ending();
// The handlers of a run on a terminal: Ctrl-Z and continue, and Ctrl-C whatever the run was
// started with, since the terminal's screen says it quits (with `in_tty`); a resize (with
// `out_tty`), and crashes.
void catch_terminal(bool in_tty, bool out_tty);

// What a crash or Ctrl-Z writes to `out_fd`; -1 for nothing (the terminal is put back already).
void prepare_restore(int out_fd, const std::string& bytes);
int restore_fd();
// The size the window was asked to grow to, and the bytes that ask for the size it had: sent
// with the restore, and by size_back(), while the window still has the size asked for.
void prepare_size_back(int rows, int columns, const std::string& bytes);
std::string size_back(int out_fd);
// The modes of the terminal `fd` to put back while it is raw.
void prepare_modes(int fd, const termios& saved);
void set_raw(bool raw);
bool raw();
// True from a stop (Ctrl-Z, which put the terminal back) until the run takes the terminal again
// (taken()): meanwhile an end, a crash included, sends the terminal nothing more.
bool put_back();
void taken();

// True once after each resize and each continue (or stop and `fg`).
bool take_resized();
bool take_resumed();
// The run was continued in the background and has the terminal again.
void mark_resumed();
// A fresh run: no signal seen, nothing prepared.
void reset();

// Holds back the signals the run catches (all but the crashes) while it lasts, so that the
// flags they set can be looked at before a wait that lets them in again (ppoll with open()):
// a signal that comes after the look then ends the wait rather than going unseen until a key.
class Held {
 public:
  Held();
  ~Held();
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  // The mask the run had: the one to wait with.
  const sigset_t& open() const { return open_; }
  // A signal has asked for something since the flags were last taken: a quit, a resize or a
  // continue.
  bool flagged() const;

 private:
  sigset_t open_;
};

}  // namespace signals

// True while this process's group is the terminal's foreground group (or the terminal cannot
// tell): only then may it draw or change the terminal's modes.
bool in_foreground(int fd);

// A write beyond a file-size limit fails as a full disk does, instead of ending the run.
void survive_file_size_limit();

// Ends the process by `sig` with its default action, as if the program had never caught it; for
// SIGQUIT and SIGXCPU (sent by a user, not a crash) without a core file.
[[noreturn]] void end_by_signal(int sig);

}  // namespace console
