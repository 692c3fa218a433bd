/*
 * Forwards the calls of the System interface to the kernel and the C library, and keeps the one
 * pointer that decides which implementation callers get. system() answers the object `current`
 * points to, and use_system() swaps that pointer and hands back the former one so that it can be
 * restored. Methods whose namesake reports failure in another way turn that into -1. The swap is a
 * plain pointer write without a lock, so it belongs where no other thread is making calls.
 */
#include "system/system.hpp"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sys {

namespace {

class Posix final : public System {
 public:
  int open(int dir, const char* name, int flags, mode_t mode) override {
    return ::openat(dir, name, flags, mode);
  }
  ssize_t read(int fd, void* buffer, std::size_t size, off_t offset) override {
    return ::pread(fd, buffer, size, offset);
  }
  ssize_t write(int fd, const void* data, std::size_t size, off_t offset) override {
    return ::pwrite(fd, data, size, offset);
  }
  ssize_t copy(int from, off_t from_offset, int to, off_t to_offset, std::size_t size) override {
    // The offsets are parameters taken by value, so the call advances only these local copies, and
    // neither descriptor's own position moves. After a short copy the caller goes on by adding the
    // returned count to both offsets itself.
    return ::copy_file_range(from, &from_offset, to, &to_offset, size, 0);
  }
  int sync(int fd) override { return ::fsync(fd); }
  int write_back(int fd, off_t offset, off_t size) override {
    return ::sync_file_range(fd, offset, size, SYNC_FILE_RANGE_WRITE);
  }
  int drop_cache(int fd, off_t offset, off_t size) override {
    // posix_fadvise returns the error number instead of setting errno; a returned EBADF, for
    // example, becomes errno EBADF and the answer -1.
    int error = ::posix_fadvise(fd, offset, size, POSIX_FADV_DONTNEED);
    if (error == 0) return 0;
    errno = error;
    return -1;
  }
  int truncate(int fd, off_t length) override { return ::ftruncate(fd, length); }
  int rename(int dir, const char* from, const char* to, unsigned flags) override {
    // A plain rename keeps to renameat, so it does not depend on the kernel or file system
    // supporting renameat2.
    if (flags == 0) return ::renameat(dir, from, dir, to);
    return ::renameat2(dir, from, dir, to, flags);
  }
  int link(int dir, const char* from, const char* to) override {
    return ::linkat(dir, from, dir, to, 0);
  }
  int unlink(int dir, const char* name) override { return ::unlinkat(dir, name, 0); }
  int make_folder(int dir, const char* name, mode_t mode) override {
    return ::mkdirat(dir, name, mode);
  }
  int remove_folder(int dir, const char* name) override {
    return ::unlinkat(dir, name, AT_REMOVEDIR);
  }
  int close(int fd) override { return ::close(fd); }
  int stat(int fd, struct stat& info) override { return ::fstat(fd, &info); }
  int stat_at(int dir, const char* name, struct stat& info) override {
    return ::fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW);
  }
  ssize_t read_link(int fd, char* buffer, std::size_t size) override {
    // The empty path makes the call read the link that `fd` itself refers to. The text is not
    // NUL-terminated, so the returned count is its only length.
    return ::readlinkat(fd, "", buffer, size);
  }
  int list(int dir, std::vector<std::string>& names) override {
    names.clear();
    // closedir below closes the descriptor given to fdopendir, so `dir` itself must not be handed
    // over. A fresh open, unlike a dup, also has its own read position, so each listing starts at
    // the first entry.
    int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    DIR* entries = ::fdopendir(fd);
    // The stream takes over the descriptor only when fdopendir succeeds; until then it must be
    // closed here.
    if (entries == nullptr) {
      ::close(fd);
      return -1;
    }
    while (const dirent* entry = ::readdir(entries)) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
        names.emplace_back(entry->d_name);
      }
    }
    ::closedir(entries);
    return 0;
  }
  int lock(int fd, int how) override { return ::flock(fd, how); }
  int chown(int fd, uid_t owner, gid_t group) override { return ::fchown(fd, owner, group); }
  int chmod(int fd, mode_t mode) override { return ::fchmod(fd, mode); }
  ssize_t get_attribute(int fd, const char* name, void* value, std::size_t size) override {
    return ::fgetxattr(fd, name, value, size);
  }
  int set_attribute(int fd, const char* name, const void* value, std::size_t size) override {
    // Flags of 0 create the attribute or replace its value, whichever applies.
    return ::fsetxattr(fd, name, value, size, 0);
  }
  int remove_attribute(int fd, const char* name) override { return ::fremovexattr(fd, name); }
  int local_time(std::tm& now) override {
    // Seconds, not a nanosecond count, so every year up to 9999 comes out right.
    std::time_t seconds = ::time(nullptr);
    if (seconds == static_cast<std::time_t>(-1) || ::localtime_r(&seconds, &now) == nullptr) {
      return -1;
    }
    return 0;
  }
  int local_time_at(std::time_t when, std::tm& local) override {
    return ::localtime_r(&when, &local) == nullptr ? -1 : 0;
  }
  int sleep(const timespec& wait, timespec* left) override { return ::nanosleep(&wait, left); }
  // The count may be lower than `size` for large requests or after a signal, so the caller has to
  // look at it.
  ssize_t random(void* buffer, std::size_t size) override { return ::getrandom(buffer, size, 0); }
  uid_t real_user() override { return ::getuid(); }
  uid_t effective_user() override { return ::geteuid(); }
  gid_t effective_group() override { return ::getegid(); }
  int groups(std::vector<gid_t>& groups) override {
    // A size of 0 only asks for the number of groups. The second call fills the list, and its own
    // count sets the final length, as the set may have shrunk in between; if it grew from a
    // nonzero size, that call fails and so does this method.
    int count = ::getgroups(0, nullptr);
    if (count < 0) return -1;
    groups.resize(static_cast<std::size_t>(count));
    count = ::getgroups(count, groups.data());
    if (count < 0) return -1;
    groups.resize(static_cast<std::size_t>(count));
    return 0;
  }
  int user_name(uid_t uid, std::string& name) override {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    // An unknown id returns 0 with `found` null, so both have to be tested.
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr)
      return -1;
    // pw_name points into the local buffer, so the text must be copied out before returning.
    name = found->pw_name;
    return 0;
  }
  int group_name(gid_t gid, std::string& name) override {
    group entry{};
    group* found = nullptr;
    char buffer[4096];
    if (::getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr)
      return -1;
    name = found->gr_name;
    return 0;
  }
  const char* environment(const char* name) override { return std::getenv(name); }
  int host_name(char* name, std::size_t size) override { return ::gethostname(name, size); }
  pid_t process_id() override { return ::getpid(); }
  int poll(pollfd* fds, nfds_t count, int timeout_ms) override {
    return ::poll(fds, count, timeout_ms);
  }
  std::chrono::steady_clock::time_point monotonic() override {
    return std::chrono::steady_clock::now();
  }
  ssize_t write_out(int fd, const void* data, std::size_t size) override {
    return ::write(fd, data, size);
  }
  int descriptor_flags(int fd) override { return ::fcntl(fd, F_GETFD); }
  int forbid_dumps() override { return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }
};

// The operating system's own, never destroyed: descriptors held by the statics of other files
// are closed through it at exit, when the statics of this file may already be gone.
union Lasting {
  // Being constexpr, this lets the object be built before any code runs. A union does not destroy
  // its members by itself, and Posix's destructor is not trivial, so the empty destructor below
  // must be written out; it leaves `posix` usable during exit.
  constexpr Lasting() : posix() {}
  ~Lasting() {}
  Posix posix;
};
// constinit makes the build fail if this ever needs run-time initialisation, so constructors of
// statics in other files can already use it.
constinit Lasting lasting;
System* current = &lasting.posix;

}  // namespace

System& system() { return *current; }

System* use_system(System* replacement) {
  System* previous = current;
  // A replacement is not owned: it must live until another one is set, or nullptr brings back the
  // system's own.
  current = replacement == nullptr ? &lasting.posix : replacement;
  return previous;
}

}  // namespace sys
