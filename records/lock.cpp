#include "records/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "records/record_file.hpp"

namespace records {

namespace {

struct Locked {
  dev_t dev;
  ino_t ino;
};

// The descriptors stay open until the process ends: that is what holds the locks.
std::vector<Locked>& held() {
  static std::vector<Locked> folders;
  return folders;
}

// false when another process holds the folder.
bool lock_one(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return true;
  }
  for (const Locked& done : held()) {
    // A second open of a folder this process holds would conflict with its own lock.
    if (done.dev == info.st_dev && done.ino == info.st_ino) {
      ::close(fd);
      return true;
    }
  }
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    bool busy = errno == EWOULDBLOCK;
    ::close(fd);
    return !busy;
  }
  held().push_back({info.st_dev, info.st_ino});
  return true;
}

}  // namespace

FolderLock lock_folders(std::initializer_list<const char*> files) {
  if (!lock_one(".")) return FolderLock::Held;
  for (const char* file : files) {
    struct stat info {};
    if (::lstat(file, &info) != 0 || !S_ISLNK(info.st_mode)) continue;
    if (!lock_one(folder_of(final_target(file)))) return FolderLock::Held;
  }
  return FolderLock::Taken;
}

}  // namespace records
