#include "files/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <vector>

#include "base/quit_flag.hpp"
#include "files/descriptor.hpp"
#include "files/files.hpp"
#include "files/folders.hpp"
#include "files/holder.hpp"
#include "files/walk.hpp"
#include "system/system.hpp"

namespace files {

namespace {

constexpr int kLockStepMs = 10;

// The folders this process holds for the run. A second descriptor of a folder locked through
// another one would conflict with this process's own lock, so every folder lock goes through
// here.
struct Held {
  dev_t dev;
  ino_t ino;
  Descriptor fd;  // the descriptor that holds the lock
};

std::vector<Held>& held() {
  static std::vector<Held> folders;
  return folders;
}

bool is_held(const struct stat& info) {
  for (const Held& folder : held()) {
    if (folder.dev == info.st_dev && folder.ino == info.st_ino) return true;
  }
  return false;
}

int try_lock(int fd, int how) {
  int result;
  do {
    result = sys::system().lock(fd, how | LOCK_NB);
  } while (result != 0 && errno == EINTR && !base::quit_requested());
  return result;
}

// A file system that keeps no locks.
bool no_locks(int error) { return error == ENOLCK || error == EOPNOTSUPP; }

// Set when a lock was passed over on such a file system, as RAILWAY_UNLOCKED=1 allows.
bool passed_unlocked = false;

// The operator's word that this is the only counter of a folder without locks.
bool unlocked_allowed() {
  const char* allowed = sys::system().environment("RAILWAY_UNLOCKED");
  return allowed != nullptr && std::string_view(allowed) == "1";
}

Holder holder_on(int fd, bool exclusive) {
  struct stat info {};
  return sys::system().stat(fd, info) == 0 ? holder_of(info, exclusive) : Holder{};
}

std::string process_of(const Holder& holder) { return "process " + std::to_string(holder.pid); }

// An operation's words for a lock another process holds on `fd`, in the way of an `exclusive`
// one or a shared one. Another counter is named only where one is seen.
Status in_use(int fd, const char* name, bool exclusive) {
  Holder holder = holder_on(fd, exclusive);
  std::string words = std::string(name);
  if (holder.pid == 0) return Status::failure(words + " is locked by another process");
  if (holder.counter) {
    return Status::failure(words + " is in use by another counter (" + process_of(holder) +
                           " of user " + holder.user + ")");
  }
  return Status::failure(words + " is locked by " + process_of(holder) + " (" + holder.command +
                         ") of user " + holder.user);
}

// The start's words for the same.
Status running(int fd, bool exclusive) {
  Holder holder = holder_on(fd, exclusive);
  if (holder.pid == 0) return Status::failure("this folder is locked by another process");
  if (holder.counter) {
    return Status::failure("another counter is running in this folder (" + process_of(holder) +
                           " of user " + holder.user + ")");
  }
  return Status::failure("this folder is locked by " + process_of(holder) + " (" + holder.command +
                         ") of user " + holder.user);
}

Status not_locked(const char* name) {
  return Status::failure(std::string(name) +
                         " could not be locked: " + Status::from_errno().reason());
}

// Takes `how` on `fd`, waiting up to `wait_ms` for another process to let go. `busy` tells that
// one holds it still. Where the file system keeps no locks, a shared lock (a reading) goes
// without; an exclusive one (a writing) only as RAILWAY_UNLOCKED=1 allows, else it fails with
// ENOLCK and "`where` has no file locks": two counters would sell one seat.
Status take(int fd, int how, int wait_ms, const char* name, bool& busy, const std::string& where) {
  busy = false;
  for (int waited = 0;; waited += kLockStepMs) {
    if (try_lock(fd, how) == 0) return {};
    if (errno == EINTR) return {EINTR, ""};
    if (no_locks(errno)) {
      if ((how & LOCK_EX) == 0) return {};
      if (unlocked_allowed()) {
        passed_unlocked = true;
        return {};
      }
      return {ENOLCK, where + " has no file locks"};
    }
    if (errno != EWOULDBLOCK) return not_locked(name);
    if (waited >= wait_ms) {
      busy = true;
      return in_use(fd, name, (how & LOCK_EX) != 0);
    }
    timespec step{0, kLockStepMs * 1000000L};
    sys::system().sleep(step, nullptr);
    if (base::quit_requested()) return {EINTR, ""};
  }
}

// True when the processes that hold `fd` locked hold it shared, and are counters: counters of a
// shared store.
bool shared_store_counters(int fd) {
  if (try_lock(fd, LOCK_SH) != 0) return false;
  sys::system().lock(fd, LOCK_UN);
  return holder_on(fd, true).counter;
}

// Locks the folder `dir` stands for, for the rest of the run, with `how`: exclusive for a
// counter of the files, shared for counters of a shared store, which run side by side. `start`:
// the start's own lock, which never waits and says what the start says. `folder`: the folder as
// the chain of links spells it, for a folder without locks.
Status lock_for_run(int dir, const char* name, bool start, int how = LOCK_EX,
                    const std::string& folder = "this folder") {
  Descriptor fd(sys::system().open(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  struct stat info {};
  if (!fd.valid() || sys::system().stat(fd.get(), info) != 0) return not_locked(name);
  if (is_held(info)) return {};
  bool busy = false;
  // A shared store's counters keep no file here: two of them cannot sell one seat through it.
  int asked = how == LOCK_SH ? LOCK_SH : LOCK_EX;
  Status status = take(fd.get(), asked, start ? 0 : kLockWaitMs, name, busy, folder);
  if (status.error == ENOLCK && start) {
    return {ENOLCK, folder +
                        " has no file locks; two counters could sell one seat "
                        "(RAILWAY_UNLOCKED=1 runs it as the only counter)"};
  }
  if (busy && start && how == LOCK_EX && shared_store_counters(fd.get())) {
    return Status::failure("counters of the shared store run in this folder");
  }
  if (busy && start) return running(fd.get(), how == LOCK_EX);
  if (!status.ok()) return status;
  held().push_back({info.st_dev, info.st_ino, std::move(fd)});
  return {};
}

}  // namespace

Status lock_folders() {
  Status status = lock_for_run(working_folder(), "this folder", true);
  for (const char* file : kDataFiles) {
    if (!status.ok()) break;
    Walk walked = walk(file);
    if (!walked.links.empty() && walked.dir.valid()) {
      status = lock_for_run(walked.dir.get(), "this folder", true, LOCK_EX,
                            walked.folder.empty() ? "this folder" : walked.folder);
    }
  }
  return status;
}

bool ran_unlocked() { return passed_unlocked; }

Status share_folder() { return lock_for_run(working_folder(), "this folder", true, LOCK_SH); }

Status lock_file(int fd, bool exclusive, const char* name) {
  bool busy = false;
  return take(fd, exclusive ? LOCK_EX : LOCK_SH, kLockWaitMs, name, busy, name);
}

Status hold_folder(int dir, const char* name, const std::string& folder) {
  return lock_for_run(dir, name, false, LOCK_EX, folder.empty() ? "this folder" : folder);
}

void leave_folders() {
  held().clear();
  close_folders();
}

}  // namespace files
