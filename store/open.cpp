#include "store/open.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "records/files.hpp"
#include "records/folders.hpp"
#include "records/lock.hpp"
#include "records/scan.hpp"
#include "records/system.hpp"
#include "records/users.hpp"
#include "store/file_store.hpp"
#include "store/shared_store.hpp"

namespace store {

std::string shared_store_named() {
  const char* named = std::getenv("RAILWAY_STORE");
  if (named == nullptr || *named == '\0') return "";
  records::system().forbid_dumps();
  return named;
}

std::string counter_name() {
  if (const char* named = std::getenv("RAILWAY_COUNTER"); named != nullptr && *named != 0) {
    return named;
  }
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  return records::user_name(records::system().real_user()) + "@" + host;
}

Opened open_store() {
  Opened opened;
  // Every name the run uses is found from this folder's descriptor, so the folder the counter
  // was started in is the one it keeps using.
  if (records::Status folder = records::open_folders(); !folder.ok()) {
    opened.refusal = "this folder could not be opened: " + folder.reason();
    return opened;
  }
  const std::string conninfo = shared_store_named();
  if (conninfo.empty()) {
    records::Status looked;
    if (records::kind_of(records::kMovedFile, looked) != records::Kind::Missing) {
      opened.refusal =
          "the tickets of this folder moved to a shared store (see MOVED); set RAILWAY_STORE, or "
          "remove MOVED to sell from these files";
      return opened;
    }
  }
  // A counter of the shared store keeps no file here, but it locks the folder all the same, so
  // that no counter of the files runs beside it and sells its own seats.
  records::Status locked = conninfo.empty() ? records::lock_folders() : records::share_folder();
  if (!locked.ok()) {
    opened.refusal = locked.reason();
    return opened;
  }
  if (conninfo.empty()) {
    opened.store = std::make_unique<FileStore>();
    if (records::ran_unlocked()) {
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
