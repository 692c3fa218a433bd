/*
 * Stands in for the file system calls in tests, either passing them on untouched or making chosen
 * ones fail. The passing system installs itself on construction, keeps the system it displaced and
 * hands calls down to it, so several can be stacked. The faulty one names each descriptor at open,
 * and later calls on that descriptor look the name up to see whether a fault applies. A struck
 * call sets errno and mostly never reaches the system beneath; partial transfers and closes are
 * the exceptions. A descriptor that was not opened through the faulty system has no name.
 */
#include "tests/support/faulty_system.hpp"

#include <fcntl.h>

#include <cstring>

namespace testing_support {

namespace {
// The part after the last slash: "a/TICKET" gives "TICKET", and a name without a slash comes back
// whole.
std::string base_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

// ---- passing on ----

PassingSystem::PassingSystem() : real_(sys::use_system(this)) {}

// Puts the displaced system back, so stacked systems must end in the reverse order of their
// making. If a lower one went first, the one above would still pass its calls to a destroyed
// object.
PassingSystem::~PassingSystem() { sys::use_system(real_ == this ? nullptr : real_); }

int PassingSystem::open(int dir, const char* name, int flags, mode_t mode) {
  return real_->open(dir, name, flags, mode);
}
ssize_t PassingSystem::read(int fd, void* buffer, std::size_t size, off_t offset) {
  return real_->read(fd, buffer, size, offset);
}
ssize_t PassingSystem::write(int fd, const void* data, std::size_t size, off_t offset) {
  return real_->write(fd, data, size, offset);
}
ssize_t PassingSystem::copy(int from, off_t from_offset, int to, off_t to_offset,
                            std::size_t size) {
  return real_->copy(from, from_offset, to, to_offset, size);
}
int PassingSystem::sync(int fd) { return real_->sync(fd); }
int PassingSystem::write_back(int fd, off_t offset, off_t size) {
  return real_->write_back(fd, offset, size);
}
int PassingSystem::drop_cache(int fd, off_t offset, off_t size) {
  return real_->drop_cache(fd, offset, size);
}
int PassingSystem::truncate(int fd, off_t length) { return real_->truncate(fd, length); }
int PassingSystem::rename(int dir, const char* from, const char* to, unsigned flags) {
  return real_->rename(dir, from, to, flags);
}
int PassingSystem::link(int dir, const char* from, const char* to) {
  return real_->link(dir, from, to);
}
int PassingSystem::unlink(int dir, const char* name) { return real_->unlink(dir, name); }
// The faulty system does not override the making and removing of folders, so these two pass
// through it and no fault can be aimed at them.
int PassingSystem::make_folder(int dir, const char* name, mode_t mode) {
  return real_->make_folder(dir, name, mode);
}
int PassingSystem::remove_folder(int dir, const char* name) {
  return real_->remove_folder(dir, name);
}
int PassingSystem::forbid_dumps() { return real_->forbid_dumps(); }
const char* PassingSystem::environment(const char* name) { return real_->environment(name); }
int PassingSystem::host_name(char* name, std::size_t size) { return real_->host_name(name, size); }
pid_t PassingSystem::process_id() { return real_->process_id(); }
int PassingSystem::poll(pollfd* fds, nfds_t count, int timeout_ms) {
  return real_->poll(fds, count, timeout_ms);
}
std::chrono::steady_clock::time_point PassingSystem::monotonic() { return real_->monotonic(); }
ssize_t PassingSystem::write_out(int fd, const void* data, std::size_t size) {
  return real_->write_out(fd, data, size);
}
int PassingSystem::descriptor_flags(int fd) { return real_->descriptor_flags(fd); }
int PassingSystem::close(int fd) { return real_->close(fd); }
int PassingSystem::stat(int fd, struct stat& info) { return real_->stat(fd, info); }
int PassingSystem::stat_at(int dir, const char* name, struct stat& info) {
  return real_->stat_at(dir, name, info);
}
ssize_t PassingSystem::read_link(int fd, char* buffer, std::size_t size) {
  return real_->read_link(fd, buffer, size);
}
int PassingSystem::list(int dir, std::vector<std::string>& names) {
  return real_->list(dir, names);
}
int PassingSystem::lock(int fd, int how) { return real_->lock(fd, how); }
int PassingSystem::chown(int fd, uid_t owner, gid_t group) {
  return real_->chown(fd, owner, group);
}
int PassingSystem::chmod(int fd, mode_t mode) { return real_->chmod(fd, mode); }
ssize_t PassingSystem::get_attribute(int fd, const char* name, void* value, std::size_t size) {
  return real_->get_attribute(fd, name, value, size);
}
int PassingSystem::set_attribute(int fd, const char* name, const void* value, std::size_t size) {
  return real_->set_attribute(fd, name, value, size);
}
int PassingSystem::remove_attribute(int fd, const char* name) {
  return real_->remove_attribute(fd, name);
}
int PassingSystem::local_time(std::tm& now) { return real().local_time(now); }
int PassingSystem::local_time_at(std::time_t when, std::tm& local) {
  return real().local_time_at(when, local);
}
int PassingSystem::sleep(const timespec& wait, timespec* left) { return real().sleep(wait, left); }
ssize_t PassingSystem::random(void* buffer, std::size_t size) {
  return real().random(buffer, size);
}
uid_t PassingSystem::real_user() { return real().real_user(); }
uid_t PassingSystem::effective_user() { return real().effective_user(); }
gid_t PassingSystem::effective_group() { return real().effective_group(); }
int PassingSystem::groups(std::vector<gid_t>& groups) { return real().groups(groups); }
int PassingSystem::user_name(uid_t uid, std::string& name) { return real().user_name(uid, name); }
int PassingSystem::group_name(gid_t gid, std::string& name) { return real().group_name(gid, name); }

// ---- failing ----

FaultySystem::FaultySystem(std::vector<Fault> faults) {
  // Each fault starts with a count of its own at zero, so faults on the same file and kind count
  // their calls separately.
  for (Fault& fault : faults) faults_.push_back({std::move(fault)});
}

// Goes through the faults in the order given and stops at the first that strikes, so the later
// ones do not count that call. Two equal faults with nth 1 therefore fail the first two calls: the
// first write strikes the first fault, and the second write, already past that one, is the first
// the second fault sees.
const Fault* FaultySystem::strikes(Call call, const std::string& file) {
  for (Armed& armed : faults_) {
    const Fault& fault = armed.fault;
    if (fault.call != call) continue;
    // An empty fault name fits any file but not a folder, kFolder fits folders alone, and any
    // other name fits as a prefix. A descriptor without a known name has the file "", which only
    // an empty fault name fits.
    bool named = fault.file.empty()
                     ? file != kFolder
                     : (fault.file == kFolder ? file == kFolder : file.rfind(fault.file, 0) == 0);
    if (!named) continue;
    ++armed.seen;
    // With nth 2, calls 1 and 3 pass and call 2 fails; with `after` as well, 3 and later ones fail
    // too.
    if (armed.seen != fault.nth && !(fault.after && armed.seen > fault.nth)) continue;
    ++struck_;
    // Set here so that a struck caller need only return -1.
    errno = fault.error;
    return &fault;
  }
  return nullptr;
}

std::string FaultySystem::name_of(int fd) const {
  auto found = names_.find(fd);
  return found == names_.end() ? "" : found->second;
}

// Folders are recognised by O_DIRECTORY or the name "." and go by kFolder, whatever they are
// called; other files go by their last path component. A struck open never reaches the system
// beneath, so no file is created and no descriptor exists.
int FaultySystem::open(int dir, const char* name, int flags, mode_t mode) {
  const bool folder = (flags & O_DIRECTORY) != 0 || std::strcmp(name, ".") == 0;
  std::string file = folder ? kFolder : base_of(name);
  if (strikes((flags & O_PATH) != 0 ? Call::Look : Call::Open, file) != nullptr) return -1;
  int fd = real().open(dir, name, flags, mode);
  // Overwrites what an earlier file left under the same descriptor number, since the kernel hands
  // numbers out again.
  if (fd >= 0) names_[fd] = file;
  if (fd >= 0 && (flags & O_PATH) != 0) looks_.insert(fd);
  return fd;
}

ssize_t FaultySystem::read(int fd, void* buffer, std::size_t size, off_t offset) {
  // The shortened request keeps at least one byte, because a read of 0 would look like the end of
  // the file: 4096 becomes 2049, and 1 stays 1.
  if (const Fault* fault = strikes(Call::Read, name_of(fd))) {
    // A short read, which is no error: what is left comes with the next.
    if (fault->partial) return real().read(fd, buffer, size / 2 + 1, offset);
    return -1;
  }
  return real().read(fd, buffer, size, offset);
}

ssize_t FaultySystem::write(int fd, const void* data, std::size_t size, off_t offset) {
  // The second part of a partial failure comes before the faults are asked, so it advances no
  // fault's count and adds nothing to struck(). It is cleared as it fires, and the write after it
  // is an ordinary one.
  if (fd == half_written_) {
    half_written_ = -1;
    errno = half_error_;
    return -1;
  }
  if (const Fault* fault = strikes(Call::Write, name_of(fd))) {
    // A write of 4096 puts 2048 bytes in and returns 2048; the caller's next write on this
    // descriptor then fails with the fault's error. A single byte has no half, so it fails at
    // once.
    if (fault->partial && size > 1) {
      // A disk that fills up half-way: half the bytes go in, and the write of the rest fails.
      ssize_t half = real().write(fd, data, size / 2, offset);
      if (half > 0) {
        half_written_ = fd;
        half_error_ = fault->error;
        return half;
      }
      // The real write may have changed errno, so the fault's own error is put back.
      errno = fault->error;
    }
    return -1;
  }
  return real().write(fd, data, size, offset);
}

ssize_t FaultySystem::copy(int from, off_t from_offset, int to, off_t to_offset, std::size_t size) {
  // Matched by the file copied to; the source's name plays no part.
  if (strikes(Call::Copy, name_of(to)) != nullptr) return -1;
  return real().copy(from, from_offset, to, to_offset, size);
}

int FaultySystem::sync(int fd) {
  if (strikes(Call::Sync, name_of(fd)) != nullptr) return -1;
  return real().sync(fd);
}

int FaultySystem::write_back(int fd, off_t offset, off_t size) {
  if (strikes(Call::WriteBack, name_of(fd)) != nullptr) return -1;
  return real().write_back(fd, offset, size);
}

int FaultySystem::drop_cache(int fd, off_t offset, off_t size) {
  if (strikes(Call::DropCache, name_of(fd)) != nullptr) return -1;
  return real().drop_cache(fd, offset, size);
}

int FaultySystem::truncate(int fd, off_t length) {
  if (strikes(Call::Truncate, name_of(fd)) != nullptr) return -1;
  return real().truncate(fd, length);
}

int FaultySystem::rename(int dir, const char* from, const char* to, unsigned flags) {
  // Matched by the old name, so a fault on the new name does not strike here.
  if (strikes(Call::Rename, base_of(from)) != nullptr) return -1;
  return real().rename(dir, from, to, flags);
}

int FaultySystem::link(int dir, const char* from, const char* to) {
  if (strikes(Call::Link, base_of(from)) != nullptr) return -1;
  return real().link(dir, from, to);
}

int FaultySystem::unlink(int dir, const char* name) {
  if (strikes(Call::Unlink, base_of(name)) != nullptr) return -1;
  return real().unlink(dir, name);
}

int FaultySystem::close(int fd) {
  // The name is taken before it is erased. The entry has to go because the number may next belong
  // to another file.
  std::string file = name_of(fd);
  names_.erase(fd);
  // A descriptor of a walk opened nothing to read or write: its close is no file's close.
  if (looks_.erase(fd) != 0) return real().close(fd);
  if (strikes(Call::Close, file) != nullptr) {
    real().close(fd);  // closed all the same, as close(2) does
    return -1;
  }
  return real().close(fd);
}

int FaultySystem::stat(int fd, struct stat& info) {
  if (strikes(Call::Stat, name_of(fd)) != nullptr) return -1;
  return real().stat(fd, info);
}

// Shares its kind with stat on a descriptor, so nth counts both together. A folder is matched here
// by its own last name, not by kFolder.
int FaultySystem::stat_at(int dir, const char* name, struct stat& info) {
  if (strikes(Call::Stat, base_of(name)) != nullptr) return -1;
  return real().stat_at(dir, name, info);
}

ssize_t FaultySystem::read_link(int fd, char* buffer, std::size_t size) {
  if (strikes(Call::ReadLink, name_of(fd)) != nullptr) return -1;
  return real().read_link(fd, buffer, size);
}

int FaultySystem::list(int dir, std::vector<std::string>& names) {
  // A listing counts as a folder's call, so a fault with an empty file name never strikes it.
  if (strikes(Call::List, kFolder) != nullptr) return -1;
  return real().list(dir, names);
}

int FaultySystem::lock(int fd, int how) {
  // A folder's lock is matched too, since open gave its descriptor the name kFolder.
  if (strikes(Call::Lock, name_of(fd)) != nullptr) return -1;
  return real().lock(fd, how);
}

int FaultySystem::chown(int fd, uid_t owner, gid_t group) {
  if (strikes(Call::Chown, name_of(fd)) != nullptr) return -1;
  return real().chown(fd, owner, group);
}

int FaultySystem::chmod(int fd, mode_t mode) {
  if (strikes(Call::Chmod, name_of(fd)) != nullptr) return -1;
  return real().chmod(fd, mode);
}

ssize_t FaultySystem::get_attribute(int fd, const char* name, void* value, std::size_t size) {
  // The fault is matched by the file, not by the attribute's name, and so it is for setting and
  // removing one.
  if (strikes(Call::GetAttribute, name_of(fd)) != nullptr) return -1;
  return real().get_attribute(fd, name, value, size);
}

int FaultySystem::set_attribute(int fd, const char* name, const void* value, std::size_t size) {
  if (strikes(Call::SetAttribute, name_of(fd)) != nullptr) return -1;
  return real().set_attribute(fd, name, value, size);
}

int FaultySystem::remove_attribute(int fd, const char* name) {
  if (strikes(Call::RemoveAttribute, name_of(fd)) != nullptr) return -1;
  return real().remove_attribute(fd, name);
}

}  // namespace testing_support
