#pragma once

// Who holds a lock: Linux lists every lock in /proc/locks by device and inode with the process
// that holds it; /proc/PID/status and /proc/PID/comm give its user and its command.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace records {

struct Holder {
  pid_t pid = 0;  // 0 when no holder could be found (another PID namespace, hidepid, ...)
  std::string command;
  std::string user;
  bool counter = false;  // its command is this program's own
};

// The first process other than this one that holds a lock on the file `info` describes.
Holder holder_of(const struct stat& info);

}  // namespace records
