#pragma once

// A PostgreSQL server of the bench's own (tests/support/pg_server.sh), as durable as a real one:
// each commit flushed before it is answered, and `settings` added to its configuration.

#include <filesystem>
#include <string>

namespace bench {

class Server {
 public:
  Server(std::filesystem::path state, const std::string& settings);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  bool started() const { return !folder_.empty(); }
  // The folder of its socket.
  const std::string& folder() const { return folder_; }
  std::filesystem::path log() const { return std::filesystem::path(folder_) / "server.log"; }
  std::string conninfo(const std::string& schema = "") const;
  // Runs `sql` with psql: whether it succeeded; and its answer, unaligned, one value a line.
  bool sql(const std::string& sql) const;
  std::string query(const std::string& sql) const;
  double number(const std::string& sql) const;

 private:
  std::filesystem::path state_;
  std::string folder_;
};

// The output of a shell command.
std::string output_of(const std::string& command);

}  // namespace bench
