/*
 * Takes flock locks on folders and files and keeps a process-wide table of the folders held, keyed
 * by device and inode. Run-long entries enter it through lock_folders and stay; FolderGuard
 * entries are counted and leave with their last user. Both consult the table before locking, so a
 * folder reached by two paths is locked once. The table has no mutex of its own.
 */
#include "records/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

#include "console/quit_flag.hpp"
#include "records/links.hpp"

namespace records {

namespace {

constexpr int kLockStepMs = 10;

// The folders this process holds. A second descriptor of a folder locked through another one
// would conflict with this process's own lock, so every lock goes through here.
struct Held {
  dev_t dev;
  ino_t ino;
  int fd;     // the descriptor that holds the lock
  // Otherwise the number of guards sharing the entry: two guards on one folder make it 2, and the
  // descriptor closes when the second lets go.
  int users;  // -1: held for the whole run
};

std::vector<Held>& held() {
  static std::vector<Held> folders;
  return folders;
}

// The pointer is good only until the table next grows or shrinks, which is why guards remember
// device and inode instead.
Held* find(dev_t dev, ino_t ino) {
  for (Held& folder : held()) {
    if (folder.dev == dev && folder.ino == ino) return &folder;
  }
  return nullptr;
}

int try_lock(int fd, int how) {
  int result;
  do {
    result = ::flock(fd, how | LOCK_NB);
  } while (result != 0 && errno == EINTR && !console::quit_requested());
  return result;
}

// false when another process holds the folder.
bool lock_for_run(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || find(info.st_dev, info.st_ino) != nullptr) {
    ::close(fd);
    return true;
  }
  if (try_lock(fd, LOCK_EX) != 0) {
    // Read before close(), which may overwrite errno.
    bool busy = errno == EWOULDBLOCK;
    ::close(fd);
    return !busy;
  }
  // The descriptor is deliberately left open, since closing it would drop the lock.
  held().push_back({info.st_dev, info.st_ino, fd, -1});
  return true;
}

}  // namespace

FolderLock lock_folders(std::initializer_list<const char*> files) {
  if (!lock_for_run(".")) return FolderLock::Held;
  for (const char* file : files) {
    struct stat info {};
    if (::lstat(file, &info) != 0 || !S_ISLNK(info.st_mode)) continue;
    if (!lock_for_run(folder_of(final_target(file)))) return FolderLock::Held;
  }
  return FolderLock::Taken;
}

Status in_use(const char* name) {
  return Status::failure(std::string(name) + " is in use by another counter");
}

Status lock_file(int fd, bool exclusive, const char* name) {
  const int how = exclusive ? LOCK_EX : LOCK_SH;
  // Only the sleeps are counted: with 10 ms steps and a 1000 ms limit, that is up to 101 tries and
  // 100 sleeps.
  for (int waited = 0;; waited += kLockStepMs) {
    if (try_lock(fd, how) == 0) return {};
    if (errno == EINTR) return {EINTR, ""};
    if (errno != EWOULDBLOCK) return {};  // no locks on this file system: none to wait for
    if (waited >= kLockWaitMs) return in_use(name);
    timespec step{0, kLockStepMs * 1000000L};
    nanosleep(&step, nullptr);
    if (console::quit_requested()) return {EINTR, ""};
  }
}

FolderGuard::~FolderGuard() { release(); }

FolderGuard::FolderGuard(FolderGuard&& other) noexcept
    : dev_(other.dev_), ino_(other.ino_), holds_(other.holds_) {
  other.holds_ = false;
}

FolderGuard& FolderGuard::operator=(FolderGuard&& other) noexcept {
  if (this != &other) {
    release();
    dev_ = other.dev_;
    ino_ = other.ino_;
    holds_ = other.holds_;
    other.holds_ = false;
  }
  return *this;
}

Status FolderGuard::take(int dir, const char* name) {
  release();
  struct stat info {};
  if (::fstat(dir, &info) != 0) return Status::from_errno();
  if (Held* folder = find(info.st_dev, info.st_ino)) {
    if (folder->users >= 0) ++folder->users;
  } else {
    // The duplicate shares the caller's open file description, so the lock outlives the caller
    // closing `dir`.
    int fd = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return Status::from_errno();
    Status status = lock_file(fd, true, name);
    if (!status.ok()) {
      ::close(fd);
      return status;
    }
    held().push_back({info.st_dev, info.st_ino, fd, 1});
  }
  dev_ = info.st_dev;
  ino_ = info.st_ino;
  holds_ = true;
  return {};
}

void FolderGuard::release() {
  if (!holds_) return;
  holds_ = false;
  std::vector<Held>& folders = held();
  for (auto it = folders.begin(); it != folders.end(); ++it) {
    // Run-long entries are skipped, so a guard that found one leaves it locked.
    if (it->dev != dev_ || it->ino != ino_ || it->users < 0) continue;
    if (--it->users == 0) {
      ::close(it->fd);
      folders.erase(it);
    }
    return;
  }
}

}  // namespace records
