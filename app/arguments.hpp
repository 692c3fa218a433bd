#pragma once

// The command line. The counter takes no arguments for its work: `--help` and `--version` only
// tell about it, and anything else stops it before it takes a lock, touches a file or the
// terminal.

#include <string>

namespace app {

struct Arguments {
  enum class Then {
    Run,     // no arguments: the counter starts
    Print,   // `text` to standard output, then `status`
    Refuse,  // `text` to standard error, then `status`
  };
  Then then = Then::Run;
  std::string text;
  int status = 0;
};

Arguments read_arguments(int argc, const char* const* argv);

// The text of `railway --help`.
std::string usage();

}  // namespace app
