#include "app/store_commands.hpp"

#include "app/menu.hpp"
#include "catalogue/train.hpp"
#include "store/open.hpp"
#include "store/schema.hpp"
#include "store/shared_store.hpp"
#include "store/transfer.hpp"

namespace app {

namespace {

const char* name_of(Arguments::Then then) {
  switch (then) {
    case Arguments::Then::Import:
      return "--import";
    case Arguments::Then::Export:
      return "--export";
    default:
      return "--init-store";
  }
}

}  // namespace

Done run_store_command(const Arguments& asked) {
  const std::string conninfo = store::shared_store_named();
  if (conninfo.empty()) {
    return {2, "", std::string("railway: ") + name_of(asked.then) + " needs RAILWAY_STORE\n"};
  }
  store::SharedStore shared(conninfo, store::counter_name());
  store::Use use(shared);
  // The tables are made first where the role may make them, with the five trains.
  try {
    seed_catalogue();
  } catch (const CatalogueUnusable& error) {
    return {1, "", std::string("railway: ") + error.what() + "\n"};
  }
  store::Outcome done;
  std::string out;
  if (asked.then == Arguments::Then::InitStore) {
    out = "The tables of the shared store are ready (version " +
          std::to_string(store::schema::kVersion) + ").\n";
  } else if (asked.then == Arguments::Then::Import) {
    done = store::import_folders(shared, asked.folders, out);
  } else {
    done = store::export_folder(shared, asked.folders.front());
  }
  if (!done.ok()) return {1, "", "railway: " + done.reason + "\n"};
  return {0, out, ""};
}

}  // namespace app
