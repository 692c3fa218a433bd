#pragma once

// The store a run uses, as the environment chooses it: RAILWAY_STORE unset or empty, the files of
// the folder the counter is started in; set, the shared store it names.

#include <memory>
#include <string>

#include "store/store.hpp"

namespace store {

struct Opened {
  std::unique_ptr<Store> store;  // none when the counter cannot start here
  std::string refusal;           // why not, as the start says it after "railway: "
  std::string notice;            // what the start says all the same, once
};

// RAILWAY_STORE: the connection string of the shared store, empty for the files. A process that
// is given one is made not dumpable first: no core file holds the string, and no other process
// of its user may read its memory.
std::string shared_store_named();
// The counter's name: RAILWAY_COUNTER, or user@host when it is unset or empty.
std::string counter_name();

// Opens the folder the counter was started in and takes its lock, as the store chosen needs it:
// a counter of the files alone in its folder, counters of a shared store side by side.
Opened open_store();

}  // namespace store
