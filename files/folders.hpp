#pragma once

// The folder the counter was started in, and "/", each opened once: every name of the file code
// is resolved from one of these descriptors, never from a path built of the folder's name, so a
// folder renamed or swapped away while the counter runs changes nothing of what it uses.

#include "files/status.hpp"

namespace files {

// Opens the working folder and "/" (O_PATH), at the start of a run. `folder`: the folder to work
// in, "." unless another is named (an import or an export of the shared store).
Status open_folders(const char* folder = ".");
// The descriptors; opened on first use when open_folders() was not called.
int working_folder();
int root_folder();
// Lets go of both (files/lock.hpp lets go of the locks too: leave_folders).
void close_folders();

}  // namespace files
