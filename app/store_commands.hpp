#pragma once

// The commands of a shared store, run instead of the counter: railway --init-store, --import
// FOLDER... and --export FOLDER. None of them touches the terminal or the folder it is started
// in.

#include <string>

#include "app/arguments.hpp"

namespace app {

struct Done {
  int status = 0;
  std::string out;  // for standard output
  std::string err;  // for standard error
};

Done run_store_command(const Arguments& asked);

}  // namespace app
