#pragma once

// Moving the files of counters' folders into a shared store, and a copy of the store back into
// a folder: `railway --import FOLDER...` and `railway --export FOLDER`. Both are byte for byte:
// a folder imported and then exported holds the same TRAIN.DAT, TICKET.DAT and WLIST.DAT.

#include <string>
#include <vector>

#include "store/shared_store.hpp"
#include "store/store.hpp"

namespace store {

// Copies TRAIN.DAT, TICKET.DAT and WLIST.DAT of each folder, in the order given, into `shared`,
// which must hold no ticket yet, in one transaction, each folder read under its lock as a
// counter of the files takes it. Every record is kept as it stands (bytes behind a NUL, seats
// above 50, duplicates), and so is a fragment at the end of the last folder's files; the seat
// counts start from the seats stored. The first folder's TRAIN.DAT replaces the seeded trains.
// `report` gets a line for each seat of a train and date that more than one reserved ticket
// holds, for each waiting number given more than once, for what was not imported, and a line of
// totals at the end.
Outcome import_folders(SharedStore& shared, const std::vector<std::string>& folders,
                       std::string& report);

// Writes TRAIN.DAT, TICKET.DAT and WLIST.DAT into `folder` as the files would hold them, from
// one snapshot of `shared`, under the folder's lock: each to a scratch name, flushed, and
// renamed into place.
Outcome export_folder(SharedStore& shared, const std::string& folder);

}  // namespace store
