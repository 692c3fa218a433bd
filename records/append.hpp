#pragma once

#include <cstddef>
#include <functional>

#include "records/status.hpp"

namespace records {

// Tells whether a stored record (of the append's size) is one the new record must not join.
using Duplicate = std::function<bool(const unsigned char* stored)>;

// Adds one record at the end of the data file `name`, making the file (at a link's final target)
// if needed, and flushes it to disk; the checks and locks of a Target come first. The record
// goes on the record boundary: over a trailing fragment, which never held a readable record, so
// that a write refused at once leaves the file whole. The file needs only to be writable.
//
// With `duplicate`, every whole record stored is looked at first, under the exclusive lock of the
// append, so that no writer that keeps to the locks can store the same record meanwhile: when
// `duplicate` answers true for one of them, nothing is written and `duplicated` is set.
//
// On failure the file is as it was: cut back to its old length, the fragment written back.
// When a fragment cannot be written back (a write-only file, or a second failure), the file ends
// on its last whole record and the reason says how many bytes were not put back.
Status append(const char* name, const void* record, std::size_t size,
              const Duplicate& duplicate = {}, bool* duplicated = nullptr);

}  // namespace records
