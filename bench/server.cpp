/*
 * Runs a PostgreSQL server for the length of an object's life by way of shell commands. The
 * constructor starts it and learns its socket folder, which the psql calls and connection strings
 * then use as their host; the destructor stops it through the same state file.
 */
#include "bench/server.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace bench {

Server::Server(std::filesystem::path state, const std::string& settings)
    : state_(std::move(state)) {
  const std::string command = "PG_SERVER_CONF='fsync = on\nfull_page_writes = on\n" + settings +
                              "' sh " + std::string(RAILWAY_PG_SERVER) + " start " +
                              state_.string() + " >/dev/null";
  // On failure folder_ stays empty, which is what started() tests.
  if (std::system(command.c_str()) != 0) return;
  std::ifstream in(state_);
  std::getline(in, folder_);
}

Server::~Server() {
  const std::string command = "sh " + std::string(RAILWAY_PG_SERVER) + " stop " + state_.string();
  if (std::system(command.c_str()) != 0) std::printf("a bench server did not stop\n");
}

std::string Server::conninfo(const std::string& schema) const {
  // With schema "a" the string ends in " options=-csearch_path=a"; an empty schema leaves the
  // server's own search path.
  return "host=" + folder_ + " user=postgres dbname=postgres" +
         (schema.empty() ? "" : " options=-csearch_path=" + schema);
}

bool Server::sql(const std::string& sql) const {
  const std::string command =
      "psql -qX -h " + folder_ + " -U postgres -d postgres -c \"" + sql + "\" >/dev/null";
  return std::system(command.c_str()) == 0;
}

std::string Server::query(const std::string& sql) const {
  // Error messages join the answer through 2>&1, so number() gives 0 for text that does not begin
  // with a number.
  return output_of("psql -qAtX -h " + folder_ + " -U postgres -d postgres -c \"" + sql + "\" 2>&1");
}

double Server::number(const std::string& sql) const { return std::atof(query(sql).c_str()); }

std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  // 5000 bytes arrive as 4096 and then 904; a read of 0 ends the loop.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

}  // namespace bench
