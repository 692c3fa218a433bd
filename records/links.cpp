/*
 * Resolves names by hand, one part at a time, so that the links passed are recorded with their
 * owners, and makes, recognises and removes the suffixed names of scratch files. follow() is the
 * core: it moves parts from a queue still to be walked to a list already free of links.
 * final_target() and remove_leftovers() build on it, the latter comparing its link-free absolute
 * paths as text.
 */
#include "records/links.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

#include "records/files.hpp"
#include "records/system.hpp"

namespace records {

namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit on a chain of symbolic links
// Used both to make and to recognise names; after a change, files left with the former length
// would no longer be removed.
constexpr std::size_t kSuffix = 6;
constexpr const char* kScratchStems[] = {kTicketNew, kTicketOld, kTrainNew};
constexpr std::string_view kSuffixLetters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

void split_into(const std::string& path, std::deque<std::string>& parts, bool in_front) {
  std::deque<std::string> found;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    // Empty parts are dropped, so "a//b/" gives a and b.
    if (slash > start) found.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  if (in_front) {
    parts.insert(parts.begin(), found.begin(), found.end());
  } else {
    parts.insert(parts.end(), found.begin(), found.end());
  }
}

std::string joined(const std::vector<std::string>& parts) {
  std::string path;
  for (const std::string& part : parts) path += "/" + part;
  return path.empty() ? "/" : path;
}

// The test for the dot keeps longer words out: for the stem TICKET.NEW, TICKET.NEW.x matches and
// TICKET.NEWS does not.
bool has_stem(std::string_view name, std::string_view stem) {
  return name.substr(0, stem.size()) == stem &&
         (name.size() == stem.size() || name[stem.size()] == '.');
}

// A name scratch_name made for `stem`.
bool is_leftover(std::string_view name, std::string_view stem) {
  // TICKET.NEW.k3J9xQ passes with 10 + 1 + 6 = 17 characters; the bare stem never does.
  if (name.size() != stem.size() + 1 + kSuffix || !has_stem(name, stem)) return false;
  return name.substr(stem.size() + 1).find_first_not_of(kSuffixLetters) == std::string::npos;
}

}  // namespace

std::string Chain::folder() const { return folder_of(path); }
std::string Chain::base() const { return base_of(path); }

Chain follow(const char* name) {
  Chain chain;
  std::vector<std::string> done;  // the path so far, without links
  std::deque<std::string> todo;
  std::string start = name;
  if (start.empty() || start.front() != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
      chain.status = Status::from_errno();
      chain.path = name;
      return chain;
    }
    split_into(cwd, todo, false);
  }
  split_into(start, todo, false);
  int hops = 0;
  bool missing = false;
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      // Links before this point are already resolved, so dropping the last part reaches the real
      // parent; at the root, ".." stays at the root.
      if (!done.empty()) done.pop_back();
      continue;
    }
    done.push_back(part);
    if (missing) continue;  // below a missing name, nothing more can be looked at
    std::string at = joined(done);
    struct stat info {};
    if (::lstat(at.c_str(), &info) != 0) {
      if (errno != ENOENT) {
        chain.status = Status::from_errno();
        break;
      }
      missing = true;
      continue;
    }
    if (!S_ISLNK(info.st_mode)) continue;
    if (++hops > kMaxLinks) {
      chain.status = {ELOOP, ""};
      break;
    }
    char target[PATH_MAX];
    ssize_t n = ::readlink(at.c_str(), target, sizeof target);
    // readlink cuts a long target without an error, so a buffer filled to the end is taken as too
    // long.
    if (n <= 0 || n == static_cast<ssize_t>(sizeof target)) {
      chain.status = n < 0 ? Status::from_errno() : Status{ENAMETOOLONG, ""};
      break;
    }
    chain.links.push_back({at, info.st_uid});
    // The target replaces the link's own name and, when relative, counts from the folder the link
    // stands in, which is what done then holds.
    done.pop_back();
    std::string to(target, static_cast<std::size_t>(n));
    if (to.front() == '/') done.clear();
    split_into(to, todo, true);
  }
  chain.path = joined(done);
  return chain;
}

std::string final_target(const char* name) {
  Chain chain = follow(name);
  return chain.status.ok() ? chain.path : name;
}

std::string folder_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool is_scratch_name(std::string_view name) {
  for (const char* stem : kScratchStems) {
    if (has_stem(name, stem)) return true;
  }
  return false;
}

std::string scratch_name(const char* stem) {
  unsigned char random[kSuffix] = {};
  std::size_t got = 0;
  while (got < kSuffix) {
    ssize_t n = ::getrandom(random + got, kSuffix - got, 0);
    // If getrandom fails, the bytes not filled stay zero and become 'A', so the name keeps the
    // length is_leftover expects.
    if (n <= 0 && errno != EINTR) break;
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  std::string name = std::string(stem) + ".";
  for (unsigned char byte : random) name += kSuffixLetters[byte % kSuffixLetters.size()];
  return name;
}

std::string user_name(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

std::string group_name(gid_t gid) {
  group entry{};
  group* found = nullptr;
  char buffer[4096];
  // An entry too large for the buffer, as that of a group with many members can be, also comes out
  // as the number.
  if (getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    return found->gr_name;
  }
  return std::to_string(gid);
}

void remove_leftovers(const char* beside, std::initializer_list<const char*> stems) {
  Chain here = follow(beside);
  if (!here.status.ok()) return;
  // Every name a data file leads through or to is kept, whatever it is called.
  std::vector<std::string> kept;
  for (const char* data : {kTrainFile, kTicketFile, kWaitingFile, kTempFile}) {
    Chain chain = follow(data);
    kept.push_back(chain.path);
    for (const Link& link : chain.links) kept.push_back(link.path);
  }
  const std::string folder = here.folder();
  DIR* entries = ::opendir(folder.c_str());
  if (entries == nullptr) return;
  const uid_t me = ::getuid();
  while (const dirent* entry = ::readdir(entries)) {
    std::string_view name = entry->d_name;
    bool ours = false;
    for (const char* stem : stems) ours = ours || is_leftover(name, stem);
    if (!ours) continue;
    struct stat info {};
    // Looks at a link itself, not at its target, so owner and type are those of the name that
    // would be removed.
    if (::fstatat(::dirfd(entries), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (info.st_uid != me || !(S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))) continue;
    std::string path = (folder == "/" ? "" : folder) + "/" + entry->d_name;
    bool led_to = false;
    for (const std::string& name_kept : kept) led_to = led_to || name_kept == path;
    // Removed through the descriptor that was listed, so renaming the folder meanwhile cannot lead
    // the removal elsewhere.
    if (!led_to) system().unlink(::dirfd(entries), entry->d_name);
  }
  ::closedir(entries);
}

}  // namespace records
