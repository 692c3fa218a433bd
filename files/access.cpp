#include "files/access.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "files/target.hpp"
#include "files/users.hpp"
#include "system/system.hpp"

namespace files {

namespace {

// The access ACL as Linux stores it in this attribute: a version word, then 8-byte entries
// (tag, permission bits, id), all little-endian, sorted by tag and id.
constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr std::uint32_t kVersion = 2;
constexpr std::uint32_t kNoId = 0xFFFFFFFF;

enum Tag : std::uint16_t {
  kUserObj = 0x01,
  kUser = 0x02,
  kGroupObj = 0x04,
  kGroup = 0x08,
  kMask = 0x10,
  kOther = 0x20,
};

struct Entry {
  std::uint16_t tag;
  std::uint16_t perm;
  std::uint32_t id;
};

std::uint32_t word(const unsigned char* at, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

void put_word(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
}

// What reading the ACL of a file found.
enum class Acl { Found, None, Unsupported };

// The ACL of the open file `fd`, named `name` in the message if it cannot be read: a file
// system without ACLs and a file without one are no failure, anything else is (a list that
// cannot be read must never be taken for none, or the new file would drop it).
Status read_acl(int fd, const char* name, std::string& raw, std::vector<Entry>& entries,
                Acl& found) {
  found = Acl::None;
  auto unreadable = [name] {
    return Status::failure(std::string("the access list of ") + name +
                           " could not be read: " + Status::from_errno().reason());
  };
  ssize_t size = sys::system().get_attribute(fd, kAccessAcl, nullptr, 0);
  if (size < 0) {
    if (errno == ENOTSUP) found = Acl::Unsupported;
    if (errno == ENODATA || errno == ENOTSUP) return {};
    return unreadable();
  }
  raw.resize(static_cast<std::size_t>(size));
  size = sys::system().get_attribute(fd, kAccessAcl, raw.data(), raw.size());
  if (size < 0) return unreadable();
  raw.resize(static_cast<std::size_t>(size));
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
  if (raw.size() < 4 || word(bytes, 4) != kVersion) {
    errno = EINVAL;
    return unreadable();
  }
  for (std::size_t at = 4; at + 8 <= raw.size(); at += 8) {
    entries.push_back({static_cast<std::uint16_t>(word(bytes + at, 2)),
                       static_cast<std::uint16_t>(word(bytes + at + 2, 2)),
                       word(bytes + at + 4, 4)});
  }
  found = Acl::Found;
  return {};
}

std::string encoded(std::vector<Entry> entries) {
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.tag != b.tag ? a.tag < b.tag : a.id < b.id;
  });
  std::string out;
  put_word(out, kVersion, 4);
  for (const Entry& entry : entries) {
    put_word(out, entry.tag, 2);
    put_word(out, entry.perm, 2);
    put_word(out, entry.id, 4);
  }
  return out;
}

Entry* find(std::vector<Entry>& entries, std::uint16_t tag, std::uint32_t id = kNoId) {
  for (Entry& entry : entries) {
    if (entry.tag == tag && (id == kNoId || entry.id == id)) return &entry;
  }
  return nullptr;
}

std::uint16_t owner_bits(mode_t mode) { return static_cast<std::uint16_t>(mode >> 6 & 7); }
std::uint16_t group_bits(mode_t mode) { return static_cast<std::uint16_t>(mode >> 3 & 7); }

bool in_my_groups(gid_t gid) {
  if (gid == sys::system().effective_group()) return true;
  std::vector<gid_t> groups;
  if (sys::system().groups(groups) != 0) return false;
  return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

Status loses_owner(const Target& target) {
  return Status::failure(std::string(target.name()) + " belongs to " +
                         user_name(target.info().st_uid) + ", who would lose access");
}

Status loses_group(const Target& target) {
  return Status::failure(std::string(target.name()) + " belongs to group " +
                         group_name(target.info().st_gid) + ", which would lose access");
}

// Entries that give the old owner and group, where the new file has others, what they had: a
// named entry each, every other entry of the group class cut to the old mask so that widening
// the mask for the new entries gives nobody more.
void keep_old_owners(std::vector<Entry>& entries, const struct stat& old, const struct stat& now) {
  Entry* mask = find(entries, kMask);
  const std::uint16_t old_mask = mask != nullptr ? mask->perm : 7;
  for (Entry& entry : entries) {
    if (entry.tag == kUser || entry.tag == kGroup || entry.tag == kGroupObj) entry.perm &= old_mask;
  }
  std::uint16_t owner = find(entries, kUserObj)->perm;
  std::uint16_t other = find(entries, kOther)->perm;
  Entry* group = find(entries, kGroupObj);
  if (now.st_uid != old.st_uid && owner != 0) {
    if (Entry* named = find(entries, kUser, old.st_uid)) {
      named->perm = owner;
    } else {
      entries.push_back({kUser, owner, old.st_uid});
    }
  }
  if (now.st_gid != old.st_gid) {
    std::uint16_t was = group->perm;
    group->perm = other;  // the new group is owed no more than anyone else
    if (was != 0) {
      if (Entry* named = find(entries, kGroup, old.st_gid)) {
        named->perm = was;
      } else {
        entries.push_back({kGroup, was, old.st_gid});
      }
    }
  }
  bool named = std::any_of(entries.begin(), entries.end(),
                           [](const Entry& e) { return e.tag == kUser || e.tag == kGroup; });
  entries.erase(
      std::remove_if(entries.begin(), entries.end(), [](const Entry& e) { return e.tag == kMask; }),
      entries.end());
  if (!named) return;
  std::uint16_t widest = 0;
  for (const Entry& entry : entries) {
    if (entry.tag == kUser || entry.tag == kGroup || entry.tag == kGroupObj) widest |= entry.perm;
  }
  entries.push_back({kMask, widest, kNoId});
}

}  // namespace

Status keeps_access(const Target& target) {
  if (!target.exists()) return {};
  if (sys::system().effective_user() == 0) {
    // Root keeps every owner; the list itself must still be readable, to be copied.
    std::string raw;
    std::vector<Entry> entries;
    Acl found = Acl::None;
    return read_acl(target.fd(), target.name(), raw, entries, found);
  }
  const struct stat& old = target.info();
  bool owner_moves = old.st_uid != sys::system().effective_user() && owner_bits(old.st_mode) != 0;
  bool group_moves = !in_my_groups(old.st_gid) && group_bits(old.st_mode) != 0;
  if (!owner_moves && !group_moves) return {};
  std::string raw;
  std::vector<Entry> entries;
  Acl found = Acl::None;
  if (Status read = read_acl(target.fd(), target.name(), raw, entries, found); !read.ok()) {
    return read;
  }
  if (found != Acl::Unsupported) return {};
  return owner_moves ? loses_owner(target) : loses_group(target);
}

Status give_access(int fd, const Target& target) {
  const struct stat& old = target.info();
  std::string raw;
  std::vector<Entry> entries;
  Acl found = Acl::None;
  if (Status read = read_acl(target.fd(), target.name(), raw, entries, found); !read.ok()) {
    return read;
  }
  const bool had_acl = found == Acl::Found && find(entries, kUserObj) != nullptr &&
                       find(entries, kGroupObj) != nullptr && find(entries, kOther) != nullptr;
  if (sys::system().chown(fd, old.st_uid, old.st_gid) != 0) {
    sys::system().chown(fd, static_cast<uid_t>(-1), old.st_gid);  // the group, if it may
  }
  struct stat now {};
  if (sys::system().stat(fd, now) != 0) return Status::from_errno();
  // The bits after the owner, which clears set-id bits; the ACL after the bits, which would
  // change its mask.
  if (sys::system().chmod(fd, old.st_mode & 07777) != 0) return Status::from_errno();

  const bool same_owners = now.st_uid == old.st_uid && now.st_gid == old.st_gid;
  if (had_acl && same_owners) {
    if (sys::system().set_attribute(fd, kAccessAcl, raw.data(), raw.size()) != 0) {
      return Status::from_errno();
    }
    return {};
  }
  if (!had_acl) {
    entries = {{kUserObj, owner_bits(old.st_mode), kNoId},
               {kGroupObj, group_bits(old.st_mode), kNoId},
               {kOther, static_cast<std::uint16_t>(old.st_mode & 7), kNoId}};
  }
  if (!same_owners) keep_old_owners(entries, old, now);
  if (find(entries, kMask) == nullptr) {
    // Only the three classes: plain permission bits, and none of the folder's default entries.
    if (sys::system().remove_attribute(fd, kAccessAcl) != 0 && errno != ENODATA &&
        errno != ENOTSUP) {
      return Status::from_errno();
    }
    mode_t mode = (old.st_mode & 07000) | static_cast<mode_t>(find(entries, kUserObj)->perm << 6) |
                  static_cast<mode_t>(find(entries, kGroupObj)->perm << 3) |
                  find(entries, kOther)->perm;
    if (sys::system().chmod(fd, mode) != 0) return Status::from_errno();
    return {};
  }
  std::string acl = encoded(entries);
  if (sys::system().set_attribute(fd, kAccessAcl, acl.data(), acl.size()) != 0) {
    if (now.st_uid != old.st_uid) return loses_owner(target);
    if (now.st_gid != old.st_gid) return loses_group(target);
    return Status::from_errno();
  }
  return {};
}

}  // namespace files
