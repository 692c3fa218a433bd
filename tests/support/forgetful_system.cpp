/*
 * Simulates a power cut at a chosen point of a program's file changes. Calls act on the real
 * files, while beside them it keeps what a disk would surely hold: an image of each file and the
 * names of each folder as last flushed, plus the name changes not yet flushed. Each changing call
 * is counted after it is done, and at the chosen count the folders are rebuilt as the given crash
 * would leave them and the process exits. It must therefore run in a process the test can lose,
 * with the test's own folder as working folder.
 */
#include "tests/support/forgetful_system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <random>

namespace testing_support {

namespace {

// An access list is not part of the mode bits, so the images carry it separately; files made anew
// after a crash would lose it otherwise.
constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr std::size_t kPage = 4096;
constexpr std::size_t kSector = 512;

// Falls back to the path as given when it cannot be resolved.
std::string real_path(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

}  // namespace

// Gives 48 crashes. The first loop pairs 16 masks, each subset of the first four unflushed name
// changes, with file data wholly lost or wholly kept: 32. The second takes the eight fates of the
// data with no name change kept and with all kept: 16.
std::vector<Crash> crashes() {
  std::vector<Crash> all;
  for (unsigned names = 0; names < 16; ++names) {
    all.push_back({Data::Forgotten, names});
    all.push_back({Data::Kept, names});
  }
  for (unsigned names : {0U, kAllNames}) {
    all.push_back({Data::Forgotten, names});
    all.push_back({Data::Kept, names});
    all.push_back({Data::Torn, names});
    for (unsigned seed = 1; seed <= 3; ++seed) all.push_back({Data::Scattered, names, seed});
    all.push_back({Data::SizeAhead, names});
    all.push_back({Data::StaleAhead, names});
  }
  return all;
}

ForgetfulSystem::ForgetfulSystem(int cut, Crash crash, bool no_swap, std::string flush_fails)
    : cut_(cut), crash_(crash), no_swap_(no_swap), flush_fails_(std::move(flush_fails)) {
  struct stat info {};
  ::stat(".", &info);
  // Fixed once at construction; only folders at or below it are ever rebuilt, so a later change of
  // working folder does not move it.
  root_ = real_path(std::filesystem::current_path().string());
  // Everything the folder holds when the run starts is on the disk.
  track({info.st_dev, info.st_ino}, root_);
}

ForgetfulSystem::~ForgetfulSystem() {
  for (const auto& kept : keepers_) ::close(kept.second);
}

// Lists regular files by inode and symbolic links by target, with inode 0 marking a link.
// Subfolders and other kinds are left out, so a crash neither removes nor remakes them. A folder
// that cannot be opened gives an empty list.
ForgetfulSystem::Names ForgetfulSystem::names_in(const std::string& path) {
  Names names;
  DIR* entries = ::opendir(path.c_str());
  if (entries == nullptr) return names;
  while (const dirent* entry = ::readdir(entries)) {
    std::string name = entry->d_name;
    struct stat info {};
    if (name == "." || name == ".." ||
        ::fstatat(::dirfd(entries), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;
    }
    if (S_ISREG(info.st_mode)) {
      names[name] = {info.st_ino, ""};
    } else if (S_ISLNK(info.st_mode)) {
      char target[4096];
      ssize_t n = ::readlinkat(::dirfd(entries), name.c_str(), target, sizeof target);
      // A failed readlinkat returns -1, which would turn into a huge length; it is held at 0.
      names[name] = {0, std::string(target, static_cast<std::size_t>(std::max<ssize_t>(n, 0)))};
    }
  }
  ::closedir(entries);
  return names;
}

// The first call for a folder takes its present names and file contents as flushed, so it has to
// come before the program changes anything there. Later calls return at once.
void ForgetfulSystem::track(const FolderKey& key, const std::string& path) {
  if (folders_.count(key) != 0) return;
  // Only the folders of the test's own tree: a crash must never touch anything else.
  if (path != root_ && path.rfind(root_ + "/", 0) != 0) return;
  Folder folder{path, names_in(path)};
  for (const auto& [name, entry] : folder.flushed) {
    if (entry.ino == 0 || keepers_.count(entry.ino) != 0) continue;
    // The descriptor stays open until the end. It lets a file be read after its last name is gone,
    // and it keeps the inode number from being given to a new file, on which the maps keyed by
    // inode depend.
    int fd = ::open((path + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    keepers_[entry.ino] = fd;
    // Comes after the keeper is stored, because image_of reads through it.
    flushed_[entry.ino] = image_of(entry.ino);
  }
  folders_[key] = std::move(folder);
}

// Splits the name into folder and base and sees that the folder is tracked: "a/b" gives "a" and
// "b", "/b" gives "/" and "b", and "b" alone gives ".". A folder that cannot be found yields {0,
// 0}, which is not tracked, so record drops its changes.
ForgetfulSystem::FolderKey ForgetfulSystem::folder_of(int dir, const std::string& name,
                                                      std::string& base) {
  std::size_t slash = name.rfind('/');
  base = slash == std::string::npos ? name : name.substr(slash + 1);
  std::string parent = slash == std::string::npos ? "." : name.substr(0, slash == 0 ? 1 : slash);
  struct stat info {};
  if (::fstatat(dir, parent.c_str(), &info, 0) != 0) return {0, 0};
  FolderKey key{info.st_dev, info.st_ino};
  if (folders_.count(key) == 0) {
    // A relative name starts from the folder that `dir` has open, whose path is read from /proc.
    std::string from = dir == AT_FDCWD ? std::filesystem::current_path().string()
                                       : real_path("/proc/self/fd/" + std::to_string(dir));
    track(key, real_path(parent[0] == '/' ? parent : from + "/" + parent));
  }
  return key;
}

// Gives nothing for a descriptor that is not a folder, which is how sync tells the two apart.
std::optional<ForgetfulSystem::FolderKey> ForgetfulSystem::folder_fd(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  FolderKey key{info.st_dev, info.st_ino};
  track(key, real_path("/proc/self/fd/" + std::to_string(fd)));
  return key;
}

void ForgetfulSystem::record(Change change) {
  if (folders_.count(change.folder) != 0) unflushed_.push_back(std::move(change));
}

// The file as it stands now, flushed or not, read through its keeper. Without a keeper the image
// is empty.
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
  while (got < image.data.size()) {
    ssize_t n =
        ::pread(fd, image.data.data() + got, image.data.size() - got, static_cast<off_t>(got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Drops the zero bytes of the part that could not be read.
  image.data.resize(got);
  ssize_t size = ::fgetxattr(fd, kAccessAcl, nullptr, 0);
  if (size > 0) {
    std::string acl(static_cast<std::size_t>(size), '\0');
    if (::fgetxattr(fd, kAccessAcl, acl.data(), acl.size()) == size) image.acl = acl;
  }
  return image;
}

void ForgetfulSystem::keep(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
  if (keepers_.count(info.st_ino) != 0) return;
  // Read back through a descriptor of its own, whatever the program opened it for.
  int keeper = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
  if (keeper < 0) return;
  keepers_[info.st_ino] = keeper;
  // A file made now is on the disk, empty, once a flushed name leads to it.
  if (flushed_.count(info.st_ino) == 0) {
    Image made = image_of(info.st_ino);
    made.data.clear();
    flushed_[info.st_ino] = made;
  }
}

// Counts a call after it has taken effect, failed ones included: with a cut of 3, the third
// changing call is finished and then the power goes. Callers must record their name change first,
// or the crash would not know of it.
template <class Result>
Result ForgetfulSystem::changed(Result result) {
  int saved = errno;
  if (++changes_ == cut_) cut_power();
  errno = saved;
  return result;
}

// Starts from the folder's flushed names and replays, in order, the unflushed changes whose entry
// in `kept` is true; `kept` needs one entry per unflushed change. If A.NEW is created and then
// renamed to A, and only the rename is kept, A.NEW does not exist in the replay and A stays as it
// was.
ForgetfulSystem::Names ForgetfulSystem::names_after(const FolderKey& key,
                                                    const std::vector<bool>& kept) const {
  Names names = folders_.at(key).flushed;
  for (std::size_t i = 0; i < unflushed_.size(); ++i) {
    const Change& change = unflushed_[i];
    if (change.folder != key || !kept[i]) continue;
    // Looked up before the switch, since names[...] would itself add a missing name.
    const bool from = names.count(change.from) != 0, to = names.count(change.to) != 0;
    switch (change.kind) {
      case Change::Kind::Create:
        names[change.from] = change.made;
        break;
      case Change::Kind::Unlink:
        names.erase(change.from);
        break;
      case Change::Kind::Link:
        if (from && !to) names[change.to] = names[change.from];
        break;
      case Change::Kind::Rename:
        // A change whose name an earlier lost change would have made is lost with it.
        if ((change.flags & RENAME_EXCHANGE) != 0) {
          if (from && to) std::swap(names[change.from], names[change.to]);
        } else if (from && !(to && (change.flags & RENAME_NOREPLACE) != 0)) {
          // Copied out before the erase, so that renaming a name to itself keeps it.
          Name moved = names[change.from];
          names.erase(change.from);
          names[change.to] = moved;
        }
        break;
    }
  }
  return names;
}

ForgetfulSystem::Image ForgetfulSystem::crashed(ino_t ino) const {
  Image now = image_of(ino);
  auto found = flushed_.find(ino);
  if (found == flushed_.end()) return now;
  const Image& old = found->second;
  // The inode is mixed in so that files of one crash are torn differently; the same seed and inode
  // give the same pattern.
  std::minstd_rand random(crash_.seed * 7919U + static_cast<unsigned>(ino));
  Image out = now;
  switch (crash_.data) {
    case Data::Forgotten:
      // The flushed mode, owner and access list come back with the content. Torn and Scattered
      // take these from the present file instead.
      return old;
    case Data::Kept:
      return now;
    case Data::Torn: {
      // The whole pages of what stands now reached the disk, what follows is as last flushed.
      std::size_t split = now.data.size() / kPage * kPage;
      out.data.resize(split);
      if (old.data.size() > split) out.data += old.data.substr(split);
      return out;
    }
    case Data::Scattered: {
      // Each sector within the old length is new or old; a file that grew keeps its new bytes
      // from the sector the old end lay in on (a size ahead of its data is SizeAhead's).
      const bool grown = random() % 2 == 0 && now.data.size() > old.data.size();
      const std::size_t size = grown ? now.data.size() : std::min(now.data.size(), old.data.size());
      const std::size_t torn = grown ? old.data.size() / kSector * kSector : size;
      out.data = now.data;
      out.data.resize(size, '\0');
      for (std::size_t at = 0; at < torn && at < old.data.size(); at += kSector) {
        if (random() % 2 == 0) continue;
        std::size_t n = std::min({kSector, old.data.size() - at, torn - at});
        out.data.replace(at, n, old.data, at, n);
      }
      return out;
    }
    case Data::SizeAhead:
    case Data::StaleAhead: {
      // Takes the size the file had at the latest flush of anything, or the flushed size if there
      // was none. With 100 bytes flushed and a size of 300, bytes 100 to 299 are filled in below:
      // with zeros for SizeAhead, and for StaleAhead with older content.
      auto committed = committed_size_.find(ino);
      std::size_t size = committed != committed_size_.end()
                             ? static_cast<std::size_t>(committed->second)
                             : old.data.size();
      out = old;
      out.data.resize(std::min(size, old.data.size()));
      auto ghost = ghost_.find(ino);
      for (std::size_t at = out.data.size(); at < size; ++at) {
        char stale = static_cast<char>(0xA5);
        // Stale bytes come first from what this file held before it was last cut short, then from
        // the last deleted file, and past both a fixed byte is used.
        if (ghost != ghost_.end() && at < ghost->second.size()) {
          stale = ghost->second[at];
        } else if (at < freed_.size()) {
          stale = freed_[at];
        }
        out.data += crash_.data == Data::SizeAhead ? '\0' : stale;
      }
      return out;
    }
  }
  return now;
}

void ForgetfulSystem::cut_power() const {
  std::vector<bool> kept(unflushed_.size(), crash_.names == kAllNames);
  if (crash_.names != kAllNames) {
    // A subset of more changes than were made is one of fewer, tried already.
    if (unflushed_.size() < 32 && crash_.names >= (1U << unflushed_.size())) _exit(kNoSuchCrash);
    for (std::size_t i = 0; i < kept.size() && i < 32; ++i) kept[i] = (crash_.names >> i) & 1U;
  }
  std::map<FolderKey, Names> after;
  std::map<ino_t, Image> images;
  // All names and images are worked out before anything is removed. Hard links share an inode and
  // so get one image, which matters because they must be one file again afterwards.
  for (const auto& [key, folder] : folders_) {
    after[key] = names_after(key, kept);
    for (const auto& [name, entry] : after[key]) {
      if (entry.ino != 0 && images.count(entry.ino) == 0) images[entry.ino] = crashed(entry.ino);
    }
  }
  // Each folder as the crash leaves it: every name made anew from the images.
  std::map<ino_t, std::string> made;
  // All folders are emptied before any is filled, so that the exclusive creates and the links
  // below meet no leftover names.
  for (const auto& [key, folder] : folders_) {
    for (const auto& [name, entry] : names_in(folder.path)) {
      ::unlink((folder.path + "/" + name).c_str());
    }
  }
  for (const auto& [key, folder] : folders_) {
    for (const auto& [name, entry] : after[key]) {
      const std::string path = folder.path + "/" + name;
      if (entry.ino == 0) {
        if (::symlink(entry.link.c_str(), path.c_str()) != 0) _exit(1);
        continue;
      }
      // A further name of a file already made, in this folder or another, becomes a hard link to
      // it.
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
      // The owner comes before the mode because a change of owner can clear the set-user-ID and
      // set-group-ID bits.
      if (::fchown(fd, image.uid, image.gid) != 0 || ::fchmod(fd, image.mode) != 0) _exit(1);
      if (image.acl && ::fsetxattr(fd, kAccessAcl, image.acl->data(), image.acl->size(), 0) != 0) {
        _exit(1);
      }
      ::close(fd);
      made[entry.ino] = path;
    }
  }
  // Leaves without running destructors or flushing buffered output, as a power cut would; the
  // status tells the test that the cut took place.
  _exit(kCutStatus);
}

int ForgetfulSystem::open(int dir, const char* name, int flags, mode_t mode) {
  // The folder is kept before the file is first read: what it holds then is on the disk.
  std::string base;
  FolderKey folder = folder_of(dir, name, base);
  struct stat before {};
  // Asked before the open, because after an O_CREAT the name exists either way.
  const bool existed = ::fstatat(dir, name, &before, AT_SYMLINK_NOFOLLOW) == 0;
  int fd = PassingSystem::open(dir, name, flags, mode);
  // An O_PATH descriptor is only a step on a path and cannot be read or flushed, so it is not
  // kept.
  if (fd >= 0 && (flags & O_PATH) == 0) {
    keep(fd);
    std::string own = name;
    names_[fd] = own.substr(own.rfind('/') == std::string::npos ? 0 : own.rfind('/') + 1);
  }
  if (fd >= 0 && (flags & O_CREAT) != 0 && !existed) {
    struct stat info {};
    ::fstat(fd, &info);
    record({Change::Kind::Create, folder, base, "", 0, {info.st_ino, ""}});
  }
  // An open with O_CREAT counts towards the cut even if the file was there already; a Create is
  // recorded only for a new name.
  return (flags & O_CREAT) != 0 ? changed(fd) : fd;
}

int ForgetfulSystem::close(int fd) {
  // Only the name is forgotten. The keeper stays, so a closed file can still be imaged at the
  // crash.
  names_.erase(fd);
  return PassingSystem::close(fd);
}

ssize_t ForgetfulSystem::write(int fd, const void* data, std::size_t size, off_t offset) {
  // The bytes go into the real file, so the program reads back what it wrote, while the flushed
  // image stays old until sync.
  return changed(PassingSystem::write(fd, data, size, offset));
}

ssize_t ForgetfulSystem::copy(int from, off_t from_offset, int to, off_t to_offset,
                              std::size_t size) {
  return changed(PassingSystem::copy(from, from_offset, to, to_offset, size));
}

int ForgetfulSystem::sync(int fd) {
  // Nothing goes to the real disk: what is flushed is what this system keeps. A flush of
  // anything may commit every file's size (a journal does), not its data.
  for (const auto& [ino, keeper] : keepers_) {
    struct stat info {};
    if (::fstat(keeper, &info) == 0) committed_size_[ino] = info.st_size;
  }
  int result = 0;
  if (std::optional<FolderKey> folder = folder_fd(fd)) {
    auto kept = folders_.find(*folder);
    if (kept != folders_.end()) {
      // Flushing a folder makes its present names durable and settles its pending changes, but
      // leaves the files' contents as last flushed.
      kept->second.flushed = names_in(kept->second.path);
      std::erase_if(unflushed_, [&](const Change& change) { return change.folder == *folder; });
    }
  } else {
    struct stat info {};
    if (::fstat(fd, &info) == 0 && keepers_.count(info.st_ino) != 0) {
      // Flushing a file makes its content, mode and owner durable but not its name: a new file
      // whose folder was not flushed can still vanish.
      flushed_[info.st_ino] = image_of(info.st_ino);
    }
    auto named = names_.find(fd);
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
  struct stat info {};
  // Must read the content before the cut, while it is still there. Growing a file frees nothing,
  // so it leaves no ghost.
  if (::fstat(fd, &info) == 0 && length < info.st_size && keepers_.count(info.st_ino) != 0) {
    ghost_[info.st_ino] = image_of(info.st_ino).data;
  }
  return changed(PassingSystem::truncate(fd, length));
}

int ForgetfulSystem::rename(int dir, const char* from, const char* to, unsigned flags) {
  // Acts as a file system without exchange: the refused call changes nothing and is not counted.
  if (no_swap_ && (flags & RENAME_EXCHANGE) != 0) {
    errno = EINVAL;
    return -1;
  }
  std::string from_base, to_base;
  FolderKey folder = folder_of(dir, from, from_base);
  // Called to have the target's folder tracked before the rename. The change itself is filed under
  // the old name's folder, so the replay takes both names to be in that one.
  folder_of(dir, to, to_base);
  int result = PassingSystem::rename(dir, from, to, flags);
  if (result == 0) record({Change::Kind::Rename, folder, from_base, to_base, flags, {}});
  return changed(result);
}

int ForgetfulSystem::link(int dir, const char* from, const char* to) {
  std::string from_base, to_base;
  FolderKey folder = folder_of(dir, from, from_base);
  folder_of(dir, to, to_base);
  int result = PassingSystem::link(dir, from, to);
  if (result == 0) record({Change::Kind::Link, folder, from_base, to_base, 0, {}});
  return changed(result);
}

int ForgetfulSystem::unlink(int dir, const char* name) {
  std::string base;
  FolderKey folder = folder_of(dir, name, base);
  struct stat info {};
  // Checked before the unlink, while the name can still be looked up. With another hard link left,
  // the file lives on and frees nothing.
  if (::fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
      info.st_nlink == 1) {
    // Its blocks are free: what they held on the disk may turn up in a file that takes them.
    auto flushed = flushed_.find(info.st_ino);
    if (flushed != flushed_.end()) freed_ = flushed->second.data;
  }
  int result = PassingSystem::unlink(dir, name);
  if (result == 0) record({Change::Kind::Unlink, folder, base, "", 0, {}});
  return changed(result);
}

int ForgetfulSystem::chown(int fd, uid_t owner, gid_t group) {
  // Nothing needs recording for owner, mode or attributes: the next image reads them from the
  // file, and until a flush the old image keeps the former ones.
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
