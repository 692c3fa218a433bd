#pragma once

// A data file opened to be written: the checks that decide whether the program may write it,
// made before anything is written, and the locks that keep other counters out meanwhile.
//
// A name leads to the file it is written through only along trusted links: every symbolic link
// on the way must belong to the operator (the real user) or to root. No data file may lead to a
// scratch file (by a name in its chain, or by being the same file), nor be one of the other data
// files the caller names. The file is locked exclusively, and so is the folder it lies in, each
// waited for up to about a second; once locked, the name must still lead to the same file.

#include <sys/stat.h>

#include <initializer_list>
#include <string>

#include "records/lock.hpp"
#include "records/status.hpp"

namespace records {

enum class Purpose {
  Append,   // records added at the end; made when missing; a second hard link only for its owner
  Rewrite,  // cut and written anew (TEMP.DAT); made when missing; no second hard link
  Replace,  // replaced by a new file beside it; read as well; never made; no second hard link
  Make,     // made by a new file beside it; must be missing
};

class Target {
 public:
  Target() = default;
  ~Target();
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  // Opens the data file `name` for `purpose` after every check, and locks it. `others`: data
  // files it must not be the same file as. On failure nothing has been changed but a file
  // made by the open itself, which is gone again.
  Status open(const char* name, Purpose purpose, std::initializer_list<const char*> others = {});
  // The name still leads to the open file, and the file still has a name.
  Status still_named() const;
  // Removes the file the open made, if its name still stands for it.
  void remove_made();
  void close();

  const char* name() const { return name_; }
  bool exists() const { return fd_ >= 0; }
  bool made() const { return made_; }
  int fd() const { return fd_; }
  int dir() const { return dir_; }
  const std::string& base() const { return base_; }
  const struct stat& info() const { return info_; }

 private:
  Status try_open(Purpose purpose, std::initializer_list<const char*> others, bool& again);
  Status check_links(const struct Chain& chain) const;
  Status check_same_files(Purpose purpose, std::initializer_list<const char*> others) const;

  const char* name_ = "";
  std::string folder_, base_;
  int fd_ = -1, dir_ = -1;
  bool made_ = false;
  struct stat info_ {};
  FolderGuard folder_lock_;
};

}  // namespace records
