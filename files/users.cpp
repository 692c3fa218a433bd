/*
 * Asks the system layer for the name of an id; any nonzero result gives the decimal number
 * instead.
 */
#include "files/users.hpp"

#include "system/system.hpp"

namespace files {

std::string user_name(uid_t uid) {
  std::string name;
  return sys::system().user_name(uid, name) == 0 ? name : std::to_string(uid);
}

std::string group_name(gid_t gid) {
  std::string name;
  return sys::system().group_name(gid, name) == 0 ? name : std::to_string(gid);
}

}  // namespace files
