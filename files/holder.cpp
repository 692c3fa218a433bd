/*
 * Finds which other process holds a flock on a given file by reading /proc through the root
 * descriptor. holder_of() takes the first matching line of proc/locks, then reads that process's
 * comm and status for its command and user. A result with pid 0 means that no holder was found or
 * that it could not be described.
 */
#include "files/holder.hpp"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <vector>

#include "files/descriptor.hpp"
#include "files/folders.hpp"
#include "files/users.hpp"
#include "system/system.hpp"

namespace files {

namespace {

constexpr std::size_t kMostRead = std::size_t{1} << 20;

// The whole of a file of /proc, or "" when it cannot be read.
std::string proc_file(const std::string& name) {
  Descriptor fd(sys::system().open(root_folder(), name.c_str(), O_RDONLY | O_CLOEXEC, 0));
  if (!fd.valid()) return "";
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n =
        sys::system().read(fd.get(), buffer, sizeof buffer, static_cast<off_t>(text.size()));
    // An error ends the loop just as the end of the file does, and the text read so far is
    // returned.
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMostRead) break;
  }
  return text;
}

std::string first_line(const std::string& text) {
  std::size_t end = text.find('\n');
  return end == std::string::npos ? text : text.substr(0, end);
}

// "08:01:1234567": the device's major and minor number in hexadecimal, then the inode.
bool same_lock_file(const std::string& field, const struct stat& info) {
  std::size_t first = field.find(':');
  std::size_t second = field.find(':', first + 1);
  if (first == std::string::npos || second == std::string::npos) return false;
  char* end = nullptr;
  // For "fd:10:99" the parts are major 253, minor 16 and inode 99.
  unsigned long major_no = std::strtoul(field.substr(0, first).c_str(), &end, 16);
  unsigned long minor_no =
      std::strtoul(field.substr(first + 1, second - first - 1).c_str(), &end, 16);
  unsigned long long inode = std::strtoull(field.substr(second + 1).c_str(), &end, 10);
  return major_no == major(info.st_dev) && minor_no == minor(info.st_dev) && inode == info.st_ino;
}

}  // namespace

Holder holder_of(const struct stat& info, bool exclusive) {
  Holder holder;
  std::istringstream locks(proc_file("proc/locks"));
  std::string line;
  const pid_t me = sys::system().process_id();
  while (std::getline(locks, line)) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string word; words >> word;) fields.push_back(word);
    // "1: FLOCK ADVISORY WRITE 4242 08:01:1234 0 EOF"; a waiter's line has "->" after the number.
    if (fields.size() < 6 || fields[1] == "->") continue;
    // With `exclusive` a READ lock counts too, since a shared flock blocks an exclusive one;
    // otherwise only a WRITE lock stands in the way.
    if (fields[1] != "FLOCK" || (!exclusive && fields[3] != "WRITE")) continue;
    char* end = nullptr;
    pid_t pid = static_cast<pid_t>(std::strtol(fields[4].c_str(), &end, 10));
    if (pid <= 0 || pid == me || !same_lock_file(fields[5], info)) continue;
    holder.pid = pid;
    break;
  }
  if (holder.pid == 0) return holder;
  const std::string proc = "proc/" + std::to_string(holder.pid);
  holder.command = first_line(proc_file(proc + "/comm"));
  std::istringstream status(proc_file(proc + "/status"));
  while (std::getline(status, line)) {
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream ids(line.substr(4));
    long uid = -1;
    // The first number after "Uid:" is the real user id.
    if (ids >> uid && uid >= 0) holder.user = user_name(static_cast<uid_t>(uid));
    break;
  }
  // The process may have ended since proc/locks was read; without both command and user the pid is
  // dropped as well.
  if (holder.command.empty() || holder.user.empty()) return Holder{};
  // The kernel cuts comm to 15 characters, for both processes alike, so a longer program name
  // still matches itself.
  holder.counter = holder.command == first_line(proc_file("proc/self/comm"));
  return holder;
}

}  // namespace files
