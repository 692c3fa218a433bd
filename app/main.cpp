#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "app/arguments.hpp"
#include "app/menu.hpp"
#include "app/open.hpp"
#include "app/store_commands.hpp"
#include "base/outside.hpp"
#include "base/quit_flag.hpp"
#include "catalogue/train.hpp"
#include "console/conio.hpp"
#include "console/signals.hpp"
#include "console/terminal.hpp"
#include "store/store.hpp"
#include "system/system.hpp"

namespace {

// A standard descriptor that the caller closed is given /dev/null: otherwise the next file opened
// would take its number, and the last screen or a message would be written into a data file.
// True when standard output was closed.
bool fill_standard_descriptors() {
  bool out_closed = sys::system().descriptor_flags(STDOUT_FILENO) < 0;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (sys::system().descriptor_flags(fd) < 0 &&
        sys::system().open(AT_FDCWD, "/dev/null", O_RDWR, 0) != fd)
      std::abort();
  }
  return out_closed;
}

// Writes all of `text`: 0, or the errno of the write that failed.
int write_out(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = sys::system().write_out(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// Output that could not be written is a failure, as GNU programs report it.
int write_error(int error) {
  std::cerr << "railway: write error: " << base::error_text(error) << '\n';
  return 1;
}

// Why the counter cannot start here, said before the terminal is touched; empty when it can.
// Every refusal comes before a file is opened but the folder, in this order: the terminal, the
// folder, its lock and the store, the catalogue.
std::string refusal_to_start(store::Opened& opened) {
  if (std::string unfit = console::unfit_terminal(STDOUT_FILENO); !unfit.empty()) {
    return "this terminal (" + unfit + ") cannot show the screen";
  }
  opened = store::open_store();
  if (opened.store == nullptr) return opened.refusal;
  // Seeded before the terminal is touched, so that a catalogue that cannot be read or made stops
  // the start with the terminal as it was.
  store::UsingStore use(*opened.store);
  try {
    app::seed_catalogue();
  } catch (const CatalogueUnusable& error) {
    return error.what();
  }
  return "";
}

// The run on the terminal (or the pipe) to its end; the exit status.
int run_counter(bool out_closed) {
  try {
    console::Terminal terminal(STDIN_FILENO, STDOUT_FILENO);
    console::Console counter(terminal);
    console::OnScreen use(counter);
    try {
      app::run_menu();
    } catch (const console::EndOfInput&) {
      // End of input ends the run as quitting does.
    }
    int failed = terminal.finish(counter.screen());
    if (out_closed) failed = EBADF;
    if (failed != 0) return write_error(failed);
  } catch (const std::exception& error) {
    // The terminal has been restored by now: the objects of the try block are gone.
    std::cerr << "railway: " << error.what() << '\n';
    return 1;
  }
  // A run ended by a signal ends by it, so that a shell can tell an interrupt from a quit. A
  // closing terminal may make the read fail before its hang-up arrives: the hang-up still counts.
  if (base::hung_up()) console::end_by_signal(SIGHUP);
  if (base::quit_requested()) console::end_by_signal(base::quit_signal());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool out_closed = fill_standard_descriptors();
  // Before anything else: an argument never starts the counter where it was not meant to run.
  app::Arguments asked = app::read_arguments(argc, argv);
  if (asked.then == app::Arguments::Then::Refuse) {
    std::cerr << asked.text;
    return asked.status;
  }
  if (asked.then == app::Arguments::Then::Print) {
    int failed = out_closed ? EBADF : write_out(STDOUT_FILENO, asked.text);
    return failed != 0 ? write_error(failed) : asked.status;
  }
  if (asked.then != app::Arguments::Then::Run) {
    // Ctrl-C ends an import or an export at its next step, which undoes what it did.
    console::signals::catch_ending();
    app::Done done = app::run_store_command(asked);
    std::cerr << done.err;
    int failed = done.out.empty() ? 0 : out_closed ? EBADF : write_out(STDOUT_FILENO, done.out);
    if (base::quit_requested()) console::end_by_signal(base::quit_signal());
    return failed != 0 ? write_error(failed) : done.status;
  }
  // Before the catalogue is seeded: a write past a file-size limit fails as a full disk does.
  console::survive_file_size_limit();
  store::Opened opened;
  if (std::string refused = refusal_to_start(opened); !refused.empty()) {
    std::cerr << "railway: " << refused << '\n';
    return 1;
  }
  if (!opened.notice.empty()) std::cerr << "railway: " << opened.notice << '\n';
  store::UsingStore use(*opened.store);
  return run_counter(out_closed);
}
