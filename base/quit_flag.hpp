#pragma once

// The one fact a signal hands to the rest of the program: a signal that ends the run has
// arrived. Signal handlers set it; the waiting reads and the file code look at it, so that no
// wait and no long copy outlives the signal. Nothing else lives here, so the file code can use
// it without the console.
namespace base {

// Called from a signal handler: async-signal-safe.
void request_quit(int sig);
// True once a signal that ends the run has arrived.
bool quit_requested();
// The first such signal, 0 when none came.
int quit_signal();
// True when a hang-up has arrived at any time of the run.
bool hung_up();
// A fresh run (a test may start several in one process).
void reset_quit();

}  // namespace base
