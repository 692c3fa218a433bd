#pragma once

// The command line. The counter takes no arguments for its work: `--help` and `--version` only
// tell about it; `--init-store`, `--import` and `--export` do the work of a shared store
// instead of starting the counter, and `--status` tells what a store holds; anything else stops
// it before it takes a lock, touches a file or the terminal.

#include <string>
#include <vector>

namespace app {

struct Arguments {
  enum class Then {
    Run,        // no arguments: the counter starts
    Print,      // `text` to standard output, then `status`
    Refuse,     // `text` to standard error, then `status`
    InitStore,  // --init-store: the tables of the shared store made or brought up to date
    Import,     // --import FOLDER...: `folders` copied into an empty shared store
    Export,     // --export FOLDER: the shared store written into `folders[0]`
    Status,     // --status: what the store (or the folder's files) holds now
  };
  Then then = Then::Run;
  std::string text;
  int status = 0;
  std::vector<std::string> folders;
};

Arguments read_arguments(int argc, const char* const* argv);

// The text of `railway --help`.
std::string usage();

}  // namespace app
