#pragma once

// Where a name leads: its chain of symbolic links, followed one by one, and the names the
// program keeps for its own scratch files.

#include <sys/types.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "records/status.hpp"

namespace records {

// One symbolic link met on the way to a file.
struct Link {
  std::string path;  // where the link itself stands, as an absolute path
  uid_t owner;
};

// What a name stands for. Every symbolic link on the way is followed, a folder's as well as the
// file's, so `path` is an absolute path without links; it may name a missing file (a dangling
// link's target).
struct Chain {
  std::string path;
  std::vector<Link> links;
  Status status;  // why the name cannot be followed: a loop, a folder that cannot be searched

  std::string folder() const;
  std::string base() const;
};
Chain follow(const char* name);

// The path a name finally stands for (see follow); the name itself when it cannot be followed.
std::string final_target(const char* name);
// The folder a path lies in ("." for a bare name).
std::string folder_of(const std::string& path);
// The last part of a path.
std::string base_of(const std::string& path);

// TICKET.NEW, TICKET.OLD and TRAIN.NEW, alone or followed by a suffix ("TICKET.NEW.k3J9xQ"): the
// names of scratch files, which no data file may lead to.
bool is_scratch_name(std::string_view name);
// A fresh name for a scratch file of `stem`: the stem, a dot and six random letters and digits.
std::string scratch_name(const char* stem);

// The name of user `uid` (or group `gid`), or the number when it has none.
std::string user_name(uid_t uid);
std::string group_name(gid_t gid);

// Removes what runs of this user left behind in the folder of `beside`'s final target: files
// named by one of `stems` and a random suffix, as scratch_name makes them. Files of other users
// are left alone, and so is any file a data file leads to.
void remove_leftovers(const char* beside, std::initializer_list<const char*> stems);

}  // namespace records
