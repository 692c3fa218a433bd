#pragma once

#include <cstddef>

#include "records/status.hpp"

namespace records {

// Adds one record at the end of the data file `name`, making the file (at a link's final target)
// if needed, and flushes it to disk; the checks and locks of a Target come first. The record
// goes on the record boundary: over a trailing fragment, which never held a readable record, so
// that a write refused at once leaves the file whole. The file needs only to be writable.
//
// On failure the file is as it was: cut back to its old length, the fragment written back.
// When a fragment cannot be written back (a write-only file, or a second failure), the file ends
// on its last whole record and the reason says how many bytes were not put back.
Status append(const char* name, const void* record, std::size_t size);

}  // namespace records
