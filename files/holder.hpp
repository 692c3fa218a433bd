#pragma once

// Who holds a lock: Linux lists every lock in /proc/locks by device and inode with the process
// that holds it; /proc/PID/status and /proc/PID/comm give its user and its command.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace files {

struct Holder {
  pid_t pid = 0;  // 0 when no holder could be found (another PID namespace, hidepid, ...)
  std::string command;
  std::string user;
  bool counter = false;  // its command is this program's own
};

// A process other than this one whose lock on the file `info` describes stands in the way of a
// flock(2) lock, exclusive or shared as `exclusive` says: another flock lock, and for a shared
// one only an exclusive one (POSIX locks never conflict with flock locks on Linux). pid 0 when
// no such process can be seen (it runs in another PID namespace, /proc hides it).
Holder holder_of(const struct stat& info, bool exclusive);

}  // namespace files
