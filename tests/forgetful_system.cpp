/*
 * Runs file calls on the real folder and keeps in memory which names and data count as flushed.
 * The constructor records the starting state, open adds files met later through keep, and sync
 * moves the flushed state forward. Calls that can change something do the real work first and then
 * hand their result to changed, which counts it and at the chosen count enters cut_power. That
 * picks names and data by the crash kind, rebuilds the folder and exits. Inode numbers tie names,
 * images and kept descriptors together.
 */
#include "tests/forgetful_system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace testing_support {

namespace {

constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr std::size_t kPage = 4096;

std::string base_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

ForgetfulSystem::ForgetfulSystem(int cut, Crash crash, bool no_swap, std::string flush_fails)
    : cut_(cut), crash_(crash), no_swap_(no_swap), flush_fails_(std::move(flush_fails)) {
  // Held as an absolute path, so a later change of the current folder by the program does not move
  // what is watched.
  path_ = std::filesystem::current_path().string();
  struct stat info {};
  ::stat(".", &info);
  dev_ = info.st_dev;
  folder_ = info.st_ino;
  // Everything the folder holds when the run starts is on the disk.
  flushed_names_ = names_now();
  for (const auto& [name, entry] : flushed_names_) {
    if (entry.ino == 0) continue;
    int fd = ::open((path_ + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    // The descriptor goes in before the image is taken: image_of reads through keepers_ and
    // returns an empty image for an inode it does not find there.
    keepers_[entry.ino] = fd;
    flushed_[entry.ino] = image_of(entry.ino);
  }
}

ForgetfulSystem::~ForgetfulSystem() {
  for (const auto& kept : keepers_) ::close(kept.second);
}

std::map<std::string, ForgetfulSystem::Name> ForgetfulSystem::names_now() const {
  std::map<std::string, Name> names;
  DIR* entries = ::opendir(path_.c_str());
  if (entries == nullptr) return names;
  while (const dirent* entry = ::readdir(entries)) {
    std::string name = entry->d_name;
    struct stat info {};
    // Links are examined, not followed, so a link is recorded as such even when its target is
    // missing. An entry that vanishes after readdir returned it is skipped.
    if (name == "." || name == ".." ||
        ::fstatat(::dirfd(entries), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;
    }
    if (S_ISREG(info.st_mode)) {
      names[name] = {info.st_ino, ""};
    } else if (S_ISLNK(info.st_mode)) {
      char target[4096];
      ssize_t n = ::readlinkat(::dirfd(entries), name.c_str(), target, sizeof target);
      names[name] = {0, std::string(target, static_cast<std::size_t>(std::max<ssize_t>(n, 0)))};
    }
  }
  ::closedir(entries);
  return names;
}

ForgetfulSystem::Image ForgetfulSystem::image_of(ino_t ino) const {
  Image image;
  auto kept = keepers_.find(ino);
  if (kept == keepers_.end()) return image;
  const int fd = kept->second;
  struct stat info {};
  ::fstat(fd, &info);
  image.mode = info.st_mode & 07777;
  image.uid = info.st_uid;
  image.gid = info.st_gid;
  image.data.resize(static_cast<std::size_t>(info.st_size));
  std::size_t got = 0;
  // pread can stop short, so it is repeated from where it got to. On an error or an early end the
  // image shrinks to the bytes really read.
  while (got < image.data.size()) {
    ssize_t n =
        ::pread(fd, image.data.data() + got, image.data.size() - got, static_cast<off_t>(got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  image.data.resize(got);
  // This first call only asks for the size. Without an access list acl stays unset, and cut_power
  // then sets none on the rebuilt file.
  ssize_t size = ::fgetxattr(fd, kAccessAcl, nullptr, 0);
  if (size > 0) {
    std::string acl(static_cast<std::size_t>(size), '\0');
    if (::fgetxattr(fd, kAccessAcl, acl.data(), acl.size()) == size) image.acl = acl;
  }
  return image;
}

bool ForgetfulSystem::is_folder(int fd) const {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_ino == folder_ &&
         info.st_dev == dev_;
}

void ForgetfulSystem::keep(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_dev != dev_) return;
  if (keepers_.count(info.st_ino) != 0) return;
  // Read back through a descriptor of its own, whatever the program opened it for.
  int keeper = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
  if (keeper < 0) return;
  // The open descriptor keeps the inode alive after its last name is unlinked, so its number
  // cannot pass to another file while it serves as a key here.
  keepers_[info.st_ino] = keeper;
  // A file made now is on the disk, empty, once a flushed name leads to it.
  if (flushed_.count(info.st_ino) == 0) {
    Image made = image_of(info.st_ino);
    made.data.clear();
    flushed_[info.st_ino] = made;
  }
}

template <class Result>
Result ForgetfulSystem::changed(Result result) {
  int saved = errno;
  // The count rises before the comparison and whatever the result was, so the first call is number
  // 1 and a cut of 0 matches none.
  if (++changes_ == cut_) cut_power();
  errno = saved;
  return result;
}

void ForgetfulSystem::cut_power() const {
  const bool kept_names = crash_ == Crash::KeptNames || crash_ == Crash::KeptTornData;
  const std::map<std::string, Name> names = kept_names ? names_now() : flushed_names_;
  std::map<ino_t, Image> images;
  for (const auto& [name, entry] : names) {
    if (entry.ino == 0 || images.count(entry.ino) != 0) continue;
    Image image = image_of(entry.ino);
    auto flushed = flushed_.find(entry.ino);
    switch (crash_) {
      case Crash::Forgotten:
      case Crash::KeptNames:
        if (flushed != flushed_.end()) image = flushed->second;
        break;
      case Crash::TornData:
      case Crash::KeptTornData:
        // The whole pages of what stands now reached the disk, what follows is as last flushed.
        if (flushed != flushed_.end()) {
          const std::string& was = flushed->second.data;
          // With 10000 bytes standing and 9000 flushed, split is 8192: those bytes come from the
          // present data and the last 808 from the flushed data. Had only 5000 been flushed, the
          // image would end at 8192.
          std::size_t split = image.data.size() / kPage * kPage;
          image.data.resize(split);
          if (was.size() > split) image.data += was.substr(split);
        } else {
          image.data.resize(image.data.size() / kPage * kPage);
        }
        break;
      case Crash::KeptData:
        break;
    }
    images[entry.ino] = image;
  }
  // The folder as the crash leaves it: every name made anew from the images.
  for (const auto& [name, entry] : names_now()) ::unlink((path_ + "/" + name).c_str());
  std::map<ino_t, std::string> made;
  for (const auto& [name, entry] : names) {
    const std::string path = path_ + "/" + name;
    if (entry.ino == 0) {
      if (::symlink(entry.link.c_str(), path.c_str()) != 0) _exit(1);
      continue;
    }
    // A further name of an inode already rebuilt becomes a hard link to the first, so files that
    // shared their data before the cut still do.
    if (made.count(entry.ino) != 0) {
      if (::link(made[entry.ino].c_str(), path.c_str()) != 0) _exit(1);
      continue;
    }
    const Image& image = images[entry.ino];
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, image.data.data(), image.data.size()) !=
                      static_cast<ssize_t>(image.data.size())) {
      _exit(1);
    }
    // The owner is set before the mode because chown may clear the set-user and set-group bits.
    // The access list comes after both, since a chmod on top of it could rewrite its mask.
    if (::fchown(fd, image.uid, image.gid) != 0 || ::fchmod(fd, image.mode) != 0) _exit(1);
    if (image.acl && ::fsetxattr(fd, kAccessAcl, image.acl->data(), image.acl->size(), 0) != 0) {
      _exit(1);
    }
    ::close(fd);
    made[entry.ino] = path;
  }
  // _exit runs no destructors or exit handlers and flushes no stdio buffers. A failed rebuild
  // leaves with 1 instead, so the parent can tell it from a real cut.
  _exit(kCutStatus);
}

int ForgetfulSystem::open(int dir, const char* name, int flags, mode_t mode) {
  int fd = PassingSystem::open(dir, name, flags, mode);
  if (fd >= 0 && (flags & O_PATH) == 0) {
    // This has to come before changed: if the cut falls on this very open, cut_power needs the new
    // file's descriptor and its empty flushed image.
    keep(fd);
    names_[fd] = base_of(name);
  }
  return (flags & O_CREAT) != 0 ? changed(fd) : fd;
}

int ForgetfulSystem::close(int fd) {
  // The kernel hands out descriptor numbers again, and a stale entry would let sync report a
  // failure for a different file.
  names_.erase(fd);
  return PassingSystem::close(fd);
}

ssize_t ForgetfulSystem::write(int fd, const void* data, std::size_t size, off_t offset) {
  return changed(PassingSystem::write(fd, data, size, offset));
}

ssize_t ForgetfulSystem::copy(int from, off_t from_offset, int to, off_t to_offset,
                              std::size_t size) {
  return changed(PassingSystem::copy(from, from_offset, to, to_offset, size));
}

int ForgetfulSystem::sync(int fd) {
  // Nothing goes to the real disk: what is flushed is what this system keeps.
  int result = 0;
  if (is_folder(fd)) {
    flushed_names_ = names_now();
  } else {
    struct stat info {};
    if (::fstat(fd, &info) == 0 && keepers_.count(info.st_ino) != 0) {
      flushed_[info.st_ino] = image_of(info.st_ino);
    }
    auto named = names_.find(fd);
    // The name compared is the one the descriptor was opened by; a rename since then does not
    // alter it.
    if (!flush_fails_.empty() && named != names_.end() && named->second == flush_fails_) {
      errno = EIO;
      result = -1;
    }
  }
  return changed(result);
}

// Only a flush keeps anything here, as on a real disk, where a write started early may be lost
// with the power all the same.
int ForgetfulSystem::write_back(int, off_t, off_t) { return 0; }

int ForgetfulSystem::truncate(int fd, off_t length) {
  return changed(PassingSystem::truncate(fd, length));
}

int ForgetfulSystem::rename(int dir, const char* from, const char* to, unsigned flags) {
  // The refused swap returns before changed, so it does not move the count towards the cut.
  if (no_swap_ && (flags & RENAME_EXCHANGE) != 0) {
    errno = EINVAL;
    return -1;
  }
  return changed(PassingSystem::rename(dir, from, to, flags));
}

int ForgetfulSystem::link(int dir, const char* from, const char* to) {
  return changed(PassingSystem::link(dir, from, to));
}

int ForgetfulSystem::unlink(int dir, const char* name) {
  return changed(PassingSystem::unlink(dir, name));
}

int ForgetfulSystem::chown(int fd, uid_t owner, gid_t group) {
  return changed(PassingSystem::chown(fd, owner, group));
}

int ForgetfulSystem::chmod(int fd, mode_t mode) { return changed(PassingSystem::chmod(fd, mode)); }

int ForgetfulSystem::set_attribute(int fd, const char* name, const void* value, std::size_t size) {
  return changed(PassingSystem::set_attribute(fd, name, value, size));
}

int ForgetfulSystem::remove_attribute(int fd, const char* name) {
  return changed(PassingSystem::remove_attribute(fd, name));
}

}  // namespace testing_support
