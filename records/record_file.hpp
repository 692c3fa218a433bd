#pragma once

// All file traffic of the program: whole fixed-size records, read and written in binary. A
// missing file reads as empty; a trailing fragment shorter than a record is never delivered.

#include <cstddef>
#include <string>
#include <vector>

namespace records {

// The outcome of a write: 0, or the errno of what went wrong.
struct Status {
  int error = 0;
  bool ok() const { return error == 0; }
  std::string reason() const;
};

// Reads whole records of one size, one after another. Never creates the file. The buffer
// belongs to the typed scan below, so that records are read straight into objects.
class ScanFile {
 public:
  ScanFile(const char* path, std::size_t record_size);
  ~ScanFile();
  ScanFile(const ScanFile&) = delete;
  ScanFile& operator=(const ScanFile&) = delete;

  // True when a read error (not the end of the file) stopped the scan.
  bool failed() const { return error_ != 0; }
  Status status() const { return {error_}; }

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
  int fd_;
  std::size_t size_;
  std::size_t file_size_ = 0;
  unsigned char* buffer_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t have_ = 0, pos_ = 0;
  bool end_ = false;
  int error_ = 0;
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

// Writes a file from scratch, creating it or cutting it to length 0. Writes are buffered;
// finish() writes out the rest and flushes the file to disk. After the first failure nothing
// more is written, and finish() reports it.
class Rewrite {
 public:
  explicit Rewrite(const char* path);
  ~Rewrite();
  Rewrite(const Rewrite&) = delete;
  Rewrite& operator=(const Rewrite&) = delete;

  void write(const void* record, std::size_t size);
  Status finish();
  Status status() const { return {error_}; }

 private:
  void drain();

  int fd_;
  std::vector<unsigned char> buffer_;
  std::size_t have_ = 0;
  int error_ = 0;
};

// True when the file exists and can be opened for reading.
bool can_open(const char* path);

// Adds one record at the end of the file, creating it if needed, and flushes it to disk. A
// trailing fragment (which never held a readable record) is cut away first, so the record lands
// on a record boundary. On failure the file is left exactly as it was.
Status append(const char* path, const void* record, std::size_t size);

// Rewrites `to` with the whole records of `from`, flushed to disk.
Status copy(const char* from, const char* to, std::size_t record_size);

// Makes `target` a copy of `source` in one step: the copy is written to `scratch`, flushed,
// and renamed over `target`, and the directory is flushed. At every moment `target` is either
// the whole old file or the whole new one; on failure it is the old one and `scratch` is gone.
// `old` briefly names the old file so that a failed directory flush can put it back.
Status replace(const char* target, const char* source, const char* scratch, const char* old,
               std::size_t record_size);

// Removes a file if it exists.
void remove_file(const char* path);

}  // namespace records
