/*
 * Names, creates and clears away the short-lived files that stand beside data files while these
 * are replaced. Creation draws a random suffix and lets the exclusive open or the link decide
 * whether the name is free. Cleanup goes the other way: it lists a folder and recognizes leftovers
 * by the exact shape of their names, then checks ownership or file identity before it unlinks
 * anything. No state is kept between calls.
 */
#include "files/scratch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/outside.hpp"
#include "files/files.hpp"
#include "files/io.hpp"
#include "files/walk.hpp"
#include "system/system.hpp"

namespace files {

namespace {

constexpr std::size_t kSuffix = 6;
constexpr int kAttempts = 100;
constexpr const char* kStems[] = {kTicketNew, kTicketOld, kTrainNew, kWaitingNew, kMovedNew};
constexpr std::string_view kSuffixLetters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The size test comes before the index, so a bare stem is never read past its end. The dot keeps
// longer words out: "TICKET.NEWS" does not match the stem TICKET.NEW.
bool has_stem(std::string_view name, std::string_view stem) {
  return name.substr(0, stem.size()) == stem &&
         (name.size() == stem.size() || name[stem.size()] == '.');
}

std::string scratch_name(const char* stem) {
  unsigned char random[kSuffix] = {};
  std::size_t got = 0;
  while (got < kSuffix) {
    ssize_t n = sys::system().random(random + got, kSuffix - got);
    if (n <= 0 && errno != EINTR) break;
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  std::string name = std::string(stem) + ".";
  // 62 letters, so byte 65 gives index 3, "D". Uniqueness does not rest on this draw: callers
  // retry when the name is taken.
  for (unsigned char byte : random) name += kSuffixLetters[byte % kSuffixLetters.size()];
  return name;
}

}  // namespace

bool is_scratch_name(std::string_view name) {
  for (const char* stem : kStems) {
    if (has_stem(name, stem)) return true;
  }
  return false;
}

bool is_leftover(std::string_view name, const std::vector<const char*>& stems) {
  for (std::string_view stem : stems) {
    // The length is tested first, so substr() cannot start beyond the end. For TICKET.NEW that is
    // 10 + 1 + 6 = 17 characters, as in "TICKET.NEW.k3J9xQ".
    if (name.size() == stem.size() + 1 + kSuffix && has_stem(name, stem) &&
        name.substr(stem.size() + 1).find_first_not_of(kSuffixLetters) == std::string::npos) {
      return true;
    }
  }
  return false;
}

std::vector<const char*> stems_of(const char* data_file) {
  if (std::strcmp(data_file, kTicketFile) == 0) return {kTicketNew, kTicketOld};
  if (std::strcmp(data_file, kTrainFile) == 0) return {kTrainNew};
  if (std::strcmp(data_file, kWaitingFile) == 0) return {kWaitingNew};
  return {};
}

int make_scratch(int dir, const char* stem, mode_t mode, std::string& name, Status& status) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    name = scratch_name(stem);
    int fd = sys::system().open(dir, name.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    // Only a taken name is worth another draw; other errors would just repeat. After the last
    // attempt errno still holds EEXIST, which becomes the status.
    if (errno != EEXIST) break;
  }
  status = Status::from_errno();
  return -1;
}

int link_scratch(int dir, const char* from, const char* stem, std::string& name) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    name = scratch_name(stem);
    if (sys::system().link(dir, from, name.c_str()) == 0) return 0;
    if (errno != EEXIST) break;
  }
  return -1;
}

// Cleanup is best effort: a folder that cannot be listed, or a name that cannot be looked at or
// unlinked, is passed over without a report.
void remove_leftovers(const Walk& walked, const std::vector<const char*>& stems,
                      const std::vector<const Walk*>& chains) {
  if (!walked.dir.valid()) return;
  const int dir = walked.dir.get();
  std::vector<std::string> names;
  if (sys::system().list(dir, names) != 0) return;
  const uid_t me = sys::system().real_user();
  for (const std::string& name : names) {
    if (!is_leftover(name, stems)) continue;
    struct stat info {};
    if (sys::system().stat_at(dir, name.c_str(), info) != 0) continue;
    if (info.st_uid != me || !(S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))) continue;
    // Every name a data file leads through or to is kept, whatever it is called.
    const Place here{walked.place.dev, walked.place.ino, name};
    bool led_to = false;
    for (const Walk* chain : chains) {
      led_to = led_to || chain->place == here;
      for (const Link& link : chain->links) led_to = led_to || link.place == here;
    }
    if (!led_to) sys::system().unlink(dir, name.c_str());
  }
}

void remove_leftovers(const char* beside, const std::vector<const char*>& stems) {
  std::vector<Walk> walks;
  // All walks are stored before pointers to them are taken below, since a growing vector would
  // move them.
  for (const char* data : kDataFiles) walks.push_back(walk(data));
  std::vector<const Walk*> chains;
  const Walk* here = nullptr;
  for (const Walk& walked : walks) {
    chains.push_back(&walked);
    if (walked.name == beside) here = &walked;
  }
  // A `beside` that is not among kDataFiles matches no walk, and nothing is removed.
  if (here != nullptr) remove_leftovers(*here, stems, chains);
}

Status remove_twins(int dir, const struct stat& info, const std::vector<const char*>& stems,
                    const char* name) {
  // With a link count of 1 no twin can exist, so the folder need not be listed.
  if (stems.empty() || info.st_nlink <= 1) return {};
  std::vector<std::string> names;
  if (sys::system().list(dir, names) != 0) return Status::from_errno();
  for (const std::string& twin : names) {
    if (!is_leftover(twin, stems)) continue;
    struct stat seen {};
    if (sys::system().stat_at(dir, twin.c_str(), seen) != 0 || !S_ISREG(seen.st_mode) ||
        !io::same_file(seen, info)) {
      continue;
    }
    // Unlinking drops just the extra name; the contents stay reachable under the data file's own.
    // The first failure ends the loop, leaving later twins in place.
    if (sys::system().unlink(dir, twin.c_str()) != 0) {
      return Status::failure(std::string(name) + " is the same file as " + twin +
                             ", which could not be removed: " + base::error_text(errno));
    }
  }
  return {};
}

}  // namespace files
