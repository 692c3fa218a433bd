#include "app/open.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "files/file_store.hpp"
#include "files/files.hpp"
#include "files/folders.hpp"
#include "files/lock.hpp"
#include "files/scan.hpp"
#include "files/users.hpp"
#include "postgres/shared_store.hpp"
#include "system/system.hpp"

namespace store {

std::string shared_store_named() {
  const char* named = sys::system().environment("RAILWAY_STORE");
  if (named == nullptr || *named == '\0') return "";
  sys::system().forbid_dumps();
  return named;
}

std::string counter_name() {
  if (const char* named = sys::system().environment("RAILWAY_COUNTER");
      named != nullptr && *named != 0) {
    return named;
  }
  char host[256] = {};
  if (sys::system().host_name(host, sizeof host - 1) != 0) host[0] = '\0';
  return files::user_name(sys::system().real_user()) + "@" + host;
}

Opened open_store() {
  Opened opened;
  // Every name the run uses is found from this folder's descriptor, so the folder the counter
  // was started in is the one it keeps using.
  if (files::Status folder = files::open_folders(); !folder.ok()) {
    opened.refusal = "this folder could not be opened: " + folder.reason();
    return opened;
  }
  const std::string conninfo = shared_store_named();
  if (conninfo.empty()) {
    files::Status looked;
    if (files::kind_of(files::kMovedFile, looked) != files::Kind::Missing) {
      opened.refusal =
          "the tickets of this folder moved to a shared store (see MOVED); set RAILWAY_STORE, or "
          "remove MOVED to sell from these files";
      return opened;
    }
  }
  // A counter of the shared store keeps no file here, but it locks the folder all the same, so
  // that no counter of the files runs beside it and sells its own seats.
  files::Status locked = conninfo.empty() ? files::lock_folders() : files::share_folder();
  if (!locked.ok()) {
    opened.refusal = locked.reason();
    return opened;
  }
  if (conninfo.empty()) {
    opened.store = std::make_unique<FileStore>();
    if (files::ran_unlocked()) {
      opened.notice =
          "this folder has no file locks: it runs unlocked, as the only counter "
          "(RAILWAY_UNLOCKED=1)";
    }
  } else {
    opened.store = std::make_unique<SharedStore>(conninfo, counter_name());
  }
  return opened;
}

}  // namespace store
