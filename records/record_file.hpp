#pragma once

// All file traffic of the program: whole fixed-size records, read and written in binary.
//
// Only regular files are ever opened: a name that exists but is a FIFO, a device, a socket or a
// directory is refused before any open, and again after it. A missing file, or a symbolic link
// whose target is missing, reads as empty; any other failure to open or read is reported, never
// taken for an empty file. Writes land at a link's final target, and the link stays.

#include <sys/types.h>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

namespace records {

// The outcome of a file operation: ok, or the errno of what went wrong (with a text of its own
// where errno has no word for it).
struct Status {
  int error = 0;
  std::string text;

  bool ok() const { return error == 0; }
  std::string reason() const;
  // A failure that errno cannot name.
  static Status failure(std::string text);
};

// The path a name finally stands for: symbolic links followed one by one, so that a dangling
// link yields the path of the missing target. A name that is not a link yields itself.
std::string final_target(const char* path);
// The folder a path lies in ("." for a bare name).
std::string folder_of(const std::string& path);

// Reads whole records of one size, one after another. Never creates the file. The buffer
// belongs to the typed scan below, so that records are read straight into objects.
class ScanFile {
 public:
  ScanFile(const char* path, std::size_t record_size);
  ~ScanFile();
  ScanFile(const ScanFile&) = delete;
  ScanFile& operator=(const ScanFile&) = delete;

  // True when the file exists but could not be opened, or a read error (not the end of the
  // file) stopped the scan. A missing file is no failure.
  bool failed() const { return !status_.ok(); }
  const Status& status() const { return status_; }

 protected:
  // Records worth of buffer this file asks for: a small file gets a small buffer.
  std::size_t wanted_records() const;
  // Makes `buffer`, `capacity` bytes, the read buffer.
  void attach(void* buffer, std::size_t capacity);
  // Reads on until whole records are buffered and hands them all out at once: they stand at the
  // front of the buffer, and the count is returned. 0 at the end of the file, at a trailing
  // fragment, when the file could not be opened, or on a read error. Call again only once the
  // records handed out are used up.
  std::size_t take_records();

 private:
  bool fill();

  std::string path_;
  int fd_ = -1;
  std::size_t size_;
  std::size_t file_size_ = 0;
  unsigned char* buffer_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t have_ = 0, pos_ = 0;
  bool end_ = false;
  Status status_;
};

template <class Record>
class Scan : public ScanFile {
 public:
  explicit Scan(const char* path) : ScanFile(path, sizeof(Record)), records_(wanted_records()) {
    attach(records_.data(), records_.size() * sizeof(Record));
  }
  // The next whole record, valid until the following call; nullptr when there is none.
  const Record* next() {
    if (next_ == end_) {
      next_ = records_.data();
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

 private:
  std::vector<Record> records_;
  const Record* next_ = nullptr;
  const Record* end_ = nullptr;
};

// Writes a file from scratch. The file is created when missing; an existing one is opened
// without being cut, checked (a regular file, and none of `others`: the same file under another
// name would be emptied with it), and only then cut to length 0. Writes are buffered; finish()
// writes out the rest and flushes the file to disk. After the first failure nothing more is
// written, and finish() reports it.
class Rewrite {
 public:
  explicit Rewrite(const char* path, std::initializer_list<const char*> others = {});
  // Takes over a new file that the caller has made and checked.
  explicit Rewrite(int fd);
  ~Rewrite();
  Rewrite(const Rewrite&) = delete;
  Rewrite& operator=(const Rewrite&) = delete;

  void write(const void* record, std::size_t size);
  Status finish();
  const Status& status() const { return status_; }

 private:
  void drain();

  int fd_ = -1;
  off_t at_ = 0;  // where the next bytes go
  std::vector<unsigned char> buffer_;
  std::size_t have_ = 0;
  Status status_;
};

// What stands under a name: nothing (a missing file or a dangling link), a regular file, or
// something that is no file of records.
enum class Kind { Missing, Regular, Other };
// Looks at the name, following links. `status` tells why when it is neither missing nor regular
// (or when the name cannot be looked at).
Kind kind_of(const char* path, Status& status);

// Checks that an existing file can be read: missing files and readable regular files pass.
Status check_readable(const char* path);

// Adds one record at the end of the file, creating it (at a link's final target) if needed, and
// flushes it to disk. A trailing fragment (which never held a readable record) is cut away
// first, so the record lands on a record boundary. The file needs only to be writable. On
// failure every byte is as it was, the fragment included; when the fragment cannot be put back
// (a write-only file, or a second failure), the reason says so.
Status append(const char* path, const void* record, std::size_t size);

// Makes the file `target` finally names a copy of the whole records of `source`, in one step:
// the copy is written to `scratch` beside the target, given the target's owner, group, mode and
// access ACL, flushed, and renamed over the target, and the folder is flushed. At every moment
// the target is either the whole old file or the whole new one; on failure it is the old one and
// `scratch` is gone. `old` briefly names the old file so that a failed folder flush can put it
// back. Refused, with the target untouched, when the target cannot be opened for writing or has
// another hard link, or when `scratch` would be one of `others`.
Status replace(const char* target, const char* source, const char* scratch, const char* old,
               std::size_t record_size, std::initializer_list<const char*> others = {});

// Makes `target` (at a link's final target) a new file holding `bytes`, written to `scratch`
// beside it, flushed and renamed into place, so that the file is never seen half-written.
Status install(const char* target, const char* scratch, const std::string& bytes);

// Removes the file `name` from the folder of `beside`'s final target, if it is there.
void remove_beside(const char* beside, const char* name);

}  // namespace records
