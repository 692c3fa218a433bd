#pragma once

// The program's own scratch files: the names they get, making them, and what interrupted runs
// leave of them. A scratch file is its stem (TICKET.NEW, TICKET.OLD, TRAIN.NEW, WLIST.NEW), a dot
// and six random letters and digits, made with exclusive create, beside the data file it is for.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "files/status.hpp"

namespace files {

struct Walk;

// A stem alone or followed by any suffix ("TICKET.NEW", "TICKET.NEW.k3J9xQ", "TICKET.OLD.x"):
// names that no data file may lead to.
bool is_scratch_name(std::string_view name);
// A name of exactly the form scratch_name makes for one of `stems`.
bool is_leftover(std::string_view name, const std::vector<const char*>& stems);
// The stems of the scratch files made beside `data_file` (none for most).
std::vector<const char*> stems_of(const char* data_file);

// A new file with a fresh scratch name of `stem` in the folder `dir`, made with exclusive create
// so that no other process can have put anything under that name. Tried again on a name taken
// by chance. -1 and `status` on failure.
int make_scratch(int dir, const char* stem, mode_t mode, std::string& name, Status& status);
// Gives the file `from` in the folder `dir` a second name, a fresh scratch name of `stem`, tried
// again on a name taken by chance; 0, or -1 and errno.
int link_scratch(int dir, const char* from, const char* stem, std::string& name);

// Removes what runs of this user left behind in the folder `walked` lies in: leftovers of
// `stems` that belong to the real user. Names in the chain of any of `chains` stay, whatever
// they are called.
void remove_leftovers(const Walk& walked, const std::vector<const char*>& stems,
                      const std::vector<const Walk*>& chains);

// The same for the folder of the data file `beside`, with the chains of every data file.
void remove_leftovers(const char* beside, const std::vector<const char*>& stems);

// The names of the scratch form of `stems` in the folder `dir` that are the same file as `info`:
// leftovers of a replacement cut off between link and rename. Each is removed, whoever owns the
// file; a name that cannot be removed is refused, named.
Status remove_twins(int dir, const struct stat& info, const std::vector<const char*>& stems,
                    const char* name);

}  // namespace files
