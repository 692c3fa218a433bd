#pragma once

// Users and groups as the messages name them.

#include <sys/types.h>

#include <string>

namespace files {

// The name of user `uid` (or group `gid`), or the number when it has none.
std::string user_name(uid_t uid);
std::string group_name(gid_t gid);

}  // namespace files
