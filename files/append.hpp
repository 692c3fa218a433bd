#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <vector>

#include "files/status.hpp"

namespace files {

// Tells whether `count` stored records (of the append's size), one after another from `stored`,
// hold one that the new record must not join: a block at a time, as a scan reads them.
using Duplicate = std::function<bool(const unsigned char* stored, std::size_t count)>;

// What an earlier read of the file saw: which file it was, where its whole records ended, and
// the last whole record it read. A check for a duplicate starts there when the file is the same
// one and that record stands unchanged at its place (records were only added since); any other
// file (replaced, cut, another file) is read whole.
struct ReadUpTo {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t end = 0;
  std::vector<unsigned char> last;  // the record that ends at `end`; empty when `end` is 0
};

// Adds one record at the end of the data file `name`, making the file (at a link's final target)
// if needed, and flushes it to disk; the checks and locks of a Target come first. The record
// goes on the record boundary: over a trailing fragment, which never held a readable record, so
// that a write refused at once leaves the file whole. The file needs only to be writable.
//
// With `duplicate`, every whole record stored is looked at first, under the exclusive lock of the
// append, so that no writer that keeps to the locks can store the same record meanwhile: when
// `duplicate` answers true for one of them, nothing is written and `duplicated` is set. With
// `seen`, the records an earlier read looked at are not read again where the file is the same.
//
// On failure the file is as it was: cut back to its old length, the fragment written back.
// When a fragment cannot be written back (a write-only file, or a second failure), the file ends
// on its last whole record and the reason says how many bytes were not put back.
Status append(const char* name, const void* record, std::size_t size,
              const Duplicate& duplicate = {}, bool* duplicated = nullptr,
              const ReadUpTo* seen = nullptr);

}  // namespace files
