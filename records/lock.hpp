#pragma once

// Locks between counters: one counter per folder for the whole run, and for each operation a
// lock on each file it uses and on each folder it writes in. All are flock(2) locks: the kernel
// lets go of them however the process ends, so nothing stale is ever left behind, and they do
// not reach across a network file system.

#include <sys/types.h>

#include <initializer_list>
#include <string>

#include "records/status.hpp"

namespace records {

enum class FolderLock {
  Taken,  // this process holds every folder lock it could take
  Held,   // another process holds one: another counter is running on these files
};

// Takes an exclusive lock on the working folder and on the folder of the final target of each
// of `files` that is a symbolic link, and keeps it for the rest of the process. Never waits. A
// folder that cannot be locked for any other reason (no permission, a file system without locks)
// is passed over, and the run goes on without that lock. Opens no file, only the folders.
FolderLock lock_folders(std::initializer_list<const char*> files);

// How long an operation waits for a lock another counter holds before it gives up.
inline constexpr int kLockWaitMs = 1000;

// "NAME is in use by another counter".
Status in_use(const char* name);

// Locks the open file `fd` (shared or exclusive), waiting up to kLockWaitMs; `name` is the data
// file it stands for, for the message. A signal that ends the run ends the wait (EINTR). A file
// system without locks is passed over.
Status lock_file(int fd, bool exclusive, const char* name);

// An exclusive lock on the folder `dir` (an open folder) for as long as the object lives, taken
// as lock_file takes one. A folder this process holds already, for the run or for the operation,
// counts as taken.
class FolderGuard {
 public:
  FolderGuard() = default;
  ~FolderGuard();
  FolderGuard(const FolderGuard&) = delete;
  FolderGuard& operator=(const FolderGuard&) = delete;
  FolderGuard(FolderGuard&& other) noexcept;
  FolderGuard& operator=(FolderGuard&& other) noexcept;

  Status take(int dir, const char* name);
  void release();

 private:
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  bool holds_ = false;
};

}  // namespace records
