#pragma once

// Systems for the file code that tests hand in: one that passes every call on to the system in
// use before it, and on it one that fails chosen calls, as a full disk, a failing device or a
// file system without some feature would.

#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "system/system.hpp"

namespace testing_support {

// Passes every call on to the system that was in use when it was made; in use by the file code
// for as long as it lives.
class PassingSystem : public sys::System {
 public:
  PassingSystem();
  ~PassingSystem() override;
  PassingSystem(const PassingSystem&) = delete;
  PassingSystem& operator=(const PassingSystem&) = delete;

  int open(int dir, const char* name, int flags, mode_t mode) override;
  ssize_t read(int fd, void* buffer, std::size_t size, off_t offset) override;
  ssize_t write(int fd, const void* data, std::size_t size, off_t offset) override;
  ssize_t copy(int from, off_t from_offset, int to, off_t to_offset, std::size_t size) override;
  int sync(int fd) override;
  int write_back(int fd, off_t offset, off_t size) override;
  int drop_cache(int fd, off_t offset, off_t size) override;
  int truncate(int fd, off_t length) override;
  int rename(int dir, const char* from, const char* to, unsigned flags) override;
  int link(int dir, const char* from, const char* to) override;
  int unlink(int dir, const char* name) override;
  int make_folder(int dir, const char* name, mode_t mode) override;
  int remove_folder(int dir, const char* name) override;
  const char* environment(const char* name) override;
  int host_name(char* name, std::size_t size) override;
  pid_t process_id() override;
  int poll(pollfd* fds, nfds_t count, int timeout_ms) override;
  std::chrono::steady_clock::time_point monotonic() override;
  ssize_t write_out(int fd, const void* data, std::size_t size) override;
  int descriptor_flags(int fd) override;
  int forbid_dumps() override;
  int close(int fd) override;
  int stat(int fd, struct stat& info) override;
  int stat_at(int dir, const char* name, struct stat& info) override;
  ssize_t read_link(int fd, char* buffer, std::size_t size) override;
  int list(int dir, std::vector<std::string>& names) override;
  int lock(int fd, int how) override;
  int chown(int fd, uid_t owner, gid_t group) override;
  int chmod(int fd, mode_t mode) override;
  ssize_t get_attribute(int fd, const char* name, void* value, std::size_t size) override;
  int set_attribute(int fd, const char* name, const void* value, std::size_t size) override;
  int remove_attribute(int fd, const char* name) override;
  int local_time(std::tm& now) override;
  int local_time_at(std::time_t when, std::tm& local) override;
  int sleep(const timespec& wait, timespec* left) override;
  ssize_t random(void* buffer, std::size_t size) override;
  uid_t real_user() override;
  uid_t effective_user() override;
  gid_t effective_group() override;
  int groups(std::vector<gid_t>& groups) override;
  int user_name(uid_t uid, std::string& name) override;
  int group_name(gid_t gid, std::string& name) override;

 protected:
  sys::System& real() { return *real_; }

 private:
  sys::System* real_;
};

// The kinds of call. Look is an open with O_PATH, a step of a walk, which opens nothing to read
// or write.
enum class Call {
  Open,
  Read,
  Write,
  Sync,
  Truncate,
  Rename,
  Link,
  Unlink,
  Close,
  Look,
  Stat,
  ReadLink,
  List,
  Lock,
  Chown,
  Chmod,
  GetAttribute,
  SetAttribute,
  RemoveAttribute,
  Copy,
  WriteBack,
  DropCache,
};

// What `Fault::file` says for the calls on a folder (a folder's flush, lock or listing).
inline const std::string kFolder = "/";

// One call to fail: the nth call of its kind on `file` (a file name, or the start of one, so
// that "TICKET.NEW" stands for every scratch file of that stem; kFolder for a folder; empty for
// any file). A failing write with `partial` first writes about half of its bytes; a read or a
// copy with `partial` succeeds short, and a copy with error 0 copies nothing. With `after`, every
// call from the nth on fails.
struct Fault {
  Call call;
  std::string file;
  int error = EIO;
  int nth = 1;
  bool partial = false;
  bool after = false;
};

class FaultySystem : public PassingSystem {
 public:
  explicit FaultySystem(std::vector<Fault> faults);

  // How many of the faults have struck so far.
  int struck() const { return struck_; }

  int open(int dir, const char* name, int flags, mode_t mode) override;
  ssize_t read(int fd, void* buffer, std::size_t size, off_t offset) override;
  ssize_t write(int fd, const void* data, std::size_t size, off_t offset) override;
  ssize_t copy(int from, off_t from_offset, int to, off_t to_offset, std::size_t size) override;
  int sync(int fd) override;
  int write_back(int fd, off_t offset, off_t size) override;
  int drop_cache(int fd, off_t offset, off_t size) override;
  int truncate(int fd, off_t length) override;
  int rename(int dir, const char* from, const char* to, unsigned flags) override;
  int link(int dir, const char* from, const char* to) override;
  int unlink(int dir, const char* name) override;
  int close(int fd) override;
  int stat(int fd, struct stat& info) override;
  int stat_at(int dir, const char* name, struct stat& info) override;
  ssize_t read_link(int fd, char* buffer, std::size_t size) override;
  int list(int dir, std::vector<std::string>& names) override;
  int lock(int fd, int how) override;
  int chown(int fd, uid_t owner, gid_t group) override;
  int chmod(int fd, mode_t mode) override;
  ssize_t get_attribute(int fd, const char* name, void* value, std::size_t size) override;
  int set_attribute(int fd, const char* name, const void* value, std::size_t size) override;
  int remove_attribute(int fd, const char* name) override;

 private:
  // The fault that strikes this call, or nullptr.
  const Fault* strikes(Call call, const std::string& file);
  std::string name_of(int fd) const;

  struct Armed {
    Fault fault;
    int seen = 0;
  };
  std::vector<Armed> faults_;
  std::map<int, std::string> names_;
  std::set<int> looks_;  // the O_PATH descriptors
  int struck_ = 0;
  int half_written_ = -1;  // the file whose next write fails after a partial one
  int half_error_ = 0;
};

}  // namespace testing_support
