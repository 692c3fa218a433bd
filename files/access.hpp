#pragma once

// Who may use a file that a replacement puts in place of another: exactly who could use the old
// one. The new file gets the old one's owner and group where this process may set them, its
// mode, and its access ACL (or none when it had none, whatever the folder's default entries).
// An owner or group that cannot be kept keeps its rights through a named ACL entry.

#include "files/status.hpp"

namespace files {

class Target;

// Checked before anything is written: the replacement of `target` by this user keeps everyone's
// access. Refused, as "TICKET.DAT belongs to NAME, who would lose access", when the owner (or the
// group) could be kept neither as such nor through an ACL entry.
Status keeps_access(const Target& target);

// Gives the new, still empty file `fd` the owner, group, mode and ACL described above.
Status give_access(int fd, const Target& target);

}  // namespace files
