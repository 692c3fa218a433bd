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

#include "system/system.hpp"

struct pg_conn;
struct pg_result;

namespace postgres {

using Clock = sys::Clock;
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
  // name the server shows for this connection; `bound`: the most an operation takes, for the
  // words of one that ran out. Nothing is connected until open() is called.
  Connection(std::string conninfo, std::string application_name,
             std::chrono::seconds bound = std::chrono::seconds(10));
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects, unless connected already and the server has not ended the connection meanwhile;
  // `fresh` tells whether it did. libpq's environment and password file apply. A connection
  // string that sets none of them gets a connect timeout, TCP keepalives and a TCP user timeout
  // within the bound.
  //
  // Of the hosts the string names, each gets its turn within the deadline: a share of the time
  // left, its name looked up within it (so that a name server that does not answer ends the
  // wait at the bound, and Ctrl-C at once). Every host reached is looked at, and the one that
  // accepts writes on the highest timeline is taken; one behind the highest timeline this
  // connection has met is a former primary, and refused. Servers that are away, read-only,
  // starting, stopping or full are tried again, round after round, until the deadline; one
  // that refuses otherwise (a wrong password, a missing database) is not. A string that sets
  // target_session_attrs to other than read-write leaves the choice to libpq.
  Answer open(Deadline deadline, bool& fresh);
  bool is_open() const { return conn_ != nullptr; }
  // True, and the connection let go of, when the server has ended it while it was idle (it
  // shut down, or ended this session): what is sent next cannot have reached it.
  bool found_ended();
  // The server of the open connection, as a mark of where data went: "host=db.example
  // port=5432 dbname=railway", and `schema` after it. Never a password.
  std::string where(const std::string& schema) const;
  // Lets go of the connection: a statement still running on it is left to the server.
  void close();

  // Runs one statement with its parameters, its rows in `rows` if given.
  Answer run(std::string_view sql, const std::vector<Param>& params, Deadline deadline,
             Rows* rows = nullptr);
  // Prepares each statement (a name and its text) on this connection, all in one round trip.
  Answer prepare(const std::vector<std::pair<std::string_view, std::string_view>>& statements,
                 Deadline deadline);
  // The same for a statement run again and again: by its name, as prepare() prepared it (or
  // prepared first here), so that the server parses and plans it once a connection, and a
  // statement that runs is one message to the server.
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
  // A host of the string: its name (or socket folder), an address given, its port; and the
  // addresses its name was looked up to.
  struct Host {
    std::string name, address, port;
    std::vector<std::string> looked_up;
    std::string shown() const;  // "db1:5432"
  };
  // What one round of looking at the hosts found.
  struct Choice {
    pg_conn* best = nullptr;  // the writable server on the highest timeline
    std::int64_t timeline = 0;
    std::vector<std::string> read_only;
    std::string former;  // why a former primary was refused
    Answer refusal;      // a refusal not to be tried again
    Answer last;         // the last failure
    Answer why() const;
  };
  struct LookUp;

  // The connection string's own options, and the environment's where it sets none.
  struct Targets {
    std::string host, hostaddr, port, attributes;
  };
  Answer read_conninfo();
  Answer read_options(Targets& targets);
  void list_hosts(const Targets& targets);
  Answer look_up(Host& host, Deadline deadline);
  Answer choose(Deadline deadline);
  Answer look_at(Host& host, Deadline share, Choice& choice);
  // The server just connected to, weighed for `choice`: read-only, a former primary, or the best
  // so far. False when its state could not be read, and the next address is to be tried.
  bool weigh(const Host& host, Deadline deadline, Choice& choice);
  Answer connect_to(const Host& host, const std::string& address, Deadline deadline);
  Answer handshake(Deadline deadline);
  // The connection put aside, its statement left to run; and those whose statement has ended
  // let go of.
  void set_aside();
  void let_go_of_finished();
  // Waits until the socket is readable (or writable, with `write`) or the deadline passes.
  Answer wait(bool write, Deadline deadline);
  Answer flush(Deadline deadline);
  // Makes a call that hands libpq data until libpq takes it, then sends it on.
  Answer offer(const std::function<int()>& call, Deadline deadline);
  Answer result(Deadline deadline, Rows* rows);
  // The answer to a statement just handed to libpq (`sent`: what the call of libpq answered).
  Answer answer_to(int sent, Deadline deadline, Rows* rows);
  Answer lost();
  std::string first_line(std::string_view message) const;

  std::string conninfo_;
  std::string application_name_;
  std::vector<std::string> secrets_;   // passwords of the connection, never shown
  std::vector<std::string> values_;    // the values of its other options, shown as they are
  std::vector<std::string> prepared_;  // the statements this connection has prepared
  std::chrono::seconds bound_;
  std::vector<std::string> set_;  // the keywords the string sets
  std::vector<Host> hosts_;
  bool own_hosts_ = true;
  std::int64_t highest_timeline_ = 0;  // the highest timeline met in this run
  std::vector<std::unique_ptr<LookUp>> abandoned_;
  std::vector<pg_conn*> aside_;  // connections whose statement got no answer in time
  pg_conn* conn_ = nullptr;
};

}  // namespace postgres
