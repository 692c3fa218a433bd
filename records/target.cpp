#include "records/target.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "records/io.hpp"
#include "records/links.hpp"
#include "records/system.hpp"

namespace records {

using io::kNewFileMode;
using io::not_records;
using io::same_file;

namespace {

// Opens made after the look at a name that then changed are tried again this often.
constexpr int kAttempts = 4;
constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

bool trusted(uid_t owner) { return owner == 0 || owner == ::getuid(); }

// The scratch-named file in `folder` that is the same file as `info`; empty when there is none.
std::string scratch_twin(const std::string& folder, const struct stat& info) {
  DIR* entries = ::opendir(folder.c_str());
  if (entries == nullptr) return "";
  std::string twin;
  while (const dirent* entry = ::readdir(entries)) {
    if (!is_scratch_name(entry->d_name)) continue;
    struct stat seen {};
    if (::fstatat(::dirfd(entries), entry->d_name, &seen, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(seen.st_mode) && same_file(seen, info)) {
      twin = entry->d_name;
      break;
    }
  }
  ::closedir(entries);
  return twin;
}

// How the chain's links are named in messages: the first by the data file's own name.
std::string link_name(const Chain& chain, std::size_t i, const char* name) {
  return i == 0 ? std::string(name) : chain.links[i].path;
}

}  // namespace

Target::~Target() { close(); }

void Target::close() {
  if (fd_ >= 0) ::close(fd_);
  if (dir_ >= 0) ::close(dir_);
  fd_ = dir_ = -1;
  folder_lock_.release();
}

Status Target::check_links(const Chain& chain) const {
  for (std::size_t i = 0; i < chain.links.size(); ++i) {
    if (!trusted(chain.links[i].owner)) {
      return Status::failure(link_name(chain, i, name_) + " is a link of user " +
                             user_name(chain.links[i].owner));
    }
  }
  for (const Link& link : chain.links) {
    if (is_scratch_name(base_of(link.path))) {
      return Status::failure(std::string(name_) + " leads to " + base_of(link.path));
    }
  }
  if (is_scratch_name(chain.base())) {
    return Status::failure(std::string(name_) + " leads to " + chain.base());
  }
  return {};
}

Status Target::check_same_files(Purpose purpose, std::initializer_list<const char*> others) const {
  for (const char* other : others) {
    Chain chain = follow(other);
    struct stat seen {};
    if (chain.status.ok() && ::stat(chain.path.c_str(), &seen) == 0 && same_file(seen, info_)) {
      return Status::failure(std::string(name_) + " is the same file as " + other);
    }
  }
  if (info_.st_nlink <= 1) return {};
  // A second name: it may be a scratch file's, here or in the working folder.
  for (const std::string& folder : {folder_, std::string(".")}) {
    std::string twin = scratch_twin(folder, info_);
    if (!twin.empty()) return Status::failure(std::string(name_) + " is the same file as " + twin);
  }
  if (purpose != Purpose::Append) {
    // A rename would leave the other name with the old records, a cut would empty it too.
    return Status::failure(std::string(name_) + " has another hard link");
  }
  if (info_.st_uid != ::getuid()) {
    return Status::failure(std::string(name_) + " has another hard link and belongs to user " +
                           user_name(info_.st_uid));
  }
  return {};
}

Status Target::open(const char* name, Purpose purpose, std::initializer_list<const char*> others) {
  close();
  name_ = name;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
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

Status Target::try_open(Purpose purpose, std::initializer_list<const char*> others, bool& again) {
  made_ = false;
  Chain chain = follow(name_);
  if (!chain.status.ok()) return chain.status;
  if (Status status = check_links(chain); !status.ok()) return status;
  folder_ = chain.folder();
  base_ = chain.base();

  dir_ = system().open(AT_FDCWD, folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dir_ < 0) return Status::from_errno();
  if (Status status = folder_lock_.take(dir_, name_); !status.ok()) return status;

  struct stat seen {};
  if (::fstatat(dir_, base_.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return Status::from_errno();
    if (purpose == Purpose::Replace || purpose == Purpose::Make) return {};  // nothing there
    fd_ = system().open(dir_, base_.c_str(), O_RDWR | O_CREAT | O_EXCL | kOpenFlags, kNewFileMode);
    if (fd_ < 0) {
      again = errno == EEXIST;  // made by someone else meanwhile
      return Status::from_errno();
    }
    made_ = true;
  } else if (S_ISLNK(seen.st_mode)) {
    again = true;  // a link since the chain was followed
    return {};
  } else if (!S_ISREG(seen.st_mode)) {
    return not_records(seen);
  } else if (purpose == Purpose::Make) {
    return {EEXIST, ""};
  } else {
    fd_ = system().open(dir_, base_.c_str(), O_RDWR | kOpenFlags, 0);
    // A save needs only the right to write.
    if (fd_ < 0 && errno == EACCES && purpose == Purpose::Append) {
      fd_ = system().open(dir_, base_.c_str(), O_WRONLY | kOpenFlags, 0);
    }
    if (fd_ < 0) {
      again = errno == ENOENT || errno == ELOOP;
      return Status::from_errno();
    }
  }
  if (::fstat(fd_, &info_) != 0) return Status::from_errno();
  if (!S_ISREG(info_.st_mode)) return not_records(info_);
  // Looked at before the lock: the same file under two names would wait for itself.
  if (Status status = check_same_files(purpose, others); !status.ok()) return status;
  if (Status status = lock_file(fd_, true, name_); !status.ok()) return status;
  Status named = still_named();
  again = !named.ok();
  // What another counter wrote while this one waited for the lock counts from now on.
  if (!again && ::fstat(fd_, &info_) != 0) return Status::from_errno();
  return {};
}

Status Target::still_named() const {
  auto changed = [this] {
    return Status::failure(std::string(name_) + " was replaced while it was opened");
  };
  Chain chain = follow(name_);
  if (!chain.status.ok()) return chain.status;
  if (chain.path != (folder_ == "/" ? "" : folder_) + "/" + base_) return changed();
  if (Status status = check_links(chain); !status.ok()) return status;
  if (fd_ < 0) return {};
  struct stat now {
  }, seen{};
  if (::fstat(fd_, &now) != 0) return Status::from_errno();
  if (now.st_nlink == 0) return changed();
  if (::fstatat(dir_, base_.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(seen, now)) {
    return changed();
  }
  return {};
}

void Target::remove_made() {
  if (!made_ || fd_ < 0) return;
  struct stat now {
  }, seen{};
  if (::fstat(fd_, &now) == 0 && ::fstatat(dir_, base_.c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0 &&
      same_file(seen, now)) {
    system().unlink(dir_, base_.c_str());
  }
  made_ = false;
}

}  // namespace records
