#pragma once

// Locks between counters: one counter per folder for the whole run, a lock on each file an
// operation uses, and each folder a write reaches held from its first write to the end of the
// run. All are flock(2) locks: the kernel lets go of them however the process ends, so nothing
// stale is ever left behind, and they do not reach across a network file system. A lock that
// another process holds is named with that process, where the system tells.

#include <string>

#include "files/status.hpp"

namespace files {

// Takes an exclusive lock on the working folder and on the folder of the final target of each
// data file that is a symbolic link, and keeps it for the rest of the process. Never waits.
// Fails with the words the start says: "another counter is running in this folder (process 4242
// of user clerk1)", "this folder is locked by process 4242 (sh) of user clerk2", or "this folder
// could not be locked: <reason>". A file system without locks refuses ("this folder has no file
// locks; two counters could sell one seat (...)"), unless RAILWAY_UNLOCKED=1 says that this is
// the only counter: then it runs unlocked.
Status lock_folders();
// True when a lock was passed over on a file system without locks (RAILWAY_UNLOCKED=1).
bool ran_unlocked();

// The lock of a counter of a shared store, which keeps no data file in its folder: a shared lock
// on the working folder, which counters of the same kind share and a counter of the files, which
// takes it exclusively, does not ("counters of the shared store run in this folder"). Fails, the
// other way round, with the words of lock_folders.
Status share_folder();

// How long an operation waits for a lock another process holds before it gives up.
inline constexpr int kLockWaitMs = 1000;

// Locks the open file `fd` (shared or exclusive), waiting up to kLockWaitMs; `name` is the data
// file it stands for, for the message: "NAME is in use by another counter (process 4242 of user
// clerk1)", "NAME is locked by process 4242 (flock) of user clerk2", "NAME could not be locked:
// <reason>". A signal that ends the run ends the wait (EINTR). On a file system without locks a
// shared lock goes without, an exclusive one fails ("NAME has no file locks") unless
// RAILWAY_UNLOCKED=1.
Status lock_file(int fd, bool exclusive, const char* name);

// Locks the folder `dir` (any descriptor of it) exclusively for the rest of the run, as
// lock_file takes a lock; a folder this process holds already counts as taken. `folder`: the
// folder as the chain of links spells it ("mid"), empty for the counter's own, for the words of
// a folder without locks: "mid has no file locks".
Status hold_folder(int dir, const char* name, const std::string& folder);

// Lets go of every folder lock of the run and of the folders' descriptors (files/folders.hpp),
// as the end of the process does: a next run, in another folder, starts afresh.
void leave_folders();

}  // namespace files
