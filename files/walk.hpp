#pragma once

// Where a name leads, found from the counter's folder one component at a time: each opened with
// O_PATH|O_NOFOLLOW relative to the folder before it and looked at through that descriptor, each
// symbolic link read from its own descriptor and followed from the folder it stands in (from "/"
// when its target is absolute). Nothing is looked up by a path twice: the descriptors found are
// the ones the operation then uses, whatever is swapped in the folders meanwhile.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "files/descriptor.hpp"
#include "files/status.hpp"

namespace files {

// A name as it stands in one folder: the folder's device and inode, and the name.
struct Place {
  dev_t dev = 0;
  ino_t ino = 0;
  std::string name;
  bool operator==(const Place&) const = default;
};

// One symbolic link met on the way.
struct Link {
  std::string spelled;  // as the chain spells it, relative to the counter's folder
  std::string name;     // its last component
  uid_t owner;
  Place place;
  nlink_t names = 1;       // of the link itself: more than one is a hard link to it
  uid_t folder_owner = 0;  // of the folder that holds it
  mode_t folder_mode = 0;
};

struct Walk {
  std::string name;    // the name walked
  Descriptor dir;      // O_PATH: the folder the final name lies in
  std::string folder;  // that folder as the chain spells it from the counter's: "" for its own
  Place place;         // that folder and the final name
  std::vector<Link> links;
  Descriptor object;    // O_PATH: what the final name stands for (never a link); none when missing
  struct stat info {};  // of `object`
  // Why the name leads nowhere: ELOOP, a folder that cannot be searched, ENOENT for a missing
  // folder on the way (so a missing file, for a reader).
  Status status;

  const std::string& base() const { return place.name; }
  bool exists() const { return object.valid(); }
};

Walk walk(const char* name);

}  // namespace files
