#pragma once

// Reading record files: whole fixed-size records, one after another, in binary.
//
// Only regular files are read: a name that exists but is a FIFO, a device, a socket or a
// directory is refused before any open, and again after it. A missing file, or a symbolic link
// whose target is missing, reads as empty; any other failure to open or read is reported, never
// taken for an empty file. Reading follows any link, walked from the counter's folder
// (files/walk.hpp). While a scan lasts, its file is locked shared, so no other counter writes
// it meanwhile. Files are read in blocks of io::kBlockSize at most.

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/append.hpp"
#include "files/status.hpp"

namespace files {

class Target;

// What stands under a name: nothing (a missing file or a dangling link), a regular file, or
// something that is no file of records.
enum class Kind { Missing, Regular, Other };
// Looks at the name, following links. `status` tells why when it is neither missing nor regular
// (or when the name cannot be looked at).
Kind kind_of(const char* path, Status& status);

// Checks that an existing file can be read: missing files and readable regular files pass.
Status check_readable(const char* path);

// Every byte of the file `path`, a whole record or not, one block after another to `piece`,
// under a shared lock (none without `lock`: a look that must never wait, which may see a write
// half-done); nothing when it is missing. `piece` answers false to stop the reading.
Status read_bytes(const char* path, const std::function<bool(std::string_view)>& piece,
                  bool lock = true);
// The same of the file a target has open (and locked), from its start.
Status read_bytes(const Target& target, const std::function<bool(std::string_view)>& piece);

// Reads whole records of one size, one after another. Never creates the file. Records are read
// into a buffer aligned to a page, which the typed scan below hands out as records.
class ScanFile {
 public:
  ScanFile(const char* path, std::size_t record_size);
  // Reads the file a target has open (and locked), from its start; nothing when it is missing.
  ScanFile(const Target& target, std::size_t record_size);
  ~ScanFile();
  ScanFile(const ScanFile&) = delete;
  ScanFile& operator=(const ScanFile&) = delete;

  // True when the file exists but could not be opened or locked, or a read error (not the end
  // of the file) stopped the scan. A missing file is no failure.
  bool failed() const { return !status_.ok(); }
  const Status& status() const { return status_; }
  // What the scan has read so far, for a check that goes on from there (files/append.hpp).
  ReadUpTo read_up_to() const;

 protected:
  // The start of the buffer.
  const unsigned char* buffer() const { return buffer_.get(); }
  // Reads on until whole records are buffered and hands them all out at once: they stand at the
  // front of the buffer, and the count is returned. 0 at the end of the file, at a trailing
  // fragment, when the file could not be opened, or on a read error. Call again only once the
  // records handed out are used up.
  std::size_t take_records();

 private:
  struct Free {
    void operator()(unsigned char* buffer) const;
  };
  bool fill();
  // Looks at the file's size, and makes a buffer for it: a small file gets a small one.
  void measure();

  int fd_ = -1;
  bool owns_fd_ = false;
  std::size_t size_;
  std::size_t file_size_ = 0;
  off_t offset_ = 0;
  std::unique_ptr<unsigned char[], Free> buffer_;
  std::size_t capacity_ = 0;
  std::size_t have_ = 0, pos_ = 0;
  bool end_ = false;
  Status status_;
  off_t handed_ = 0;                 // the bytes of the records handed out
  std::vector<unsigned char> last_;  // the last of them
};

template <class Record>
class Scan : public ScanFile {
 public:
  explicit Scan(const char* path) : ScanFile(path, sizeof(Record)) {}
  explicit Scan(const Target& target) : ScanFile(target, sizeof(Record)) {}
  // The next whole record, valid until the following call; nullptr when there is none.
  const Record* next() {
    if (next_ == end_) {
      next_ = records();
      end_ = next_ + take_records();
      if (next_ == end_) return nullptr;
    }
    return next_++;
  }
  // Copies the next whole record into `record`; false when there is none.
  bool next(Record& record) {
    const Record* read = next();
    if (read != nullptr) record = *read;
    return read != nullptr;
  }
  // The whole records of the next block at once, one after another in the buffer, valid until
  // the following call; empty when there are none. Not to be mixed with next().
  std::span<const Record> next_block() {
    std::size_t count = take_records();
    return {records(), count};
  }

 private:
  // The buffer holds whole records from its start (records of one byte alignment, as stored).
  const Record* records() const {
    static_assert(alignof(Record) == 1);
    return reinterpret_cast<const Record*>(buffer());
  }
  const Record* next_ = nullptr;
  const Record* end_ = nullptr;
};

}  // namespace files
