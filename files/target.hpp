#pragma once

// A data file opened to be written: the checks that decide whether the program may write it,
// made before anything is written, and the locks that keep other counters out meanwhile.
//
// The name is walked from the counter's folder (files/walk.hpp) and written only along trusted
// links: every symbolic link on the way must belong to the operator (the real user) or to root.
// No data file may lead to a scratch file (by a name in its chain, or by being the same file),
// nor be one of the other data files the caller names, nor have a second name (a hard link):
// one file, one writer. The folder it lies in is locked for the rest of the run, the file itself
// exclusively; once locked, its name in that folder must still stand for it. Every later call
// is made relative to the descriptor of that folder.

#include <sys/stat.h>

#include <string>
#include <vector>

#include "files/descriptor.hpp"
#include "files/status.hpp"
#include "files/walk.hpp"

namespace files {

enum class Purpose {
  Append,   // records added at the end; made when missing
  Rewrite,  // cut and written anew (TEMP.DAT); made when missing
  Replace,  // replaced by a new file beside it; read as well; never made
  Make,     // made by a new file beside it; must be missing
  Read,     // only read, as a write would find it (an import): locked shared; never made
};

class Target {
 public:
  Target() = default;
  ~Target();
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  // Opens the data file `name` for `purpose` after every check, and locks it. `walked`: the
  // walk of `name` already made for this operation, if any. `others`: walks of data files it
  // must not be the same file as. On failure nothing has been changed but a file made by the
  // open itself, which is gone again.
  Status open(const char* name, Purpose purpose, Walk* walked = nullptr,
              const std::vector<const Walk*>& others = {});
  // The name still stands for the open file in its folder, and the file still has a name.
  Status still_named() const;
  // Removes the file the open made, if its name still stands for it.
  void remove_made();
  void close();

  const char* name() const { return name_; }
  bool exists() const { return fd_.valid(); }
  bool made() const { return made_; }
  int fd() const { return fd_.get(); }
  // The folder the file lies in (O_PATH), for the calls made beside it.
  int dir() const { return walk_.dir.get(); }
  const Walk& walked() const { return walk_; }
  const std::string& base() const { return walk_.base(); }
  const struct stat& info() const { return info_; }

 private:
  Status try_open(Purpose purpose, const std::vector<const Walk*>& others, bool& again);
  Status check_links() const;
  Status check_names(const std::vector<const Walk*>& others);
  Status open_file(Purpose purpose, bool& again);

  const char* name_ = "";
  Walk walk_;
  Descriptor fd_;
  bool made_ = false;
  struct stat info_ {};
};

}  // namespace files
