#pragma once

// A system for the file code that forgets what was not flushed, as a power cut does, in the
// spirit of LevelDB's fault-injection Env. It passes every call on to the real folders and keeps,
// beside them, what is on the disk: each file's data, mode, owner and access list as of its last
// flush (by inode, so hard links and renames follow it), each folder's names as of that folder's
// own last flush, and the name changes made since, in order. Every folder the program reaches
// (the current one, and any a link leads to) is kept apart: a flush of one keeps nothing of
// another. After the `cut`th call that changes anything it puts the folders into a state a real
// crash could leave and ends the process at once, with no destructor or clean-up of the program:
// run it in a forked child.

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/faulty_system.hpp"

namespace testing_support {

// What survives of the data that was not flushed.
enum class Data {
  Forgotten,   // each file's data as last flushed
  Torn,        // the whole pages of the data as it stands, in order; the rest as last flushed
  Scattered,   // each 512-byte sector within the old length new or old, by the seed: tears
               // within a page, and pages kept out of order; the size old or new
  Kept,        // all of it
  SizeAhead,   // the size a later flush of anything committed, over the data as last flushed:
               // zeros where the records should be
  StaleAhead,  // the same with stale bytes: what the file, or a file removed, held there before
};

// One crash.
struct Crash {
  Data data = Data::Forgotten;
  // Which of the name changes that their folders had not flushed survive: bit i for the i-th
  // made, in whatever folder, the others lost.
  unsigned names = 0;
  unsigned seed = 0;  // for Data::Scattered
};
inline constexpr unsigned kAllNames = ~0U;

// The crashes each cut is tried with: every subset of up to four unflushed name changes with the
// data forgotten or kept, and every other shape of the data with no or all name changes kept.
std::vector<Crash> crashes();

// How a process ended by a power cut exits; and how it exits when the crash asks for a name
// change it has not made (a subset of more changes than there were, already tried).
inline constexpr int kCutStatus = 77;
inline constexpr int kNoSuchCrash = 78;

class ForgetfulSystem : public PassingSystem {
 public:
  // The current folder is kept from the start, others from when the program reaches them. `cut`:
  // after which changing call the power goes; 0 for none. `no_swap`: a file system that cannot
  // swap two names (RENAME_EXCHANGE answers EINVAL). `flush_fails`: a file whose flushes report
  // EIO after its data reached the disk, as a device that fails late does.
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
  // A name of a folder: a file's inode, or a symbolic link's text.
  struct Name {
    ino_t ino = 0;
    std::string link;
    bool operator==(const Name&) const = default;
  };
  using Names = std::map<std::string, Name>;
  using FolderKey = std::pair<dev_t, ino_t>;
  struct Folder {
    std::string path;
    Names flushed;  // as of the folder's last flush
  };
  // A name change a folder has not flushed yet.
  struct Change {
    enum class Kind { Create, Rename, Link, Unlink } kind;
    FolderKey folder;
    std::string from, to;  // Create and Unlink: `from` alone
    unsigned flags = 0;
    Name made;  // Create: what the new name holds
  };

  // After a call that changed something: the power goes when it is the cut's.
  template <class Result>
  Result changed(Result result);
  // The folder `name` lies in, seen from `dir`, kept from now on; and the name's last part.
  FolderKey folder_of(int dir, const std::string& name, std::string& base);
  void track(const FolderKey& key, const std::string& path);
  void record(Change change);
  // Keeps a descriptor of every file met, to read it as it stands at the cut.
  void keep(int fd);
  Image image_of(ino_t ino) const;
  Image crashed(ino_t ino) const;
  static Names names_in(const std::string& path);
  // A folder's names after the crash: as flushed, with the chosen unflushed changes made again.
  Names names_after(const FolderKey& key, const std::vector<bool>& kept) const;
  // The folder `fd` is open on, kept from now on; nothing when it is a file.
  std::optional<FolderKey> folder_fd(int fd);
  [[noreturn]] void cut_power() const;

  int cut_;
  Crash crash_;
  bool no_swap_;
  std::string flush_fails_;
  int changes_ = 0;
  std::string root_;  // the current folder at the start: only folders within it are kept
  std::map<FolderKey, Folder> folders_;
  std::vector<Change> unflushed_;
  std::map<ino_t, Image> flushed_;
  // The size each file had when something was last flushed: a journal may have committed it.
  std::map<ino_t, off_t> committed_size_;
  // What a file held before it was cut shorter or removed: the stale bytes of its old blocks.
  std::map<ino_t, std::string> ghost_;
  std::string freed_;
  std::map<ino_t, int> keepers_;
  std::map<int, std::string> names_;  // the name each descriptor was opened by
};

}  // namespace testing_support
