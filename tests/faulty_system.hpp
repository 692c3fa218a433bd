#pragma once

// A system for the file code that fails chosen calls, as a full disk, a failing device or a file
// system without some feature would.

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "records/system.hpp"

namespace testing_support {

enum class Call { Open, Read, Write, Sync, Truncate, Rename, Link, Unlink, Close };

// What `Fault::file` says for the calls on a folder (a folder's flush).
inline const std::string kFolder = "/";

// One call to fail: the nth call of its kind on `file` (a file name, or the start of one, so
// that "TICKET.NEW" stands for every scratch file of that stem; kFolder for a folder; empty for
// any file). A failing write with `partial` first writes about half of its bytes.
struct Fault {
  Call call;
  std::string file;
  int error = EIO;
  int nth = 1;
  bool partial = false;
};

// In use by the file code for as long as it lives.
class FaultySystem : public records::System {
 public:
  explicit FaultySystem(std::vector<Fault> faults);
  ~FaultySystem() override;
  FaultySystem(const FaultySystem&) = delete;
  FaultySystem& operator=(const FaultySystem&) = delete;

  // How many of the faults have struck so far.
  int struck() const { return struck_; }

  int open(int dir, const char* name, int flags, mode_t mode) override;
  ssize_t read(int fd, void* buffer, std::size_t size, off_t offset) override;
  ssize_t write(int fd, const void* data, std::size_t size, off_t offset) override;
  int sync(int fd) override;
  int truncate(int fd, off_t length) override;
  int rename(int dir, const char* from, const char* to, unsigned flags) override;
  int link(int dir, const char* from, const char* to) override;
  int unlink(int dir, const char* name) override;
  int close(int fd) override;

 private:
  // The fault that strikes this call, or nullptr.
  const Fault* strikes(Call call, const std::string& file);
  std::string name_of(int fd) const;

  struct Armed {
    Fault fault;
    int seen = 0;
  };
  std::vector<Armed> faults_;
  std::map<int, std::string> names_;
  records::System* real_;
  int struck_ = 0;
  int half_written_ = -1;  // the file whose next write fails after a partial one
  int half_error_ = 0;
};

}  // namespace testing_support
