#include "postgres/connection.hpp"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <libpq-fe.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/outside.hpp"
#include "base/quit_flag.hpp"
#include "postgres/sql.hpp"
#include "system/system.hpp"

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
// The pause before servers that were all away are tried again.
constexpr int kRetryMs = 100;

void ignore_notice(void* /*arg*/, const char* /*message*/) {}

// What a server says when it takes no connection now but will soon: it is starting, stopping or
// in recovery (57P03), or has no room for one more (53300). libpq tells a connection's failure
// only in words.
bool passing_refusal(const std::string& message) {
  for (const char* words :
       {"the database system is starting up", "the database system is shutting down",
        "the database system is in recovery mode", "the database system is not yet accepting",
        "the database system is not accepting connections", "too many clients already",
        "remaining connection slots are reserved"}) {
    if (message.find(words) != std::string::npos) return true;
  }
  return false;
}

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

Connection::Connection(std::string conninfo, std::string application_name,
                       std::chrono::seconds bound)
    : conninfo_(std::move(conninfo)),
      application_name_(std::move(application_name)),
      bound_(bound) {}

std::string Connection::where(const std::string& schema) const {
  if (conn_ == nullptr) return "schema=" + base::visible(schema);
  auto value = [](const char* text) { return base::visible(text != nullptr ? text : ""); };
  return "host=" + value(pq().PQhost(conn_)) + " port=" + value(pq().PQport(conn_)) +
         " dbname=" + value(pq().PQdb(conn_)) + " schema=" + base::visible(schema);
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
  return base::visible(hide_passwords(std::move(line), secrets_, values_));
}

Answer Connection::lost() {
  Answer answer{Answer::Kind::Unreachable, "", first_line(pq().PQerrorMessage(conn_))};
  if (answer.message.empty()) answer.message = "the connection was lost";
  close();
  return answer;
}

// ---- reading the string ----

namespace {

// A comma-separated list of libpq's, each item as it stands.
std::vector<std::string> split_list(const std::string& list) {
  std::vector<std::string> items;
  std::size_t at = 0;
  for (std::size_t comma; (comma = list.find(',', at)) != std::string::npos; at = comma + 1) {
    items.push_back(list.substr(at, comma - at));
  }
  items.push_back(list.substr(at));
  return items;
}

// An address written as such, which needs no looking up.
bool is_address(const std::string& host) {
  unsigned char bytes[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, host.c_str(), bytes) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

// A host name, as opposed to a socket folder or an address.
bool is_name(const std::string& host) {
  return !host.empty() && host[0] != '/' && host[0] != '@' && !is_address(host);
}

}  // namespace

Answer Connection::read_conninfo() {
  secrets_.clear();
  values_ = {application_name_};
  set_.clear();
  hosts_.clear();
  if (const char* password = sys::system().environment("PGPASSWORD");
      password != nullptr && *password != 0) {
    secrets_.emplace_back(password);
  }
  for (const char* variable : {"PGHOST", "PGHOSTADDR", "PGPORT", "PGDATABASE", "PGUSER"}) {
    if (const char* value = sys::system().environment(variable); value != nullptr) {
      values_.emplace_back(value);
    }
  }
  Targets targets;
  if (Answer read = read_options(targets); !read.ok()) return read;
  const auto from_environment = [](const char* variable, std::string& value) {
    const char* set = sys::system().environment(variable);
    if (value.empty() && set != nullptr) value = set;
  };
  from_environment("PGHOST", targets.host);
  from_environment("PGHOSTADDR", targets.hostaddr);
  from_environment("PGPORT", targets.port);
  from_environment("PGTARGETSESSIONATTRS", targets.attributes);
  list_hosts(targets);
  return {};
}

Answer Connection::read_options(Targets& targets) {
  if (conninfo_.empty()) return {};
  // libpq's words for a string it cannot read may quote any part of it, a password included, so
  // they are not shown.
  char* error = nullptr;
  PQconninfoOption* options = pq().PQconninfoParse(conninfo_.c_str(), &error);
  if (error != nullptr) pq().PQfreemem(error);
  if (options == nullptr) {
    return {Answer::Kind::Unreachable, "",
            "its connection string cannot be read (not shown: it may hold a password)"};
  }
  for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (option->val == nullptr || *option->val == 0) continue;
    const std::string keyword = option->keyword;
    set_.push_back(keyword);
    if (keyword == "password") {
      secrets_.emplace_back(option->val);
    } else {
      values_.emplace_back(option->val);
    }
    if (keyword == "host") targets.host = option->val;
    if (keyword == "hostaddr") targets.hostaddr = option->val;
    if (keyword == "port") targets.port = option->val;
    if (keyword == "target_session_attrs") targets.attributes = option->val;
  }
  pq().PQconninfoFree(options);
  return {};
}

void Connection::list_hosts(const Targets& targets) {
  // The counter chooses among the hosts itself unless the string asks for other servers than
  // those that accept writes.
  own_hosts_ = targets.attributes.empty() || targets.attributes == "read-write";
  const std::vector<std::string> names = split_list(targets.host),
                                 addresses = split_list(targets.hostaddr),
                                 ports = split_list(targets.port);
  const std::size_t count = std::max(names.size(), addresses.size());
  for (std::size_t i = 0; i < count; ++i) {
    Host each;
    each.name = i < names.size() ? names[i] : "";
    each.address = i < addresses.size() ? addresses[i] : "";
    each.port = ports.size() == 1 ? ports[0] : i < ports.size() ? ports[i] : "";
    hosts_.push_back(each);
  }
}

std::string Connection::Host::shown() const {
  return base::visible(name.empty() ? address : name) + ":" +
         base::visible(port.empty() ? "5432" : port);
}

// ---- looking a name up ----

// A look-up of a name that is under way, in memory of its own: one given up on goes on in its
// own thread until it ends, and its request must stay valid until then.
struct Connection::LookUp {
  std::string name;
  addrinfo hints{};
  gaicb request{};
};

Connection::~Connection() {
  close();
  for (pg_conn* conn : aside_) pq().PQfinish(conn);
  // Look-ups given up on still under way are left to end; their memory with them.
  for (auto& look_up : abandoned_) {
    if (::gai_error(&look_up->request) == EAI_INPROGRESS) {
      (void)look_up.release();
    } else if (look_up->request.ar_result != nullptr) {
      ::freeaddrinfo(look_up->request.ar_result);
    }
  }
}

Answer Connection::look_up(Host& host, Deadline deadline) {
  if (!host.address.empty() || !is_name(host.name)) return {};
  auto asked = std::make_unique<LookUp>();
  asked->name = host.name;
  asked->hints.ai_family = AF_UNSPEC;
  asked->hints.ai_socktype = SOCK_STREAM;
  asked->request.ar_name = asked->name.c_str();
  asked->request.ar_request = &asked->hints;
  gaicb* requests[] = {&asked->request};
  const std::string named = base::visible(host.name);
  if (::getaddrinfo_a(GAI_NOWAIT, requests, 1, nullptr) != 0) {
    return {Answer::Kind::Unreachable, "", named + " could not be looked up"};
  }
  // Waited for a slice at a time, so that Ctrl-C and the bound end the wait at once.
  while (::gai_error(&asked->request) == EAI_INPROGRESS) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (base::quit_requested() || left <= 0) {
      ::gai_cancel(&asked->request);
      abandoned_.push_back(std::move(asked));
      if (base::quit_requested()) return {Answer::Kind::Interrupted, "", ""};
      return {Answer::Kind::Unreachable, "",
              named + " could not be looked up within " + std::to_string(bound_.count()) + " s"};
    }
    timespec slice{0, std::min<long long>(left, kSliceMs) * 1000000LL};
    const gaicb* waiting[] = {&asked->request};
    ::gai_suspend(waiting, 1, &slice);
  }
  if (int failed = ::gai_error(&asked->request); failed != 0) {
    return {Answer::Kind::Unreachable, "",
            named + " could not be looked up: " + base::visible(::gai_strerror(failed))};
  }
  char text[INET6_ADDRSTRLEN] = {};
  for (addrinfo* found = asked->request.ar_result; found != nullptr; found = found->ai_next) {
    const void* bytes =
        found->ai_family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr)
            : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(found->ai_addr)->sin6_addr);
    if (::inet_ntop(found->ai_family, bytes, text, sizeof text) != nullptr) {
      host.looked_up.emplace_back(text);
    }
  }
  ::freeaddrinfo(asked->request.ar_result);
  return {};
}

// ---- connecting ----

Answer Connection::open(Deadline deadline, bool& fresh) {
  fresh = false;
  if (!pq().missing.empty()) return {Answer::Kind::Unreachable, "", base::visible(pq().missing)};
  let_go_of_finished();
  if (conn_ != nullptr && pq().PQstatus(conn_) == CONNECTION_OK && !found_ended()) return {};
  close();
  if (Answer read = read_conninfo(); !read.ok()) return read;
  Answer answer = own_hosts_ ? choose(deadline) : connect_to(Host{}, "", deadline);
  fresh = answer.ok();
  return answer;
}

Answer Connection::connect_to(const Host& host, const std::string& address, Deadline deadline) {
  auto is_set = [this](const char* keyword) {
    return std::find(set_.begin(), set_.end(), keyword) != set_.end();
  };
  // Defaults that keep a lost server from holding a call longer than its bound: before the
  // string, which overrides them where it says otherwise.
  std::vector<const char*> keywords, values;
  auto add = [&](const char* keyword, const char* value) {
    keywords.push_back(keyword);
    values.push_back(value);
  };
  auto unless_set = [&](const char* keyword, const char* value) {
    if (!is_set(keyword)) add(keyword, value);
  };
  if (sys::system().environment("PGCONNECT_TIMEOUT") == nullptr)
    unless_set("connect_timeout", "10");
  unless_set("keepalives", "1");
  unless_set("keepalives_idle", "5");
  unless_set("keepalives_interval", "2");
  unless_set("keepalives_count", "2");
  unless_set("tcp_user_timeout", "9000");
  if (!conninfo_.empty()) add("dbname", conninfo_.c_str());
  // The one server of this turn, by its name (which verify-full and the password file see) and
  // the address looked up; which of them accepts writes the counter finds out itself.
  if (own_hosts_) {
    if (!host.name.empty()) add("host", host.name.c_str());
    if (!address.empty()) add("hostaddr", address.c_str());
    if (!host.port.empty()) add("port", host.port.c_str());
    add("target_session_attrs", "any");
  }
  add("application_name", application_name_.c_str());
  add(nullptr, nullptr);
  conn_ = pq().PQconnectStartParams(keywords.data(), values.data(), 1);
  if (conn_ == nullptr) return {Answer::Kind::Unreachable, "", "out of memory"};
  pq().PQsetNoticeProcessor(conn_, ignore_notice, nullptr);
  if (pq().PQstatus(conn_) == CONNECTION_BAD) return lost();
  return handshake(deadline);
}

Answer Connection::handshake(Deadline deadline) {
  // A server that took part in the handshake and then ended it refused, unless what it said is
  // that it cannot take a connection now; one never reached could not be reached.
  bool reached = false;
  PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
  while (polling != PGRES_POLLING_OK) {
    if (polling == PGRES_POLLING_FAILED) {
      Answer failed = lost();
      if (reached && !passing_refusal(failed.message)) failed.kind = Answer::Kind::Refused;
      return failed;
    }
    if (Answer waited = wait(polling == PGRES_POLLING_WRITING, deadline); !waited.ok()) {
      close();
      // A server that did not take the connection in its turn was not reached.
      if (waited.kind == Answer::Kind::Late) {
        return {Answer::Kind::Unreachable, "", "the server did not take the connection in time"};
      }
      return waited;
    }
    polling = pq().PQconnectPoll(conn_);
    ConnStatusType status = pq().PQstatus(conn_);
    if (status != CONNECTION_STARTED && status != CONNECTION_BAD && status != CONNECTION_NEEDED) {
      reached = true;
    }
  }
  if (pq().PQsetnonblocking(conn_, 1) != 0) return lost();
  return {};
}

Answer Connection::choose(Deadline deadline) {
  for (;;) {
    Choice choice;
    for (std::size_t i = 0; i < hosts_.size(); ++i) {
      // A host that does not answer gives way to the next after its share of the time left.
      const auto share = (deadline - Clock::now()) / static_cast<long>(hosts_.size() - i);
      if (Answer looked = look_at(hosts_[i], Clock::now() + share, choice); !looked.ok()) {
        return looked;  // Ctrl-C
      }
    }
    if (choice.best != nullptr) {
      conn_ = choice.best;
      highest_timeline_ = std::max(highest_timeline_, choice.timeline);
      return {};
    }
    if (!choice.refusal.ok()) return choice.refusal;
    if (Clock::now() + std::chrono::milliseconds(kRetryMs) >= deadline || base::quit_requested()) {
      return choice.why();
    }
    // Every server was away, read-only or busy: the next round, after a pause.
    sys::system().poll(nullptr, 0, kRetryMs);
  }
}

Answer Connection::Choice::why() const {
  // Only where no host served is a reason shown: a former primary refused first, then the
  // read-only servers, then the last failure.
  if (!former.empty()) return {Answer::Kind::Unreachable, "", former};
  if (!read_only.empty()) {
    std::string hosts;
    for (const std::string& host : read_only) hosts += (hosts.empty() ? "" : ", ") + host;
    return {Answer::Kind::Unreachable, "",
            "no server of the list accepts writes (" + hosts +
                (read_only.size() == 1 ? " is read-only)" : " are read-only)")};
  }
  return last;
}

Answer Connection::look_at(Host& host, Deadline share, Choice& choice) {
  host.looked_up.clear();
  if (Answer looked = look_up(host, share); !looked.ok()) {
    if (looked.kind == Answer::Kind::Interrupted) return looked;
    choice.last = looked;
    return {};
  }
  std::vector<std::string> addresses = host.looked_up;
  if (addresses.empty()) addresses.push_back(host.address);
  for (std::size_t a = 0; a < addresses.size(); ++a) {
    const auto turn = (share - Clock::now()) / static_cast<long>(addresses.size() - a);
    Answer answer =
        connect_to(host, host.looked_up.empty() ? host.address : addresses[a], Clock::now() + turn);
    if (answer.kind == Answer::Kind::Interrupted) return answer;
    if (!answer.ok()) {
      if (answer.kind == Answer::Kind::Refused) {
        choice.refusal = answer;  // a wrong password, a missing database: not tried again
      } else {
        choice.last = answer;
      }
      continue;
    }
    if (weigh(host, Clock::now() + turn, choice)) return {};
  }
  return {};
}

bool Connection::weigh(const Host& host, Deadline deadline, Choice& choice) {
  Rows state;
  Answer answer = run(store::sql::statement("server_state"), {}, deadline, &state);
  if (!answer.ok()) {
    choice.last = answer;
    close();
    return false;
  }
  if (state.boolean(0, 0)) {
    choice.read_only.push_back(host.shown());
    close();
    return true;
  }
  const std::int64_t timeline =
      std::stoll(std::string(state.bytes(0, 1).substr(0, 8)), nullptr, 16);
  if (timeline < highest_timeline_) {
    choice.former = "the store at " + host.shown() + " is on timeline " + std::to_string(timeline) +
                    ", behind timeline " + std::to_string(highest_timeline_) +
                    " that this counter used: a former primary?";
    close();
    return true;
  }
  if (choice.best == nullptr || timeline > choice.timeline) {
    if (choice.best != nullptr) pq().PQfinish(choice.best);
    choice.best = conn_;
    choice.timeline = timeline;
    conn_ = nullptr;
  } else {
    close();
  }
  return true;
}

bool Connection::found_ended() {
  if (conn_ == nullptr) return true;
  // Something came while the connection was idle: the server's goodbye (its last words, then the
  // end of the connection), read to its end.
  for (int read = 0; read < 4; ++read) {
    pollfd ready{pq().PQsocket(conn_), POLLIN, 0};
    if (ready.fd < 0 || sys::system().poll(&ready, 1, 0) <= 0) break;
    if (pq().PQconsumeInput(conn_) == 0 || pq().PQstatus(conn_) == CONNECTION_BAD) {
      close();
      return true;
    }
    pq().PQisBusy(conn_);
  }
  return pq().PQstatus(conn_) == CONNECTION_BAD ? (close(), true) : false;
}

Answer Connection::wait(bool write, Deadline deadline) {
  for (;;) {
    if (base::quit_requested()) return {Answer::Kind::Interrupted, "", ""};
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return {Answer::Kind::Late, "", ""};
    int socket = pq().PQsocket(conn_);
    if (socket < 0) return {Answer::Kind::Unreachable, "", "the connection was lost"};
    pollfd ready{socket, static_cast<short>(write ? POLLOUT | POLLIN : POLLIN), 0};
    int n = sys::system().poll(&ready, 1, static_cast<int>(std::min<long long>(left, kSliceMs)));
    if (n > 0) return {};
    if (n < 0 && errno != EINTR) {
      return {Answer::Kind::Unreachable, "", base::visible(base::error_text(errno))};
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
      // A statement that got no answer in time is left to run, on its connection set aside,
      // rather than ended with it: a server that was only slow or stopped for a while does what
      // it was asked, which a look at the store finds. One the run is ending for is ended.
      if (waited.kind == Answer::Kind::Late) {
        set_aside();
      } else {
        close();
      }
      return waited;
    }
  }
}

void Connection::set_aside() {
  if (conn_ != nullptr) aside_.push_back(conn_);
  conn_ = nullptr;
  prepared_.clear();
}

void Connection::let_go_of_finished() {
  for (auto at = aside_.begin(); at != aside_.end();) {
    pg_conn* conn = *at;
    bool finished = pq().PQconsumeInput(conn) == 0 || pq().PQstatus(conn) == CONNECTION_BAD;
    if (!finished && pq().PQisBusy(conn) == 0) {
      for (PGresult* got; (got = pq().PQgetResult(conn)) != nullptr;) pq().PQclear(got);
      finished = true;
    }
    if (finished) {
      pq().PQfinish(conn);
      at = aside_.erase(at);
    } else {
      ++at;
    }
  }
}

namespace {

// The parameters of a statement as libpq takes them: each value's bytes, length and format.
struct Values {
  explicit Values(const std::vector<Param>& params) {
    for (const Param& param : params) {
      values.push_back(param.value.data());
      lengths.push_back(static_cast<int>(param.value.size()));
      formats.push_back(param.binary ? 1 : 0);
    }
  }
  int count() const { return static_cast<int>(values.size()); }
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
};

}  // namespace

Answer Connection::answer_to(int sent, Deadline deadline, Rows* rows) {
  if (sent == 0) return lost();
  if (Answer flushed = flush(deadline); !flushed.ok()) return flushed;
  return result(deadline, rows);
}

Answer Connection::run(std::string_view sql, const std::vector<Param>& params, Deadline deadline,
                       Rows* rows) {
  if (conn_ == nullptr) return {Answer::Kind::Unreachable, "", "the connection was lost"};
  const std::string statement(sql);
  const Values values(params);
  return answer_to(
      pq().PQsendQueryParams(conn_, statement.c_str(), values.count(), nullptr,
                             values.values.data(), values.lengths.data(), values.formats.data(), 1),
      deadline, rows);
}

Answer Connection::prepare(
    const std::vector<std::pair<std::string_view, std::string_view>>& statements,
    Deadline deadline) {
  // Names of the program's own and its own statements: no value of anyone's in the script.
  std::string script;
  std::vector<std::string> names;
  for (const auto& [name, sql] : statements) {
    if (std::find(prepared_.begin(), prepared_.end(), name) != prepared_.end()) continue;
    script += "PREPARE " + std::string(name) + " AS " + std::string(sql) + ";\n";
    names.emplace_back(name);
  }
  if (names.empty()) return {};
  Answer answer = this->script(script, deadline);
  if (answer.ok()) prepared_.insert(prepared_.end(), names.begin(), names.end());
  return answer;
}

Answer Connection::run_prepared(std::string_view name, std::string_view sql,
                                const std::vector<Param>& params, Deadline deadline, Rows* rows) {
  if (conn_ == nullptr) return {Answer::Kind::Unreachable, "", "the connection was lost"};
  const std::string statement(name);
  if (std::find(prepared_.begin(), prepared_.end(), statement) == prepared_.end()) {
    const std::string text(sql);
    Answer made = answer_to(pq().PQsendPrepare(conn_, statement.c_str(), text.c_str(), 0, nullptr),
                            deadline, nullptr);
    if (!made.ok()) return made;
    prepared_.push_back(statement);
  }
  const Values values(params);
  return answer_to(
      pq().PQsendQueryPrepared(conn_, statement.c_str(), values.count(), values.values.data(),
                               values.lengths.data(), values.formats.data(), 1),
      deadline, rows);
}

Answer Connection::script(std::string_view sql, Deadline deadline) {
  if (conn_ == nullptr) return {Answer::Kind::Unreachable, "", "the connection was lost"};
  const std::string statements(sql);
  return answer_to(pq().PQsendQuery(conn_, statements.c_str()), deadline, nullptr);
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
