#include "records/replace.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

#include "records/access.hpp"
#include "records/links.hpp"
#include "records/lock.hpp"
#include "records/scan.hpp"
#include "records/system.hpp"

namespace records {

namespace {

// A rename that this file system does not know how to make.
bool unsupported(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP; }

Status folder_not_flushed(int error) { return {error, "the folder could not be flushed", true}; }

}  // namespace

// ---- writing from scratch ----

Rewrite::Rewrite(const char* name, std::initializer_list<const char*> others) {
  open(name, others);
}

Status Rewrite::open(const char* name, std::initializer_list<const char*> others) {
  if (prepare(name, others).ok()) start();
  return status_;
}

Status Rewrite::prepare(const char* name, std::initializer_list<const char*> others) {
  status_ = file_.open(name, Purpose::Rewrite, others);
  return status_;
}

void Rewrite::abandon() {
  file_.remove_made();
  file_.close();
}

Status Rewrite::start() {
  // Cut only now, after every check.
  if (status_.ok() && system().truncate(file_.fd(), 0) != 0) status_ = Status::from_errno();
  out_ = io::Writer(status_.ok() ? file_.fd() : -1);
  return status_;
}

void Rewrite::write(const void* record, std::size_t size) {
  if (!status_.ok()) return;
  out_.write(record, size);
  status_ = out_.status();
}

Status Rewrite::finish() {
  if (status_.ok()) status_ = out_.finish();
  return status_;
}

// ---- the replacement ----

Replacement::Replacement(const char* target, const char* via,
                         std::initializer_list<const char*> via_others, const char* new_stem,
                         const char* old_stem)
    : old_stem_(old_stem), new_stem_(new_stem) {
  remove_leftovers(target, {new_stem, old_stem});
  // `via` first, so that a `via` that is another name of the target is named as such.
  status_ = via_.prepare(via, via_others);
  if (status_.ok()) status_ = target_.open(target, Purpose::Replace);
  if (status_.ok()) status_ = keeps_access(target_);
  if (status_.ok()) status_ = via_.start();
  if (!status_.ok()) {
    via_.abandon();
    target_.close();
  }
}

Status Replacement::commit(std::size_t record_size) {
  if (!status_.ok()) return status_;
  if (!target_.exists()) return {};
  Status status;
  std::string scratch;
  int fd = io::make_scratch(target_.dir(), new_stem_, 0600, scratch, status);
  if (fd < 0) return status;
  // Locked before it has its name: a counter that waits for the old file finds this one taken.
  status = lock_file(fd, true, target_.name());
  if (status.ok()) status = give_access(fd, target_);
  if (status.ok()) {
    io::Writer out(fd);
    ScanBytes copy(via_.target(), record_size);
    while (const unsigned char* record = copy.next()) out.write(record, record_size);
    status = out.finish();
    if (status.ok() && copy.failed()) status = copy.status();
  }
  if (status.ok()) status = target_.still_named();
  if (status.ok()) {
    status = put_in_place(scratch);
  } else {
    system().unlink(target_.dir(), scratch.c_str());
  }
  system().close(fd);
  return status;
}

Status Replacement::put_in_place(const std::string& scratch) {
  const int dir = target_.dir();
  const char* base = target_.base().c_str();
  if (system().rename(dir, scratch.c_str(), base, RENAME_EXCHANGE) == 0) {
    // The scratch name now holds the old file, to be swapped back if the folder cannot be made
    // durable.
    Status flushed = io::sync(dir);
    if (!flushed.ok() && system().rename(dir, scratch.c_str(), base, RENAME_EXCHANGE) == 0) {
      system().unlink(dir, scratch.c_str());
      return flushed;
    }
    system().unlink(dir, scratch.c_str());
    return flushed.ok() ? flushed : folder_not_flushed(flushed.error);
  }
  if (!unsupported(errno)) {
    Status failed = Status::from_errno();
    system().unlink(dir, scratch.c_str());
    return failed;
  }
  // No swap on this file system: the old file keeps a second name until the new one is durable,
  // where the file system has hard links.
  std::string old;
  bool kept_old = false;
  for (int attempt = 0; attempt < 100 && !kept_old; ++attempt) {
    old = scratch_name(old_stem_);
    kept_old = system().link(dir, base, old.c_str()) == 0;
    if (!kept_old && errno != EEXIST) break;
  }
  if (system().rename(dir, scratch.c_str(), base, 0) != 0) {
    Status failed = Status::from_errno();
    system().unlink(dir, scratch.c_str());
    if (kept_old) system().unlink(dir, old.c_str());
    return failed;
  }
  Status flushed = io::sync(dir);
  if (!flushed.ok()) {
    if (kept_old && system().rename(dir, old.c_str(), base, 0) == 0) return flushed;
    if (kept_old) system().unlink(dir, old.c_str());
    return folder_not_flushed(flushed.error);
  }
  if (kept_old) system().unlink(dir, old.c_str());
  return {};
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
  int fd = io::make_scratch(dir, stem, io::kNewFileMode, scratch, status);
  if (fd < 0) return status;
  io::Writer out(fd);
  out.write(bytes.data(), bytes.size());
  status = out.finish();
  if (system().close(fd) != 0 && status.ok()) status = Status::from_errno();
  if (status.ok()) {
    int placed = system().rename(dir, scratch.c_str(), base, RENAME_NOREPLACE);
    if (placed != 0 && errno == EEXIST) {
      system().unlink(dir, scratch.c_str());
      return {};
    }
    if (placed != 0 && unsupported(errno)) placed = system().rename(dir, scratch.c_str(), base, 0);
    if (placed != 0) status = Status::from_errno();
  }
  if (!status.ok()) {
    system().unlink(dir, scratch.c_str());
    return status;
  }
  status = io::sync(dir);
  if (!status.ok()) system().unlink(dir, base);  // not durable: gone again, as if never made
  return status;
}

}  // namespace records
