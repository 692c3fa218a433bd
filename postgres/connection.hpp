#pragma once

// A connection to a PostgreSQL server, through libpq's asynchronous calls, so that every call
// is bounded in time and a signal that ends the run ends the wait. Results and errors come back
// as values: what the server answered, or why it did not (out of reach, refused, too late).
// Statements take their values as parameters only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct pg_conn;
struct pg_result;

namespace postgres {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// How a call to the server ended.
struct Answer {
  enum class Kind {
    Ok,
    Unreachable,  // no connection, or it was lost: `message` says why
    Refused,      // the server answered with an error: `sqlstate` and `message` say which
    Late,         // no answer before the deadline (or the server's own timeout struck)
    Interrupted,  // a signal that ends the run came first
  };
  Kind kind = Kind::Ok;
  std::string sqlstate;
  // The first line of the message, its control bytes and invalid UTF-8 escaped, no password
  // of the connection in it.
  std::string message;

  bool ok() const { return kind == Kind::Ok; }
};

// A value handed to a statement: text (numbers included) or raw bytes (bytea).
struct Param {
  std::string value;
  bool binary = false;

  static Param text(std::string_view text) { return {std::string(text), false}; }
  static Param bytes(std::string_view bytes) { return {std::string(bytes), true}; }
  static Param number(std::int64_t number) { return {std::to_string(number), false}; }
};

// The rows of an answer, each value in binary form.
class Rows {
 public:
  Rows() = default;
  explicit Rows(pg_result* result);
  int count() const;
  bool null(int row, int column) const;
  // A bytea or text value as its bytes.
  std::string_view bytes(int row, int column) const;
  // A smallint, integer or bigint value (0 when null).
  std::int64_t integer(int row, int column) const;
  bool boolean(int row, int column) const;

 private:
  struct Clear {
    void operator()(pg_result* result) const;
  };
  std::unique_ptr<pg_result, Clear> result_;
};

// `line` with each password of `passwords` hidden where libpq shows it as a value: a quoted
// value that is one of them and none of the connection's other `values`.
std::string hide_passwords(std::string line, const std::vector<std::string>& passwords,
                           const std::vector<std::string>& values);

class Connection {
 public:
  // `conninfo`: a libpq connection string (a URI or key=value pairs); `application_name`: the
  // name the server shows for this connection. Nothing is connected until open() is called.
  Connection(std::string conninfo, std::string application_name);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects, unless connected already; `fresh` tells whether it did. libpq's environment and
  // password file apply. A connection string that sets none of them gets a connect timeout, TCP
  // keepalives and a TCP user timeout within the bound.
  Answer open(Deadline deadline, bool& fresh);
  bool is_open() const { return conn_ != nullptr; }
  // The server of the open connection, as a mark of where data went: "host=db.example
  // port=5432 dbname=railway", and `schema` after it. Never a password.
  std::string where(const std::string& schema) const;
  // Lets go of the connection: a statement still running on it is left to the server.
  void close();

  // Runs one statement with its parameters, its rows in `rows` if given.
  Answer run(std::string_view sql, const std::vector<Param>& params, Deadline deadline,
             Rows* rows = nullptr);
  // The same for a statement run again and again: prepared under `name` the first time this
  // connection runs it, then run by that name, so that the server parses and plans it once.
  Answer run_prepared(std::string_view name, std::string_view sql, const std::vector<Param>& params,
                      Deadline deadline, Rows* rows = nullptr);
  // Runs `sql`, one statement or several, by the simple protocol: for the store's own scripts,
  // which take no values.
  Answer script(std::string_view sql, Deadline deadline);
  // COPY ... FROM STDIN, in three steps: the statement, the data piece by piece, its end (and
  // the server's answer to the whole).
  Answer copy_start(std::string_view sql, Deadline deadline);
  Answer copy_put(std::string_view data, Deadline deadline);
  Answer copy_end(Deadline deadline);
  // COPY ... TO STDOUT: each piece of the data as it comes.
  Answer copy_out(std::string_view sql, const std::function<void(std::string_view)>& piece,
                  Deadline deadline);

 private:
  // Waits until the socket is readable (or writable, with `write`) or the deadline passes.
  Answer wait(bool write, Deadline deadline);
  Answer flush(Deadline deadline);
  // Makes a call that hands libpq data until libpq takes it, then sends it on.
  Answer offer(const std::function<int()>& call, Deadline deadline);
  Answer result(Deadline deadline, Rows* rows);
  Answer lost();
  std::string first_line(std::string_view message) const;

  std::string conninfo_;
  std::string application_name_;
  std::vector<std::string> secrets_;   // passwords of the connection, never shown
  std::vector<std::string> values_;    // the values of its other options, shown as they are
  std::vector<std::string> prepared_;  // the statements this connection has prepared
  pg_conn* conn_ = nullptr;
};

}  // namespace postgres
