#pragma once

// A system for the file code that forgets what was not flushed, as a power cut does, in the
// spirit of LevelDB's fault-injection Env. It passes every call on to the real folder and keeps,
// beside it, the flushed state of that one folder: each file's data, mode, owner and access list
// as of its last flush (by inode, so hard links and renames follow it), and the folder's names as
// of the folder's last flush. After the `cut`th call that changes anything it puts the folder into
// a state a real crash could leave and ends the process at once, with no destructor or clean-up
// of the program: run it in a forked child.

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>

#include "tests/faulty_system.hpp"

namespace testing_support {

// What survives of what was not flushed.
enum class Crash {
  Forgotten,     // the names as last flushed, each file's data as last flushed
  TornData,      // the names as last flushed, the whole pages of the data as it stands kept
  KeptData,      // the names as last flushed, all data kept
  KeptNames,     // the names as they stand, the data as last flushed
  KeptTornData,  // the names as they stand, the whole pages of the data kept
};
inline constexpr Crash kCrashes[] = {Crash::Forgotten, Crash::TornData, Crash::KeptData,
                                     Crash::KeptNames, Crash::KeptTornData};

// How a process ended by a power cut exits.
inline constexpr int kCutStatus = 77;

class ForgetfulSystem : public PassingSystem {
 public:
  // The current folder is the one kept. `cut`: after which changing call the power goes; 0 for
  // none. `no_swap`: a file system that cannot swap two names (RENAME_EXCHANGE answers EINVAL).
  // `flush_fails`: a file whose flushes report EIO after its data reached the disk, as a device
  // that fails late does.
  ForgetfulSystem(int cut, Crash crash, bool no_swap = false, std::string flush_fails = "");
  ~ForgetfulSystem() override;

  // The calls that changed something so far.
  int changes() const { return changes_; }

  int open(int dir, const char* name, int flags, mode_t mode) override;
  ssize_t write(int fd, const void* data, std::size_t size, off_t offset) override;
  ssize_t copy(int from, off_t from_offset, int to, off_t to_offset, std::size_t size) override;
  int sync(int fd) override;
  int write_back(int fd, off_t offset, off_t size) override;
  int truncate(int fd, off_t length) override;
  int rename(int dir, const char* from, const char* to, unsigned flags) override;
  int link(int dir, const char* from, const char* to) override;
  int unlink(int dir, const char* name) override;
  int chown(int fd, uid_t owner, gid_t group) override;
  int chmod(int fd, mode_t mode) override;
  int set_attribute(int fd, const char* name, const void* value, std::size_t size) override;
  int remove_attribute(int fd, const char* name) override;
  int close(int fd) override;

 private:
  // A file as it stands on the disk after a crash.
  struct Image {
    std::string data;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::optional<std::string> acl;
  };
  // A name of the folder: a file's inode, or a symbolic link's text.
  struct Name {
    ino_t ino = 0;
    std::string link;
    bool operator==(const Name&) const = default;
  };

  // After a call that changed something: the power goes when it is the cut's.
  template <class Result>
  Result changed(Result result);
  // Keeps a descriptor of every file of the folder met, to read it as it stands at the cut.
  void keep(int fd);
  Image image_of(ino_t ino) const;
  std::map<std::string, Name> names_now() const;
  bool is_folder(int fd) const;
  [[noreturn]] void cut_power() const;

  int cut_;
  Crash crash_;
  bool no_swap_;
  std::string flush_fails_;
  int changes_ = 0;
  dev_t dev_ = 0;
  ino_t folder_ = 0;
  std::string path_;
  std::map<std::string, Name> flushed_names_;
  std::map<ino_t, Image> flushed_;
  std::map<ino_t, int> keepers_;
  std::map<int, std::string> names_;  // the name each descriptor was opened by
};

}  // namespace testing_support
