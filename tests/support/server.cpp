/*
 * Gives tests their PostgreSQL access: a shared server found through the environment, servers of a
 * test's own driven by a shell script, and a schema apiece on the shared one. Queries go through
 * run_sql, which opens and closes a connection on each call, so nothing set in one call's session
 * lasts to the next. OwnServer and Schema create in the constructor and remove in the destructor,
 * so their connection strings are good only while the object lives.
 */
#include "tests/support/server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>

namespace testing_support {

// The variable names a state file whose first line is the folder. A missing or empty one fails the
// test but still returns, as ADD_FAILURE does not stop the caller.
std::string server_folder() {
  const char* state = std::getenv("RAILWAY_TEST_SERVER");
  std::string folder;
  if (state != nullptr) std::getline(std::ifstream(state), folder);
  if (folder.empty()) {
    ADD_FAILURE()
        << "no test server: RAILWAY_TEST_SERVER names no file of tests/support/pg_server.sh";
  }
  return folder;
}

std::string server_conninfo(const std::string& more) {
  return "host=" + server_folder() + " user=postgres dbname=postgres " + more;
}

// Returns one string a row, its columns joined by '|', with NULL as empty text. Several statements
// in `sql` run as one transaction unless they say otherwise, and only the last one's result is
// seen. With `error` given, a failure is written there instead of failing the test; on success it
// is left as it was.
std::vector<std::string> run_sql(const std::string& conninfo, const std::string& sql,
                                 std::string* error) {
  std::vector<std::string> rows;
  PGconn* conn = PQconnectdb(conninfo.c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    if (error != nullptr) {
      *error = PQerrorMessage(conn);
    } else {
      ADD_FAILURE() << "cannot connect to the test server: " << PQerrorMessage(conn);
    }
    // A connection that failed must be released too, and only after its message has been copied,
    // since the text belongs to it.
    PQfinish(conn);
    return rows;
  }
  // Keeps notices, such as those of DROP ... IF EXISTS, off the test's standard error.
  PQsetNoticeProcessor(
      conn, [](void*, const char*) {}, nullptr);
  PGresult* result = PQexec(conn, sql.c_str());
  ExecStatusType status = PQresultStatus(result);
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    if (error != nullptr) {
      *error = PQresultErrorMessage(result);
    } else {
      ADD_FAILURE() << sql << ": " << PQresultErrorMessage(result);
    }
  }
  // A failed result has no tuples, so the loop is skipped and the list stays empty.
  for (int r = 0; r < PQntuples(result); ++r) {
    std::string row;
    for (int c = 0; c < PQnfields(result); ++c) {
      if (c > 0) row += '|';
      row += PQgetvalue(result, r, c);
    }
    rows.push_back(row);
  }
  PQclear(result);
  PQfinish(conn);
  return rows;
}

// The process id and the object's address keep the state files of servers alive at the same time
// apart. The settings pass through the environment of the whole process, so two of these must not
// be constructed at once in different threads.
OwnServer::OwnServer(const std::string& conf, const std::string& hba) {
  state_ = "/tmp/railway-own-server-" + std::to_string(::getpid()) + "-" +
           std::to_string(reinterpret_cast<std::uintptr_t>(this));
  // Through the environment: the lines hold quotes of their own.
  setenv("PG_SERVER_CONF", conf.c_str(), 1);
  setenv("PG_SERVER_HBA", hba.c_str(), 1);
  std::string command = std::string("sh ") + RAILWAY_PG_SERVER + " start " + state_ + " >/dev/null";
  int started = std::system(command.c_str());
  unsetenv("PG_SERVER_CONF");
  unsetenv("PG_SERVER_HBA");
  if (started != 0) {
    ADD_FAILURE() << "a server of the test's own did not start";
    // The object still counts as constructed, so the destructor will run the stop command for it
    // as well.
    return;
  }
  std::getline(std::ifstream(state_), folder_);
}

OwnServer::~OwnServer() {
  std::string command = std::string("sh ") + RAILWAY_PG_SERVER + " stop " + state_;
  if (std::system(command.c_str()) != 0) ADD_FAILURE() << "the test's server did not stop";
}

std::string OwnServer::conninfo(const std::string& more) const {
  return "host=" + folder_ + " user=postgres dbname=postgres " + more;
}

// `arguments` reaches the shell as it stands and may hold several words. A failure is only
// returned, leaving the test to judge it.
bool OwnServer::ctl(const std::string& arguments) {
  std::string command =
      std::string("sh ") + RAILWAY_PG_SERVER + " ctl " + state_ + " " + arguments + " 2>&1";
  return std::system(command.c_str()) == 0;
}

// `name` is put between SQL quotes unchanged, so it must not hold a quote itself.
std::vector<int> OwnServer::sessions_of(const std::string& name) const {
  std::vector<int> pids;
  for (const std::string& pid :
       run_sql(conninfo(),
               "SELECT pid FROM pg_stat_activity WHERE application_name = '" + name + "'")) {
    pids.push_back(std::stoi(pid));
  }
  return pids;
}

Schema::Schema() {
  static std::atomic<int> made{0};
  // Gives names like t4711_0: the process id separates test programs, the counter the schemas
  // within one. The leading letter lets the name stand unquoted in SQL.
  name_ = "t" + std::to_string(::getpid()) + "_" + std::to_string(made++);
  run_sql(server_conninfo(), "CREATE SCHEMA " + name_);
}

Schema::~Schema() {
  // The schema goes first, because PostgreSQL refuses to drop a role that objects still depend on.
  run_sql(server_conninfo(), "DROP SCHEMA IF EXISTS " + name_ + " CASCADE; DROP ROLE IF EXISTS " +
                                 name_ + "_counters");
}

std::string Schema::conninfo(const std::string& more) const {
  // The server applies search_path as the session starts, so unqualified table names resolve to
  // this schema. The option is written without a blank, which would end the value.
  return server_conninfo("options=-csearch_path=" + name_ + " " + more);
}

std::vector<std::string> Schema::sql(const std::string& statements, std::string* error) const {
  return run_sql(conninfo(), statements, error);
}

// Joins the records in order of id. Hex carries any byte, zero included, through run_sql's C
// strings: "4a6f" becomes the two bytes "Jo".
std::string Schema::records(const std::string& table) const {
  std::string bytes;
  for (const std::string& hex :
       sql("SELECT encode(record, 'hex') FROM " + table + " ORDER BY id")) {
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
  }
  return bytes;
}

// Binding to port 0 makes the kernel choose a free port, which getsockname reads back. Nothing
// holds it after the close, so it should be used soon.
int free_tcp_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace testing_support
