#include "store/open.hpp"

#include "records/folders.hpp"
#include "records/lock.hpp"
#include "store/file_store.hpp"

namespace store {

Opened open_store() {
  Opened opened;
  // Every name the run uses is found from this folder's descriptor, so the folder the counter
  // was started in is the one it keeps using.
  if (records::Status folder = records::open_folders(); !folder.ok()) {
    opened.refusal = "this folder could not be opened: " + folder.reason();
    return opened;
  }
  if (records::Status locked = records::lock_folders(); !locked.ok()) {
    opened.refusal = locked.reason();
    return opened;
  }
  opened.store = std::make_unique<FileStore>();
  return opened;
}

}  // namespace store
