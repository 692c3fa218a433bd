/*
 * Keeps two O_PATH descriptors for the process, one of the working folder and one of "/", as
 * starting points for resolving names; a getter whose open fails returns -1.
 */
#include "files/folders.hpp"

#include <fcntl.h>

#include "files/descriptor.hpp"

namespace files {

namespace {

Descriptor working, root;

Status open_one(Descriptor& into, const char* name) {
  int fd = sys::system().open(AT_FDCWD, name, O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return Status::from_errno();
  into.reset(fd);
  return {};
}

}  // namespace

Status open_folders(const char* folder) {
  // Both go first, so a failed open leaves no earlier folder in use.
  close_folders();
  Status status = open_one(working, folder);
  if (status.ok()) status = open_one(root, "/");
  return status;
}

int working_folder() {
  if (!working.valid()) open_one(working, ".");
  return working.get();
}

int root_folder() {
  if (!root.valid()) open_one(root, "/");
  return root.get();
}

void close_folders() {
  working.reset();
  root.reset();
}

}  // namespace files
