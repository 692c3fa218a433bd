#include "files/replace.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

#include "files/access.hpp"
#include "files/descriptor.hpp"
#include "files/lock.hpp"
#include "files/scratch.hpp"
#include "files/walk.hpp"
#include "system/system.hpp"

namespace files {

namespace {

// A rename that this file system does not know how to make.
bool unsupported(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP; }

Status folder_not_flushed(int error) { return {error, "the folder could not be flushed", true}; }

// The old file, under its scratch name once the new one is in place, removed; where it cannot
// be, the cancellation is made all the same and says what stays (the next save or cancellation
// removes it).
Status removed(int dir, const std::string& old) {
  if (sys::system().unlink(dir, old.c_str()) == 0) return {};
  return {errno, old + " could not be removed", true};
}

}  // namespace

// ---- writing from scratch ----

Rewrite::Rewrite(const char* name, std::size_t record_size) {
  if (prepare(name, record_size).ok()) start();
}

Status Rewrite::prepare(const char* name, std::size_t record_size, Walk* walked,
                        const std::vector<const Walk*>& others) {
  record_size_ = record_size;
  status_ = file_.open(name, Purpose::Rewrite, walked, others);
  return status_;
}

void Rewrite::abandon() {
  file_.remove_made();
  file_.close();
}

Status Rewrite::start() {
  // Cut only now, after every check.
  if (status_.ok() && sys::system().truncate(file_.fd(), 0) != 0) status_ = Status::from_errno();
  out_ = io::Writer(status_.ok() ? file_.fd() : -1);
  started_ = status_.ok();
  return status_;
}

void Rewrite::write(const void* record, std::size_t size) {
  if (!status_.ok()) return;
  out_.write(record, size);
  status_ = out_.status();
}

void Rewrite::write_through(const void* records, std::size_t size) {
  if (!status_.ok()) return;
  out_.write_through(records, size);
  status_ = out_.status();
}

Rewrite::~Rewrite() {
  // A run that ends before the rewrite finished (at a question of the cancellation, after a
  // write failed half-way) leaves the file on its last whole record too.
  if (!finished_ && started_) cut_to_whole();
}

void Rewrite::cut_to_whole() {
  if (!file_.exists()) return;
  // What a failed write left half-written is no record: the file ends on the last whole one.
  off_t whole = out_.written() - out_.written() % static_cast<off_t>(record_size_);
  sys::system().truncate(file_.fd(), whole);
}

Status Rewrite::finish() {
  finished_ = true;
  if (status_.ok()) status_ = out_.finish();
  if (!status_.ok()) cut_to_whole();
  return status_;
}

// ---- the replacement ----

Replacement::Replacement(const char* target, const char* via,
                         std::initializer_list<const char*> others, const char* new_stem,
                         const char* old_stem, std::size_t record_size)
    : old_stem_(old_stem), new_stem_(new_stem) {
  Walk target_walk = walk(target);
  Walk via_walk = walk(via);
  std::vector<Walk> other_walks;
  for (const char* other : others) other_walks.push_back(walk(other));
  std::vector<const Walk*> chains = {&target_walk, &via_walk};
  for (const Walk& other : other_walks) chains.push_back(&other);
  remove_leftovers(target_walk, {new_stem, old_stem}, chains);
  // `via` first, so that a `via` that is another name of the target is named as such.
  std::vector<const Walk*> not_via = {&target_walk};
  for (const Walk& other : other_walks) not_via.push_back(&other);
  status_ = via_.prepare(via, record_size, &via_walk, not_via).of(via);
  if (status_.ok()) status_ = target_.open(target, Purpose::Replace, &target_walk).of(target);
  if (status_.ok()) status_ = keeps_access(target_).of(target);
  if (status_.ok()) status_ = via_.start().of(via);
  if (!status_.ok()) {
    via_.abandon();
    target_.close();
  }
}

Status Replacement::copy_to(int fd) {
  // Locked before it has its name: a counter that waits for the old file finds this one taken.
  Status status = lock_file(fd, true, target_.name());
  if (status.ok()) status = give_access(fd, target_);
  // Exactly what the first pass wrote, from its own descriptor: never what else the file holds.
  if (status.ok()) status = io::copy(via_.target().fd(), fd, via_.written());
  if (status.ok()) status = io::sync(fd);
  if (status.ok()) status = target_.still_named();
  return status;
}

Status Replacement::commit() {
  if (!status_.ok()) return status_;
  if (!target_.exists()) return {};
  Status status;
  std::string scratch;
  Descriptor fd(make_scratch(target_.dir(), new_stem_, 0600, scratch, status));
  if (!fd.valid()) return status.of(target_.name());
  status = copy_to(fd.get());
  if (status.ok()) {
    status = put_in_place(scratch);
  } else {
    sys::system().unlink(target_.dir(), scratch.c_str());
  }
  return status.of(target_.name());
}

Status Replacement::put_in_place(const std::string& scratch) {
  if (sys::system().rename(target_.dir(), scratch.c_str(), target_.base().c_str(),
                           RENAME_EXCHANGE) == 0) {
    return swap_in(scratch);
  }
  if (unsupported(errno)) return link_and_rename(scratch);
  Status failed = Status::from_errno();
  sys::system().unlink(target_.dir(), scratch.c_str());
  return failed;
}

// After the swap: the scratch name holds the old file, to be swapped back if the folder cannot
// be made durable.
Status Replacement::swap_in(const std::string& scratch) {
  const int dir = target_.dir();
  const char* base = target_.base().c_str();
  Status flushed = io::sync_folder(dir);
  if (!flushed.ok() && sys::system().rename(dir, scratch.c_str(), base, RENAME_EXCHANGE) == 0) {
    sys::system().unlink(dir, scratch.c_str());
    return flushed;
  }
  if (!flushed.ok()) {
    sys::system().unlink(dir, scratch.c_str());
    return folder_not_flushed(flushed.error);
  }
  return removed(dir, scratch);
}

// No swap on this file system: the old file keeps a second name until the new one is durable,
// where the file system has hard links.
Status Replacement::link_and_rename(const std::string& scratch) {
  const int dir = target_.dir();
  const char* base = target_.base().c_str();
  std::string old;
  bool kept_old = link_scratch(dir, base, old_stem_, old) == 0;
  if (sys::system().rename(dir, scratch.c_str(), base, 0) != 0) {
    Status failed = Status::from_errno();
    sys::system().unlink(dir, scratch.c_str());
    if (kept_old) sys::system().unlink(dir, old.c_str());
    return failed;
  }
  Status flushed = io::sync_folder(dir);
  if (!flushed.ok()) {
    if (kept_old && sys::system().rename(dir, old.c_str(), base, 0) == 0) return flushed;
    if (kept_old) sys::system().unlink(dir, old.c_str());
    return folder_not_flushed(flushed.error);
  }
  return kept_old ? removed(dir, old) : Status{};
}

// ---- a whole file from elsewhere ----

Status replace_whole(const char* name, const char* stem,
                     const std::function<Status(io::Writer&)>& fill) {
  remove_leftovers(name, {stem});
  Target file;
  Status status = file.open(name, Purpose::Replace);
  if (status.ok() && file.exists()) status = keeps_access(file);
  if (!status.ok()) return status;
  const int dir = file.dir();
  const char* base = file.base().c_str();
  std::string scratch;
  // A file that replaces another is given its access; a new one is made as any new file is.
  Descriptor fd(make_scratch(dir, stem, file.exists() ? 0600 : io::kNewFileMode, scratch, status));
  if (!fd.valid()) return status;
  if (file.exists()) status = give_access(fd.get(), file);
  if (status.ok()) {
    io::Writer out(fd.get());
    status = fill(out);
    Status finished = out.finish();
    if (status.ok()) status = finished;
  }
  if (fd.close() != 0 && status.ok()) status = Status::from_errno();
  if (status.ok()) status = file.still_named();
  if (status.ok() && sys::system().rename(dir, scratch.c_str(), base, 0) != 0) {
    status = Status::from_errno();
  }
  if (!status.ok()) {
    sys::system().unlink(dir, scratch.c_str());
    return status;
  }
  return io::sync_folder(dir);
}

// ---- the first catalogue ----

Status install(const char* name, const char* stem, const std::string& bytes) {
  Target file;
  Status status = file.open(name, Purpose::Make);
  if (status.error == EEXIST) return {};  // made by another counter meanwhile
  if (!status.ok()) return status;
  const int dir = file.dir();
  const char* base = file.base().c_str();
  std::string scratch;
  Descriptor fd(make_scratch(dir, stem, io::kNewFileMode, scratch, status));
  if (!fd.valid()) return status;
  io::Writer out(fd.get());
  out.write_through(bytes.data(), bytes.size());
  status = out.finish();
  if (fd.close() != 0 && status.ok()) status = Status::from_errno();
  if (status.ok()) {
    int placed = sys::system().rename(dir, scratch.c_str(), base, RENAME_NOREPLACE);
    if (placed != 0 && errno == EEXIST) {
      sys::system().unlink(dir, scratch.c_str());
      return {};
    }
    if (placed != 0 && unsupported(errno))
      placed = sys::system().rename(dir, scratch.c_str(), base, 0);
    if (placed != 0) status = Status::from_errno();
  }
  if (!status.ok()) {
    sys::system().unlink(dir, scratch.c_str());
    return status;
  }
  status = io::sync_folder(dir);
  if (!status.ok()) sys::system().unlink(dir, base);  // not durable: gone again, as if never made
  return status;
}

}  // namespace files
