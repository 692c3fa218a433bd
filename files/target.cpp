#include "files/target.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/files.hpp"
#include "files/folders.hpp"
#include "files/io.hpp"
#include "files/lock.hpp"
#include "files/scratch.hpp"
#include "files/users.hpp"
#include "system/system.hpp"

namespace files {

using io::kNewFileMode;
using io::not_records;
using io::same_file;

namespace {

// Opens that find the name changed since it was walked are tried again this often.
constexpr int kAttempts = 4;
constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

bool trusted(uid_t owner) { return owner == 0 || owner == sys::system().real_user(); }

// The name of the scratch form in the folder `dir` that is the same file as `info`; empty when
// there is none.
std::string scratch_twin(int dir, const struct stat& info) {
  std::vector<std::string> names;
  if (sys::system().list(dir, names) != 0) return "";
  for (const std::string& name : names) {
    if (!is_scratch_name(name)) continue;
    struct stat seen {};
    if (sys::system().stat_at(dir, name.c_str(), seen) == 0 && S_ISREG(seen.st_mode) &&
        same_file(seen, info)) {
      return name;
    }
  }
  return "";
}

// Whether a user other than the folder's owner, or than this user and root, may rename in the
// folder that holds `link`: one who could move another link of this user onto its name. Where
// the folder has an ACL, its group bits are the mask, which bounds every named entry, so the
// mode tells for the ACL too. A sticky folder lets nobody but a link's owner move it.
bool others_may_change(const Link& link) {
  if ((link.folder_mode & S_ISVTX) != 0) return false;
  return !trusted(link.folder_owner) || (link.folder_mode & (S_IWGRP | S_IWOTH)) != 0;
}

}  // namespace

Target::~Target() { close(); }

void Target::close() {
  fd_.reset();
  walk_ = Walk{};
  made_ = false;
}

Status Target::check_links() const {
  for (const Link& link : walk_.links) {
    if (!trusted(link.owner)) {
      return Status::failure(link.spelled + " is a link of user " + user_name(link.owner));
    }
  }
  for (const Link& link : walk_.links) {
    if (link.names > 1) {
      return Status::failure(link.spelled + " is a link with a second name (hard link)");
    }
    if (others_may_change(link)) {
      return Status::failure(link.spelled + " is a link in a folder other users may change");
    }
  }
  for (const Link& link : walk_.links) {
    if (is_scratch_name(link.name)) {
      return Status::failure(std::string(name_) + " leads to " + link.name);
    }
  }
  if (is_scratch_name(base())) return Status::failure(std::string(name_) + " leads to " + base());
  return {};
}

Status Target::check_names(const std::vector<const Walk*>& others) {
  // Two data files that are one file would mix seats, waiting numbers and trains.
  for (const char* data_file : kDataFiles) {
    if (std::strcmp(data_file, name_) == 0) continue;
    Walk other = walk(data_file);
    if (other.exists() && same_file(other.info, info_)) {
      return Status::failure(std::string(name_) + " is the same file as " + data_file);
    }
  }
  for (const Walk* other : others) {
    if (other->exists() && same_file(other->info, info_)) {
      return Status::failure(std::string(name_) + " is the same file as " + other->name);
    }
  }
  if (info_.st_nlink <= 1) return {};
  // A name of the scratch form that is this file is what a replacement cut off between its link
  // and its rename leaves: only a name, and in the way of every later write.
  if (Status status = remove_twins(dir(), info_, stems_of(name_), name_); !status.ok()) {
    return status;
  }
  if (sys::system().stat(fd_.get(), info_) != 0) return Status::from_errno();
  if (info_.st_nlink <= 1) return {};
  for (int folder : {dir(), working_folder()}) {
    std::string twin = scratch_twin(folder, info_);
    if (!twin.empty()) return Status::failure(std::string(name_) + " is the same file as " + twin);
  }
  // A write would reach the other name too, which another counter may be writing meanwhile; a
  // replacement would leave it with the old records.
  return Status::failure(std::string(name_) + " has a second name (hard link)");
}

Status Target::open(const char* name, Purpose purpose, Walk* walked,
                    const std::vector<const Walk*>& others) {
  close();
  name_ = name;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    walk_ = attempt == 0 && walked != nullptr ? std::move(*walked) : walk(name);
    bool again = false;
    Status status = try_open(purpose, others, again);
    if (!again) {
      if (!status.ok()) {
        remove_made();
        close();
      }
      return status;
    }
    remove_made();
    close();
  }
  return Status::failure(std::string(name) + " keeps changing while it is opened");
}

Status Target::open_file(Purpose purpose, bool& again) {
  const int dir = this->dir();
  const char* base = this->base().c_str();
  if (!walk_.exists()) {
    if (purpose == Purpose::Replace || purpose == Purpose::Make || purpose == Purpose::Read) {
      return {};  // nothing there
    }
    fd_.reset(sys::system().open(dir, base, O_RDWR | O_CREAT | O_EXCL | kOpenFlags, kNewFileMode));
    if (!fd_.valid()) {
      again = errno == EEXIST;  // made by someone else meanwhile
      return Status::from_errno();
    }
    made_ = true;
    return {};
  }
  if (!S_ISREG(walk_.info.st_mode)) return not_records(walk_.info);
  if (purpose == Purpose::Make) return {EEXIST, ""};
  fd_.reset(sys::system().open(dir, base,
                               (purpose == Purpose::Read ? O_RDONLY : O_RDWR) | kOpenFlags, 0));
  // A save needs only the right to write.
  if (!fd_.valid() && errno == EACCES && purpose == Purpose::Append) {
    fd_.reset(sys::system().open(dir, base, O_WRONLY | kOpenFlags, 0));
  }
  if (!fd_.valid()) {
    again = errno == ENOENT || errno == ELOOP;  // gone, or a link, since it was walked
    return Status::from_errno();
  }
  struct stat opened {};
  if (sys::system().stat(fd_.get(), opened) != 0) return Status::from_errno();
  again = !same_file(opened, walk_.info);
  return {};
}

Status Target::try_open(Purpose purpose, const std::vector<const Walk*>& others, bool& again) {
  made_ = false;
  if (!walk_.status.ok()) return walk_.status;
  if (Status status = check_links(); !status.ok()) return status;
  if (Status status = hold_folder(dir(), name_, walk_.folder); !status.ok()) return status;
  if (Status status = open_file(purpose, again); !status.ok() || again || !fd_.valid()) {
    return status;
  }
  if (sys::system().stat(fd_.get(), info_) != 0) return Status::from_errno();
  if (!S_ISREG(info_.st_mode)) return not_records(info_);
  // Looked at before the lock: the same file under two names would wait for itself.
  if (Status status = check_names(others); !status.ok()) return status;
  if (Status status = lock_file(fd_.get(), purpose != Purpose::Read, name_); !status.ok()) {
    return status;
  }
  Status named = still_named();
  again = !named.ok();
  // What another process wrote while this one waited for the lock counts from now on.
  if (!again && sys::system().stat(fd_.get(), info_) != 0) return Status::from_errno();
  return {};
}

Status Target::still_named() const {
  if (!fd_.valid()) return {};
  auto changed = [this] {
    return Status::failure(std::string(name_) + " was replaced while it was opened");
  };
  struct stat now {
  }, seen{};
  if (sys::system().stat(fd_.get(), now) != 0) return Status::from_errno();
  if (now.st_nlink == 0) return changed();
  // A look that fails is told as what it is; only a name gone or standing for another file is
  // a replacement.
  if (sys::system().stat_at(dir(), base().c_str(), seen) != 0) {
    return errno == ENOENT ? changed() : Status::from_errno();
  }
  if (!same_file(seen, now)) return changed();
  return {};
}

void Target::remove_made() {
  if (!made_ || !fd_.valid()) return;
  struct stat now {
  }, seen{};
  if (sys::system().stat(fd_.get(), now) == 0 &&
      sys::system().stat_at(dir(), base().c_str(), seen) == 0 && same_file(seen, now)) {
    sys::system().unlink(dir(), base().c_str());
  }
  made_ = false;
}

}  // namespace files
