#pragma once

#include <initializer_list>

namespace records {

enum class FolderLock {
  Taken,  // this process holds every folder lock it could take
  Held,   // another process holds one: another counter is running on these files
};

// Takes an exclusive lock on the working folder and on the folder of the final target of each
// of `files` that is a symbolic link, and keeps it for the rest of the process: the kernel lets
// go of it however the process ends, so nothing stale is ever left behind. Never waits. A folder
// that cannot be locked for any other reason (no permission, a file system without locks) is
// passed over, and the run goes on without that lock. Opens no file, only the folders.
FolderLock lock_folders(std::initializer_list<const char*> files);

}  // namespace records
