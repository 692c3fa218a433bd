/*
 * Holds two flags that a signal handler sets and ordinary code polls.
 */
#include "base/quit_flag.hpp"

#include <csignal>

namespace base {

namespace {
volatile std::sig_atomic_t first_signal = 0;
volatile std::sig_atomic_t hangup = 0;
}  // namespace

void request_quit(int sig) {
  // A later signal does not replace the first: SIGINT, then SIGHUP, keeps SIGINT but sets hangup.
  if (first_signal == 0) first_signal = sig;
  if (sig == SIGHUP) hangup = 1;
}

bool quit_requested() { return first_signal != 0; }

int quit_signal() { return first_signal; }

bool hung_up() { return hangup != 0; }

void reset_quit() {
  first_signal = 0;
  hangup = 0;
}

}  // namespace base
