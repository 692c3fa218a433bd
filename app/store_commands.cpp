#include "app/store_commands.hpp"

#include <unistd.h>

#include <iostream>

#include "app/menu.hpp"
#include "app/open.hpp"
#include "base/quit_flag.hpp"
#include "catalogue/train.hpp"
#include "files/file_store.hpp"
#include "postgres/shared_store.hpp"
#include "system/system.hpp"

namespace app {

namespace {

const char* name_of(Arguments::Then then) {
  switch (then) {
    case Arguments::Then::Import:
      return "--import";
    case Arguments::Then::Export:
      return "--export";
    case Arguments::Then::Status:
      return "--status";
    default:
      return "--init-store";
  }
}

store::SharedStore::Purpose purpose_of(Arguments::Then then) {
  using Purpose = store::SharedStore::Purpose;
  switch (then) {
    case Arguments::Then::Import:
      return Purpose::Import;
    case Arguments::Then::Export:
      return Purpose::Export;
    case Arguments::Then::Status:
      return Purpose::Status;
    default:
      return Purpose::InitStore;
  }
}

// How far an import is, on a terminal: records read of the total, at most once a second, on one
// line that each report writes over.
class ProgressLine {
 public:
  ProgressLine() : shown_(::isatty(STDERR_FILENO) == 1) {}
  ~ProgressLine() {
    if (written_) std::cerr << "\n";
  }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void operator()(std::uint64_t read, std::uint64_t total) {
    if (!shown_) return;
    const auto now = sys::Clock::now();
    if (written_ && now - last_ < std::chrono::seconds(1) && read < total) return;
    last_ = now;
    written_ = true;
    std::cerr << "\rrecords read: " << read << " of " << total << std::flush;
  }

 private:
  bool shown_;
  bool written_ = false;
  sys::Clock::time_point last_{};
};

// Reads the folders into the store, and marks each one moved once the store holds them.
store::Outcome import_folders(store::SharedStore& shared, const std::vector<std::string>& paths,
                              std::string& report) {
  ProgressLine progress;
  constexpr std::uint64_t kTicketSize = sizeof(TICKET);
  store::MovingFolders folders([&](std::uint64_t read, std::uint64_t total) {
    progress(read / kTicketSize, total / kTicketSize);
  });
  store::Outcome done = folders.open(paths);
  if (done.ok()) done = shared.import_records(folders, report);
  if (done.ok()) done = folders.mark(store::moved_to(shared.where()));
  return done;
}

// Copies the store into a new or empty folder; what the export wrote goes again when it fails.
store::Outcome export_folder(store::SharedStore& shared, const std::string& path,
                             std::string& report) {
  store::NewFolder folder(path);
  store::Outcome done = folder.open();
  if (done.ok()) done = shared.export_records(folder, report);
  // A folder that was there stays as it was; one made here goes.
  if (!done.ok()) folder.undo();
  return done;
}

}  // namespace

Done run_store_command(const Arguments& asked) {
  const std::string conninfo = store::shared_store_named();
  if (conninfo.empty()) {
    if (asked.then == Arguments::Then::Status) {
      std::string out;
      store::Outcome told = store::folder_status(out);
      if (!told.ok()) return {1, "", "railway: " + told.reason + "\n"};
      return {0, out, ""};
    }
    return {2, "", std::string("railway: ") + name_of(asked.then) + " needs RAILWAY_STORE\n"};
  }
  store::SharedStore shared(conninfo, store::counter_name(), purpose_of(asked.then));
  store::UsingStore use(shared);
  // The store opened for the command: its schema and the role's rights checked, and the tables
  // made first where the role may make them, with the five trains.
  try {
    seed_catalogue();
  } catch (const CatalogueUnusable& error) {
    return {1, "", std::string("railway: ") + error.what() + "\n"};
  }
  store::Outcome done;
  std::string out;
  if (asked.then == Arguments::Then::InitStore) {
    out = shared.initialised();
  } else if (asked.then == Arguments::Then::Import) {
    done = import_folders(shared, asked.folders, out);
  } else if (asked.then == Arguments::Then::Export) {
    done = export_folder(shared, asked.folders.front(), out);
  } else {
    done = shared.status(out);
  }
  if (!done.ok()) return {1, "", "railway: " + done.reason + "\n"};
  return {0, out, ""};
}

}  // namespace app
