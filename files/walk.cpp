#include "files/walk.hpp"

#include <fcntl.h>
#include <limits.h>

#include <cerrno>
#include <deque>

#include "files/folders.hpp"

namespace files {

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
Descriptor reopened(int dir) {
  return Descriptor(sys::system().open(dir, ".", kComponentFlags, 0));
}

// One walk under way: the folder reached, how the chain spells it, and the parts still to go.
class Walker {
 public:
  explicit Walker(Walk& found) : found_(found) {}

  // Starts from the counter's folder, or from "/" for an absolute name.
  Status start(const std::string& name) {
    push_front(name, todo_);
    return enter_start(!name.empty() && name.front() == '/');
  }

  // Walks on to the end: false while there is more, true when done (`found_` tells how).
  bool step() {
    if (todo_.empty()) {
      // The name ends in a folder ("." or "a/.."): it is no file of records, and has no name of
      // its own in a folder to be written through.
      found_.status = {EISDIR, ""};
      return true;
    }
    std::string part = std::move(todo_.front());
    todo_.pop_front();
    if (part == ".") return false;
    Descriptor next(sys::system().open(dir_.get(), part.c_str(), kComponentFlags, 0));
    if (!next.valid()) {
      if (errno != ENOENT || !todo_.empty()) return failed(Status::from_errno());
      arrive(part, Descriptor(), {});  // a missing file: its folder and name are known
      return true;
    }
    struct stat info {};
    if (sys::system().stat(next.get(), info) != 0) return failed(Status::from_errno());
    if (S_ISLNK(info.st_mode)) return follow(next, info, part);
    if (todo_.empty()) {
      arrive(part, std::move(next), info);
      return true;
    }
    if (!S_ISDIR(info.st_mode)) return failed({ENOTDIR, ""});
    dir_ = std::move(next);
    at_ = info;
    folder_ = spelled_in(folder_, part);
    return false;
  }

 private:
  Status enter_start(bool absolute) {
    dir_ = reopened(absolute ? root_folder() : working_folder());
    folder_.clear();
    if (absolute) folder_.push_back('/');
    if (!dir_.valid() || sys::system().stat(dir_.get(), at_) != 0) return Status::from_errno();
    return {};
  }

  // The link `part`, open as `link`: its owner noted, its target walked from its own folder.
  bool follow(const Descriptor& link, const struct stat& info, const std::string& part) {
    if (++hops_ > kMaxLinks) return failed({ELOOP, ""});
    char target[PATH_MAX];
    ssize_t n = sys::system().read_link(link.get(), target, sizeof target);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof target)) {
      return failed(n < 0 ? Status::from_errno() : Status{ENAMETOOLONG, ""});
    }
    found_.links.push_back({spelled_in(folder_, part),
                            part,
                            info.st_uid,
                            {at_.st_dev, at_.st_ino, part},
                            info.st_nlink,
                            at_.st_uid,
                            at_.st_mode});
    std::string to(target, static_cast<std::size_t>(n));
    if (to.front() == '/') {
      // Named from the counter's folder still: what lies beyond is spelled after the link that
      // led there ("TICKET.DAT -> /srv/pool/TICKET.DAT").
      std::string via = spelled_in(folder_, part);
      if (Status status = enter_start(true); !status.ok()) return failed(status);
      folder_ = via + " -> /";
    }
    push_front(to, todo_);
    return false;
  }

  void arrive(const std::string& part, Descriptor object, const struct stat& info) {
    found_.place = {at_.st_dev, at_.st_ino, part};
    found_.folder = folder_;
    found_.dir = std::move(dir_);
    found_.object = std::move(object);
    found_.info = info;
  }

  bool failed(Status status) {
    found_.status = std::move(status);
    return true;
  }

  Walk& found_;
  Descriptor dir_;
  struct stat at_ {};
  std::string folder_;
  std::deque<std::string> todo_;
  int hops_ = 0;
};

}  // namespace

Walk walk(const char* name) {
  Walk found;
  found.name = name;
  Walker walker(found);
  if (Status status = walker.start(name); !status.ok()) {
    found.status = status;
    return found;
  }
  while (!walker.step()) {
  }
  return found;
}

}  // namespace files
