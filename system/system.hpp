#pragma once

// Every call the program makes of the outside world but the terminal and the shared store's
// connection, behind one small interface: files, folders, locks, stats, ACLs, reads of /proc, the
// clock, sleeping, random bytes, the user's and group's identity and the user database. The
// program uses the system's own, thin as the calls themselves, and tests hand in one that fails
// a chosen call or forgets what was not flushed. What holds: no file but system.cpp makes these
// calls (the console's terminal files excepted for the terminal's); a check of `make test` reads
// every library's undefined symbols to keep it so. Every call answers as its POSIX namesake does:
// -1 (or a negative count) and errno on failure.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

namespace sys {

class System {
 public:
  virtual ~System() = default;
  // openat(2): `name` in the folder `dir`.
  virtual int open(int dir, const char* name, int flags, mode_t mode) = 0;
  // pread(2) and pwrite(2).
  virtual ssize_t read(int fd, void* buffer, std::size_t size, off_t offset) = 0;
  virtual ssize_t write(int fd, const void* data, std::size_t size, off_t offset) = 0;
  // copy_file_range(2) between two offsets; 0 when nothing was copied.
  virtual ssize_t copy(int from, off_t from_offset, int to, off_t to_offset, std::size_t size) = 0;
  // fsync(2), of a file or a folder.
  virtual int sync(int fd) = 0;
  // sync_file_range(2) with SYNC_FILE_RANGE_WRITE: starts writing those bytes to the disk and
  // waits for none of it. It makes nothing durable: only a flush does that.
  virtual int write_back(int fd, off_t offset, off_t size) = 0;
  // posix_fadvise(2) with POSIX_FADV_DONTNEED: the cached pages of those bytes are not needed
  // again. Answers -1 and errno on failure, as the other calls do.
  virtual int drop_cache(int fd, off_t offset, off_t size) = 0;
  // ftruncate(2).
  virtual int truncate(int fd, off_t length) = 0;
  // renameat2(2) within one folder; `flags` as renameat2 takes them (0 for a plain rename).
  virtual int rename(int dir, const char* from, const char* to, unsigned flags) = 0;
  // linkat(2) within one folder.
  virtual int link(int dir, const char* from, const char* to) = 0;
  // unlinkat(2) of a file.
  virtual int unlink(int dir, const char* name) = 0;
  // mkdirat(2), and unlinkat(2) of an empty folder (AT_REMOVEDIR).
  virtual int make_folder(int dir, const char* name, mode_t mode) = 0;
  virtual int remove_folder(int dir, const char* name) = 0;
  virtual int close(int fd) = 0;
  // fstat(2); and fstatat(2) of a name in `dir`, never following a link at the end.
  virtual int stat(int fd, struct stat& info) = 0;
  virtual int stat_at(int dir, const char* name, struct stat& info) = 0;
  // readlinkat(fd, "", ...) of a link opened with O_PATH|O_NOFOLLOW.
  virtual ssize_t read_link(int fd, char* buffer, std::size_t size) = 0;
  // The names in the folder `dir` (without "." and ".."), as readdir(3) gives them.
  virtual int list(int dir, std::vector<std::string>& names) = 0;
  // flock(2).
  virtual int lock(int fd, int how) = 0;
  // fchown(2) and fchmod(2).
  virtual int chown(int fd, uid_t owner, gid_t group) = 0;
  virtual int chmod(int fd, mode_t mode) = 0;
  // fgetxattr(2), fsetxattr(2) and fremovexattr(2).
  virtual ssize_t get_attribute(int fd, const char* name, void* value, std::size_t size) = 0;
  virtual int set_attribute(int fd, const char* name, const void* value, std::size_t size) = 0;
  virtual int remove_attribute(int fd, const char* name) = 0;

  // time(2) and localtime_r(3): the local calendar time now.
  virtual int local_time(std::tm& now) = 0;
  // localtime_r(3) of the time `when` (seconds since 1970).
  virtual int local_time_at(std::time_t when, std::tm& local) = 0;
  // nanosleep(2).
  virtual int sleep(const timespec& wait, timespec* left) = 0;
  // getrandom(2), without flags.
  virtual ssize_t random(void* buffer, std::size_t size) = 0;
  // getuid(2), geteuid(2), getegid(2), and getgroups(2) into `groups`.
  virtual uid_t real_user() = 0;
  virtual uid_t effective_user() = 0;
  virtual gid_t effective_group() = 0;
  virtual int groups(std::vector<gid_t>& groups) = 0;
  // getpwuid_r(3) and getgrgid_r(3): the name of a user or a group; -1 when it has none.
  virtual int user_name(uid_t uid, std::string& name) = 0;
  virtual int group_name(gid_t gid, std::string& name) = 0;
  // getenv(3): the value of the environment's variable `name`, or nullptr.
  virtual const char* environment(const char* name) = 0;
  // gethostname(2).
  virtual int host_name(char* name, std::size_t size) = 0;
  // getpid(2).
  virtual pid_t process_id() = 0;
  // poll(2).
  virtual int poll(pollfd* fds, nfds_t count, int timeout_ms) = 0;
  // The steady clock (CLOCK_MONOTONIC): never set back, the clock of every deadline.
  virtual std::chrono::steady_clock::time_point monotonic() = 0;
  // write(2), at the descriptor's own position: for standard output and standard error.
  virtual ssize_t write_out(int fd, const void* data, std::size_t size) = 0;
  // fcntl(2) with F_GETFD: whether the descriptor is open (-1 and EBADF when it is not).
  virtual int descriptor_flags(int fd) = 0;
  // prctl(2) with PR_SET_DUMPABLE 0: no core file of this process, and no other process of its
  // user may trace it or read its memory.
  virtual int forbid_dumps() = 0;
};

// The system the file code uses now.
System& system();

// The clock of deadlines, read through the system in use: std::chrono's steady clock.
struct Clock {
  using duration = std::chrono::steady_clock::duration;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::steady_clock::time_point;
  static constexpr bool is_steady = true;
  static time_point now() { return system().monotonic(); }
};
// Makes `replacement` the system the file code uses, or the operating system's own again with
// nullptr; returns the one used before.
System* use_system(System* replacement);

}  // namespace sys
