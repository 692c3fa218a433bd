#include "records/walk.hpp"

#include <fcntl.h>
#include <limits.h>

#include <cerrno>
#include <deque>

#include "records/folders.hpp"

namespace records {

namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit on a chain of symbolic links
constexpr int kComponentFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;

// The components of `path`, put in front of what is still to walk.
void push_front(const std::string& path, std::deque<std::string>& todo) {
  std::deque<std::string> found;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) found.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  todo.insert(todo.begin(), found.begin(), found.end());
}

std::string spelled_in(const std::string& folder, const std::string& part) {
  std::string spelled = folder;
  if (!spelled.empty() && spelled.back() != '/') spelled += '/';
  spelled += part;
  return spelled;
}

// A fresh descriptor of the folder `dir` stands for, to walk on from.
Descriptor reopened(int dir) { return Descriptor(system().open(dir, ".", kComponentFlags, 0)); }

}  // namespace

Walk walk(const char* name) {
  Walk found;
  found.name = name;
  std::string text = name;
  std::deque<std::string> todo;
  push_front(text, todo);
  bool absolute = !text.empty() && text.front() == '/';
  Descriptor dir = reopened(absolute ? root_folder() : working_folder());
  std::string folder = absolute ? "/" : "";
  struct stat at {};
  auto fail = [&found](Status status) {
    found.status = std::move(status);
    return std::move(found);
  };
  if (!dir.valid() || system().stat(dir.get(), at) != 0) return fail(Status::from_errno());
  int hops = 0;
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    if (part == ".") continue;
    Descriptor next(system().open(dir.get(), part.c_str(), kComponentFlags, 0));
    if (!next.valid()) {
      if (errno == ENOENT && todo.empty()) {
        found.place = {at.st_dev, at.st_ino, part};
        found.dir = std::move(dir);
        return found;  // a missing file: its folder and name are known
      }
      return fail(Status::from_errno());
    }
    struct stat info {};
    if (system().stat(next.get(), info) != 0) return fail(Status::from_errno());
    if (S_ISLNK(info.st_mode)) {
      if (++hops > kMaxLinks) return fail({ELOOP, ""});
      char target[PATH_MAX];
      ssize_t n = system().read_link(next.get(), target, sizeof target);
      if (n <= 0 || n == static_cast<ssize_t>(sizeof target)) {
        return fail(n < 0 ? Status::from_errno() : Status{ENAMETOOLONG, ""});
      }
      found.links.push_back(
          {spelled_in(folder, part), part, info.st_uid, {at.st_dev, at.st_ino, part}});
      std::string to(target, static_cast<std::size_t>(n));
      if (to.front() == '/') {
        dir = reopened(root_folder());
        folder.assign(1, '/');
        if (!dir.valid() || system().stat(dir.get(), at) != 0) return fail(Status::from_errno());
      }
      push_front(to, todo);
      continue;
    }
    if (todo.empty()) {
      found.place = {at.st_dev, at.st_ino, part};
      found.dir = std::move(dir);
      found.object = std::move(next);
      found.info = info;
      return found;
    }
    if (!S_ISDIR(info.st_mode)) return fail({ENOTDIR, ""});
    dir = std::move(next);
    at = info;
    folder = spelled_in(folder, part);
  }
  // The name ends in a folder ("." or "a/.."): it is no file of records, and has no name of its
  // own in a folder to be written through.
  return fail({EISDIR, ""});
}

}  // namespace records
