#include "postgres/connection.hpp"

#include <dlfcn.h>
#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "console/outside.hpp"
#include "console/quit_flag.hpp"

namespace postgres {

namespace {

// libpq, loaded on the first use of a shared store: a counter of the files never pays for
// loading it and the libraries it needs, which would double the start of a short run.
// clang-format off
#define RAILWAY_LIBPQ_CALLS(CALL) \
  CALL(PQclear) \
  CALL(PQconnectPoll) \
  CALL(PQconnectStartParams) \
  CALL(PQconninfoFree) \
  CALL(PQconninfoParse) \
  CALL(PQconsumeInput) \
  CALL(PQdb) \
  CALL(PQerrorMessage) \
  CALL(PQfinish) \
  CALL(PQflush) \
  CALL(PQfreemem) \
  CALL(PQgetCopyData) \
  CALL(PQgetResult) \
  CALL(PQgetisnull) \
  CALL(PQgetlength) \
  CALL(PQgetvalue) \
  CALL(PQhost) \
  CALL(PQisBusy) \
  CALL(PQntuples) \
  CALL(PQport) \
  CALL(PQputCopyData) \
  CALL(PQputCopyEnd) \
  CALL(PQresultErrorField) \
  CALL(PQresultErrorMessage) \
  CALL(PQresultStatus) \
  CALL(PQsendPrepare) \
  CALL(PQsendQuery) \
  CALL(PQsendQueryParams) \
  CALL(PQsendQueryPrepared) \
  CALL(PQsetNoticeProcessor) \
  CALL(PQsetnonblocking) \
  CALL(PQsocket) \
  CALL(PQstatus)
// clang-format on

struct Libpq {
// A pointer of the type of each call, by its name.
// NOLINTNEXTLINE(bugprone-macro-parentheses): a declaration's name takes no parentheses.
#define RAILWAY_LIBPQ_MEMBER(name) decltype(&::name) name = nullptr;
  RAILWAY_LIBPQ_CALLS(RAILWAY_LIBPQ_MEMBER)
#undef RAILWAY_LIBPQ_MEMBER
  std::string missing;  // why it could not be loaded; empty when it was
};

const Libpq& pq() {
  static const Libpq loaded = [] {
    Libpq api;
    void* library = ::dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* why = ::dlerror();
      api.missing = why != nullptr ? why : "libpq.so.5 could not be loaded";
      return api;
    }
#define RAILWAY_LIBPQ_LOAD(name)                                           \
  api.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name)); \
  if (api.name == nullptr && api.missing.empty()) api.missing = "libpq has no " #name;
    RAILWAY_LIBPQ_CALLS(RAILWAY_LIBPQ_LOAD)
#undef RAILWAY_LIBPQ_LOAD
    return api;
  }();
  return loaded;
}

#undef RAILWAY_LIBPQ_CALLS

}  // namespace

namespace {

// How long one wait lasts before the quit flag and the deadline are looked at again.
constexpr int kSliceMs = 50;

void ignore_notice(void* /*arg*/, const char* /*message*/) {}

// SQLSTATEs of a connection that has ended: the connection classes, a server shutting down or
// terminating this session, or a session that stayed idle in a transaction too long.
bool connection_ended(const std::string& sqlstate) {
  return sqlstate.empty() || sqlstate.rfind("08", 0) == 0 || sqlstate == "57P01" ||
         sqlstate == "57P02" || sqlstate == "57P03" || sqlstate == "25P03";
}

// The server's own timeouts: a statement that ran too long, a lock waited for too long.
bool timed_out(const std::string& sqlstate) { return sqlstate == "57014" || sqlstate == "55P03"; }

}  // namespace

// ---- rows ----

void Rows::Clear::operator()(pg_result* result) const { pq().PQclear(result); }

Rows::Rows(pg_result* result) : result_(result) {}

int Rows::count() const { return result_ ? pq().PQntuples(result_.get()) : 0; }

bool Rows::null(int row, int column) const {
  return pq().PQgetisnull(result_.get(), row, column) != 0;
}

std::string_view Rows::bytes(int row, int column) const {
  return {pq().PQgetvalue(result_.get(), row, column),
          static_cast<std::size_t>(pq().PQgetlength(result_.get(), row, column))};
}

std::int64_t Rows::integer(int row, int column) const {
  std::string_view value = bytes(row, column);
  if (null(row, column) || value.empty()) return 0;
  // Network order, as wide as the column's type.
  std::uint64_t bits = 0;
  for (char c : value) bits = (bits << 8) | static_cast<unsigned char>(c);
  const unsigned width = static_cast<unsigned>(value.size()) * 8;
  if (width < 64 && (bits >> (width - 1)) != 0) bits |= ~std::uint64_t{0} << width;
  return static_cast<std::int64_t>(bits);
}

bool Rows::boolean(int row, int column) const {
  std::string_view value = bytes(row, column);
  return !null(row, column) && !value.empty() && value[0] != 0;
}

// ---- the connection ----

Connection::Connection(std::string conninfo, std::string application_name)
    : conninfo_(std::move(conninfo)), application_name_(std::move(application_name)) {}

Connection::~Connection() { close(); }

std::string Connection::where(const std::string& schema) const {
  if (conn_ == nullptr) return "schema=" + console::visible(schema);
  auto value = [](const char* text) { return console::visible(text != nullptr ? text : ""); };
  return "host=" + value(pq().PQhost(conn_)) + " port=" + value(pq().PQport(conn_)) +
         " dbname=" + value(pq().PQdb(conn_)) + " schema=" + console::visible(schema);
}

void Connection::close() {
  if (conn_ != nullptr) pq().PQfinish(conn_);
  conn_ = nullptr;
  prepared_.clear();
}

std::string hide_passwords(std::string line, const std::vector<std::string>& passwords,
                           const std::vector<std::string>& values) {
  // libpq shows an option's value in double quotes: a quoted value that is a password, and no
  // other option's value, is the password shown. Nowhere else is a password's text hidden, so
  // that a short one ("5") or one that is also a word of the message leaves it as it is.
  constexpr std::string_view kHidden = "(password)";
  for (std::size_t at = 0;;) {
    const std::size_t open = line.find('"', at);
    if (open == std::string::npos) break;
    std::size_t close = line.find('"', open + 1);
    if (close == std::string::npos) break;
    const std::string quoted = line.substr(open + 1, close - open - 1);
    const auto is = [&quoted](const std::string& value) { return value == quoted; };
    if (!quoted.empty() && std::any_of(passwords.begin(), passwords.end(), is) &&
        std::none_of(values.begin(), values.end(), is)) {
      line.replace(open + 1, quoted.size(), kHidden);
      close = open + 1 + kHidden.size();
    }
    at = close + 1;
  }
  return line;
}

std::string Connection::first_line(std::string_view message) const {
  std::string line(message.substr(0, message.find('\n')));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return console::visible(hide_passwords(std::move(line), secrets_, values_));
}

Answer Connection::lost() {
  Answer answer{Answer::Kind::Unreachable, "", first_line(pq().PQerrorMessage(conn_))};
  if (answer.message.empty()) answer.message = "the connection was lost";
  close();
  return answer;
}

Answer Connection::open(Deadline deadline, bool& fresh) {
  fresh = false;
  if (!pq().missing.empty()) return {Answer::Kind::Unreachable, "", console::visible(pq().missing)};
  if (conn_ != nullptr && pq().PQstatus(conn_) == CONNECTION_OK) return {};
  close();
  secrets_.clear();
  values_ = {application_name_};
  if (const char* password = std::getenv("PGPASSWORD"); password != nullptr && *password != 0) {
    secrets_.emplace_back(password);
  }
  for (const char* variable : {"PGHOST", "PGHOSTADDR", "PGPORT", "PGDATABASE", "PGUSER"}) {
    if (const char* value = std::getenv(variable); value != nullptr) values_.emplace_back(value);
  }
  // What the string sets itself. libpq's words for a string it cannot read may quote any part
  // of it, a password included, so they are not shown.
  std::vector<std::string> set;
  if (!conninfo_.empty()) {
    char* error = nullptr;
    PQconninfoOption* options = pq().PQconninfoParse(conninfo_.c_str(), &error);
    if (error != nullptr) pq().PQfreemem(error);
    if (options == nullptr) {
      return {Answer::Kind::Unreachable, "",
              "its connection string cannot be read (not shown: it may hold a password)"};
    }
    for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
      if (option->val == nullptr || *option->val == 0) continue;
      set.emplace_back(option->keyword);
      if (std::strcmp(option->keyword, "password") == 0) {
        secrets_.emplace_back(option->val);
      } else {
        values_.emplace_back(option->val);
      }
    }
    pq().PQconninfoFree(options);
  }
  auto is_set = [&set](const char* keyword) {
    return std::find(set.begin(), set.end(), keyword) != set.end();
  };
  // Defaults that keep a lost server from holding a call longer than its bound: before the
  // string, which overrides them where it says otherwise.
  std::vector<const char*> keywords, values;
  auto unless_set = [&](const char* keyword, const char* value) {
    if (!is_set(keyword)) {
      keywords.push_back(keyword);
      values.push_back(value);
    }
  };
  if (std::getenv("PGCONNECT_TIMEOUT") == nullptr) unless_set("connect_timeout", "10");
  unless_set("keepalives", "1");
  unless_set("keepalives_idle", "5");
  unless_set("keepalives_interval", "2");
  unless_set("keepalives_count", "2");
  unless_set("tcp_user_timeout", "9000");
  if (!conninfo_.empty()) {
    keywords.push_back("dbname");
    values.push_back(conninfo_.c_str());
  }
  keywords.push_back("application_name");
  values.push_back(application_name_.c_str());
  keywords.push_back(nullptr);
  values.push_back(nullptr);

  conn_ = pq().PQconnectStartParams(keywords.data(), values.data(), 1);
  if (conn_ == nullptr) return {Answer::Kind::Unreachable, "", "out of memory"};
  pq().PQsetNoticeProcessor(conn_, ignore_notice, nullptr);
  if (pq().PQstatus(conn_) == CONNECTION_BAD) return lost();
  // A server that took part in the handshake and then ended it refused; one never reached
  // could not be reached.
  bool reached = false;
  PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
  while (polling != PGRES_POLLING_OK) {
    if (polling == PGRES_POLLING_FAILED) {
      Answer failed = lost();
      if (reached) failed.kind = Answer::Kind::Refused;
      return failed;
    }
    if (Answer waited = wait(polling == PGRES_POLLING_WRITING, deadline); !waited.ok()) {
      close();
      return waited;
    }
    polling = pq().PQconnectPoll(conn_);
    ConnStatusType status = pq().PQstatus(conn_);
    if (status != CONNECTION_STARTED && status != CONNECTION_BAD && status != CONNECTION_NEEDED) {
      reached = true;
    }
  }
  if (pq().PQsetnonblocking(conn_, 1) != 0) return lost();
  fresh = true;
  return {};
}

Answer Connection::wait(bool write, Deadline deadline) {
  for (;;) {
    if (console::quit_requested()) return {Answer::Kind::Interrupted, "", ""};
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return {Answer::Kind::Late, "", ""};
    int socket = pq().PQsocket(conn_);
    if (socket < 0) return {Answer::Kind::Unreachable, "", "the connection was lost"};
    pollfd ready{socket, static_cast<short>(write ? POLLOUT | POLLIN : POLLIN), 0};
    int n = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left, kSliceMs)));
    if (n > 0) return {};
    if (n < 0 && errno != EINTR) {
      return {Answer::Kind::Unreachable, "", console::visible(console::error_text(errno))};
    }
  }
}

Answer Connection::flush(Deadline deadline) {
  for (;;) {
    int left = pq().PQflush(conn_);
    if (left == 0) return {};
    if (left < 0) return lost();
    if (Answer waited = wait(true, deadline); !waited.ok()) {
      close();
      return waited;
    }
    if (pq().PQconsumeInput(conn_) == 0) return lost();
  }
}

Answer Connection::result(Deadline deadline, Rows* rows) {
  Answer answer;
  for (;;) {
    if (pq().PQconsumeInput(conn_) == 0) return lost();
    while (pq().PQisBusy(conn_) == 0) {
      PGresult* got = pq().PQgetResult(conn_);
      if (got == nullptr) {
        if (answer.kind == Answer::Kind::Unreachable) close();
        return answer;
      }
      ExecStatusType status = pq().PQresultStatus(got);
      if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK || status == PGRES_COPY_IN ||
          status == PGRES_COPY_OUT) {
        if (rows != nullptr && answer.ok()) {
          *rows = Rows(got);
        } else {
          pq().PQclear(got);
        }
        // A COPY goes on with the data: the caller takes over here.
        if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT) return answer;
        continue;
      }
      const char* state = pq().PQresultErrorField(got, PG_DIAG_SQLSTATE);
      const char* primary = pq().PQresultErrorField(got, PG_DIAG_MESSAGE_PRIMARY);
      answer.sqlstate = state != nullptr ? state : "";
      answer.message = first_line(primary != nullptr ? primary : pq().PQresultErrorMessage(got));
      if (pq().PQstatus(conn_) == CONNECTION_BAD || connection_ended(answer.sqlstate)) {
        answer.kind = Answer::Kind::Unreachable;
      } else if (timed_out(answer.sqlstate)) {
        answer.kind = Answer::Kind::Late;
      } else {
        answer.kind = Answer::Kind::Refused;
      }
      pq().PQclear(got);
      if (pq().PQstatus(conn_) == CONNECTION_BAD) {
        close();
        return answer;
      }
    }
    if (Answer waited = wait(false, deadline); !waited.ok()) {
      close();
      return waited;
    }
  }
}

Answer Connection::run(std::string_view sql, const std::vector<Param>& params, Deadline deadline,
                       Rows* rows) {
  if (conn_ == nullptr) return {Answer::Kind::Unreachable, "", "the connection was lost"};
  std::string statement(sql);
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
  for (const Param& param : params) {
    values.push_back(param.value.data());
    lengths.push_back(static_cast<int>(param.value.size()));
    formats.push_back(param.binary ? 1 : 0);
  }
  if (pq().PQsendQueryParams(conn_, statement.c_str(), static_cast<int>(params.size()), nullptr,
                             values.data(), lengths.data(), formats.data(), 1) == 0) {
    return lost();
  }
  if (Answer flushed = flush(deadline); !flushed.ok()) return flushed;
  return result(deadline, rows);
}

Answer Connection::run_prepared(std::string_view name, std::string_view sql,
                                const std::vector<Param>& params, Deadline deadline, Rows* rows) {
  if (conn_ == nullptr) return {Answer::Kind::Unreachable, "", "the connection was lost"};
  const std::string statement(name);
  if (std::find(prepared_.begin(), prepared_.end(), statement) == prepared_.end()) {
    const std::string text(sql);
    if (pq().PQsendPrepare(conn_, statement.c_str(), text.c_str(), 0, nullptr) == 0) return lost();
    if (Answer flushed = flush(deadline); !flushed.ok()) return flushed;
    if (Answer made = result(deadline, nullptr); !made.ok()) return made;
    prepared_.push_back(statement);
  }
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
  for (const Param& param : params) {
    values.push_back(param.value.data());
    lengths.push_back(static_cast<int>(param.value.size()));
    formats.push_back(param.binary ? 1 : 0);
  }
  if (pq().PQsendQueryPrepared(conn_, statement.c_str(), static_cast<int>(params.size()),
                               values.data(), lengths.data(), formats.data(), 1) == 0) {
    return lost();
  }
  if (Answer flushed = flush(deadline); !flushed.ok()) return flushed;
  return result(deadline, rows);
}

Answer Connection::script(std::string_view sql, Deadline deadline) {
  if (conn_ == nullptr) return {Answer::Kind::Unreachable, "", "the connection was lost"};
  std::string statements(sql);
  if (pq().PQsendQuery(conn_, statements.c_str()) == 0) return lost();
  if (Answer flushed = flush(deadline); !flushed.ok()) return flushed;
  return result(deadline, nullptr);
}

Answer Connection::offer(const std::function<int()>& call, Deadline deadline) {
  for (;;) {
    int put = call();
    if (put == 1) return flush(deadline);
    if (put < 0) return lost();
    // Not taken: libpq's buffer is full until the server reads on.
    if (Answer waited = wait(true, deadline); !waited.ok()) {
      close();
      return waited;
    }
    if (pq().PQconsumeInput(conn_) == 0) return lost();
  }
}

Answer Connection::copy_start(std::string_view sql, Deadline deadline) {
  return run(sql, {}, deadline);
}

Answer Connection::copy_put(std::string_view data, Deadline deadline) {
  if (conn_ == nullptr) return {Answer::Kind::Unreachable, "", "the connection was lost"};
  return offer(
      [&] { return pq().PQputCopyData(conn_, data.data(), static_cast<int>(data.size())); },
      deadline);
}

Answer Connection::copy_end(Deadline deadline) {
  if (conn_ == nullptr) return {Answer::Kind::Unreachable, "", "the connection was lost"};
  if (Answer ended = offer([&] { return pq().PQputCopyEnd(conn_, nullptr); }, deadline);
      !ended.ok()) {
    return ended;
  }
  return result(deadline, nullptr);
}

Answer Connection::copy_out(std::string_view sql,
                            const std::function<void(std::string_view)>& piece, Deadline deadline) {
  if (Answer started = run(sql, {}, deadline); !started.ok()) return started;
  for (;;) {
    char* buffer = nullptr;
    int got = pq().PQgetCopyData(conn_, &buffer, 1);
    if (got > 0) {
      piece({buffer, static_cast<std::size_t>(got)});
      pq().PQfreemem(buffer);
    } else if (got == 0) {
      if (Answer waited = wait(false, deadline); !waited.ok()) {
        close();
        return waited;
      }
      if (pq().PQconsumeInput(conn_) == 0) return lost();
    } else if (got == -1) {
      return result(deadline, nullptr);
    } else {
      return lost();
    }
  }
}

}  // namespace postgres
