#pragma once

// The PostgreSQL server of a test run (tests/support/pg_server.sh, a fixture of ctest), and a
// schema of each test's own in it, so that the tests of a shared store run side by side.

#include <string>
#include <vector>

namespace testing_support {

// The folder of the server's socket. Fails the test when the run has no server.
std::string server_folder();

// A connection string for the test server as its superuser, with `more` key=value pairs.
std::string server_conninfo(const std::string& more = "");

// Runs `sql` on the test server (one statement or several, no parameters) through the
// connection string `conninfo`: each row of the last answer, its values split by '|'. A
// failure fails the test, unless `error` is given to take its message.
std::vector<std::string> run_sql(const std::string& conninfo, const std::string& sql,
                                 std::string* error = nullptr);

// A server of a test's own, for faults that would reach every test of the shared one: started
// in the constructor, stopped and removed at the end. `conf` and `hba` as pg_server.sh takes
// them.
class OwnServer {
 public:
  explicit OwnServer(const std::string& conf = "", const std::string& hba = "");
  ~OwnServer();
  OwnServer(const OwnServer&) = delete;
  OwnServer& operator=(const OwnServer&) = delete;

  bool started() const { return !folder_.empty(); }
  // The folder of its socket, and of its data (postgresql.conf and pg_hba.conf among it).
  const std::string& folder() const { return folder_; }
  std::string data() const { return folder_ + "/data"; }
  // A connection string for it as its superuser.
  std::string conninfo(const std::string& more = "") const;
  // pg_ctl of the server with `arguments` ("restart -m fast -w"); true when it succeeded.
  bool ctl(const std::string& arguments);
  // The process ids of its sessions of application `name`.
  std::vector<int> sessions_of(const std::string& name) const;

 private:
  std::string state_;
  std::string folder_;
};

// A schema of its own, dropped at the end with everything in it.
class Schema {
 public:
  Schema();
  ~Schema();
  Schema(const Schema&) = delete;
  Schema& operator=(const Schema&) = delete;

  const std::string& name() const { return name_; }
  // A connection string whose first schema is this one.
  std::string conninfo(const std::string& more = "") const;
  // run_sql in this schema.
  std::vector<std::string> sql(const std::string& statements, std::string* error = nullptr) const;
  // The records of a book in the order saved, as the files would hold them.
  std::string records(const std::string& table) const;

 private:
  std::string name_;
};

// A TCP port of 127.0.0.1 that nothing listens on now.
int free_tcp_port();

}  // namespace testing_support
