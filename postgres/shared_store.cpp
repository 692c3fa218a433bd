#include "postgres/shared_store.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "base/outside.hpp"
#include "base/quit_flag.hpp"
#include "layouts/date.hpp"
#include "layouts/fields.hpp"
#include "postgres/connection.hpp"
#include "postgres/schema.hpp"
#include "postgres/sql.hpp"
#include "system/system.hpp"

namespace store {

using postgres::Answer;
using postgres::Param;
using postgres::Rows;
using schema::run;

namespace {

// A page of a list, as the list screens show it.
constexpr int kListPage = 17;

// The error a store function raises for a connection that is not registered as a counter: the
// connection is made anew.
constexpr std::string_view kNotRegistered = "RW001";
// A statement that would write on a server that is read-only now (a standby, a demoted primary).
constexpr std::string_view kReadOnly = "25006";
// The pause before a failed call is made again within its bound.
constexpr long kRetryMs = 100;
// The statements of a counter's operations, prepared on each of its connections.
constexpr const char* kPrepared[] = {"trains", "claim", "give_back", "save",
                                     "settle", "page",  "matching",  "cancel"};

const char* book_of(Book book) {
  return book == Book::Reserved ? schema::kReserved.name : schema::kWaiting.name;
}

void random_bytes(void* into, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(into);
  for (std::size_t got = 0; got < size;) {
    ssize_t n = sys::system().random(bytes + got, size - got);
    if (n > 0) got += static_cast<std::size_t>(n);
    if (n < 0 && errno != EINTR) break;
  }
}

// An operation id: 128 random bits, as hex.
std::string operation_id() {
  unsigned char bits[16] = {};
  random_bytes(bits, sizeof bits);
  constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char byte : bits) {
    id += kHex[byte >> 4];
    id += kHex[byte & 0x0F];
  }
  return id;
}

// The train and date of a claim or a key, as the store's functions take them.
std::vector<Param> place(std::string_view tr_no, std::int16_t d, std::int16_t m, std::int16_t y) {
  return {Param::bytes(tr_no), Param::number(y), Param::number(m), Param::number(d)};
}

// The book, train and date of a claim, and one number more, as the count and the giving back
// take them.
std::vector<Param> numbered(const Claim& claim, std::int16_t number) {
  std::vector<Param> params = place(claim.tr_no, claim.d, claim.m, claim.y);
  params.insert(params.begin(), Param::text(book_of(claim.book)));
  params.push_back(Param::number(number));
  return params;
}

std::vector<Param> with(std::vector<Param> params, std::initializer_list<Param> more) {
  params.insert(params.end(), more);
  return params;
}

TICKET ticket_of(std::string_view record) {
  TICKET ticket{};
  std::memcpy(&ticket, record.data(), std::min(record.size(), sizeof ticket));
  return ticket;
}

// The statements of a counter's operations, each prepared once a connection.
Answer run_prepared(postgres::Connection& db, std::string_view name,
                    const std::vector<Param>& params, Deadline deadline, Rows* rows = nullptr) {
  return db.run_prepared(name, sql::statement(name), params, deadline, rows);
}

}  // namespace

std::vector<std::string> path_schemas(std::string_view setting, const std::string& user) {
  std::vector<std::string> schemas;
  std::size_t at = 0;
  const auto blank = [&] {
    while (at < setting.size() && (setting[at] == ' ' || setting[at] == '\t' ||
                                   setting[at] == '\n' || setting[at] == '\r')) {
      ++at;
    }
  };
  while (at <= setting.size()) {
    blank();
    std::string name;
    bool quoted = false;
    if (at < setting.size() && setting[at] == '"') {
      quoted = true;
      for (++at; at < setting.size(); ++at) {
        if (setting[at] == '"') {
          if (at + 1 < setting.size() && setting[at + 1] == '"') {
            name += '"';
            ++at;
          } else {
            ++at;
            break;
          }
        } else {
          name += setting[at];
        }
      }
    } else {
      for (; at < setting.size() && setting[at] != ',' && setting[at] != ' ' && setting[at] != '\t';
           ++at) {
        char c = setting[at];
        name += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      }
    }
    blank();
    if (name == "$user") name = user;
    if (!name.empty() && !(!quoted && (name == "pg_catalog" || name == "pg_temp"))) {
      schemas.push_back(name);
    }
    if (at >= setting.size() || setting[at] != ',') break;
    ++at;
  }
  return schemas;
}

// What the catalogue tells of the store's schema (postgres/sql/client.sql, look).
struct SharedStore::Look {
  bool exists = false;
  std::string owner;
  bool open = false;     // a role other than the owner may create in it
  bool foreign = false;  // a table or function of the store belongs to another role
  bool tables = false;
  bool versioned = false;  // the functions of version 2 (and later) stand
  bool owned = false;      // this role acts as the owner
  bool may_create = false;
  bool may_use = false;
  bool may_make_roles = false;
  bool counters_exist = false;
  std::string login;

  std::string counters(const std::string& schema) const { return schema + "_counters"; }
};

SharedStore::SharedStore(std::string conninfo, std::string counter, Purpose purpose)
    : db_(std::make_unique<postgres::Connection>(std::move(conninfo), counter, kBound)),
      counter_(std::move(counter)),
      purpose_(purpose) {}

SharedStore::~SharedStore() = default;

Outcome SharedStore::failure(const Answer& answer) {
  switch (answer.kind) {
    case Answer::Kind::Ok:
      return {};
    case Answer::Kind::Unreachable:
      return Outcome::failed("the store could not be reached: " + answer.message);
    case Answer::Kind::Refused:
      return Outcome::failed("the store refused: " + answer.message);
    case Answer::Kind::Late:
      return Outcome::failed("the store did not answer within " + std::to_string(kBound.count()) +
                             " s");
    case Answer::Kind::Interrupted:
      break;
  }
  return Outcome::failed("the run was ended meanwhile");
}

Answer SharedStore::connect(Deadline deadline) {
  bool fresh = false;
  Answer answer = db_->open(deadline, fresh);
  if (!answer.ok() || !fresh) return answer;
  if (schema_.empty()) {
    // The role's own search_path names the store's schema: read before it is pinned.
    Rows path;
    answer = run(*db_, "path", {}, deadline, &path);
    if (answer.ok()) {
      std::vector<std::string> named =
          path_schemas(path.bytes(0, 0), std::string(path.bytes(0, 1)));
      answer = run(*db_, "pin", {Param::text("")}, deadline);
      for (const std::string& name : named) {
        Rows found;
        if (answer.ok()) answer = run(*db_, "schema_exists", {Param::text(name)}, deadline, &found);
        if (answer.ok() && found.boolean(0, 0)) {
          schema_ = name;
          break;
        }
      }
    }
  }
  if (answer.ok() && !schema_.empty()) answer = run(*db_, "pin", {Param::text(schema_)}, deadline);
  if (answer.ok() && registered_) answer = register_counter(deadline);
  if (!answer.ok()) db_->close();
  return answer;
}

Answer SharedStore::register_counter(Deadline deadline) {
  Answer answer = run(*db_, "register", {Param::text(counter_)}, deadline);
  if (!answer.ok()) return answer;
  // A counter's statements prepared at once: each operation is then one message, which reaches
  // a server that stopped answering whole, to be done when it goes on.
  std::vector<std::pair<std::string_view, std::string_view>> statements;
  for (const char* name : kPrepared) statements.emplace_back(name, sql::statement(name));
  return db_->prepare(statements, deadline);
}

bool SharedStore::again(const Answer& answer, Deadline deadline) {
  // A connection lost or ended (a restart, a promotion, a session ended), a server that is
  // read-only now, or a registration gone (a reset of the session): made anew, after a pause,
  // while the bound lasts. A refusal of another kind stands.
  const bool passing = answer.kind == Answer::Kind::Unreachable ||
                       answer.sqlstate == kNotRegistered || answer.sqlstate == kReadOnly;
  if (!passing || answer.kind == Answer::Kind::Interrupted) return false;
  db_->close();
  const auto pause = std::chrono::milliseconds(kRetryMs);
  if (postgres::Clock::now() + pause >= deadline || base::quit_requested()) return false;
  timespec wait{0, kRetryMs * 1000000L};
  sys::system().sleep(wait, nullptr);
  return !base::quit_requested();
}

Outcome SharedStore::attempt(std::string_view name, const std::vector<Param>& params, Rows* rows) {
  const Deadline deadline = postgres::Clock::now() + kBound;
  for (;;) {
    Answer answer = connect(deadline);
    if (answer.ok()) answer = run_prepared(*db_, name, params, deadline, rows);
    if (answer.ok()) return {};
    if (!again(answer, deadline)) return failure(answer);
  }
}

Outcome SharedStore::read_look(Look& look, Deadline deadline) {
  Rows rows;
  Answer answer = run(*db_, "look", {Param::text(schema_)}, deadline, &rows);
  if (!answer.ok()) return failure(answer);
  look = {rows.boolean(0, 0),  std::string(rows.bytes(0, 1)),
          rows.boolean(0, 2),  rows.boolean(0, 3),
          rows.boolean(0, 4),  rows.boolean(0, 5),
          rows.boolean(0, 6),  rows.boolean(0, 7),
          rows.boolean(0, 8),  rows.boolean(0, 9),
          rows.boolean(0, 10), std::string(rows.bytes(0, 11))};
  if (!look.exists) {
    return failure({Answer::Kind::Refused, "", "no schema of its search_path exists"});
  }
  if (look.open || look.foreign) {
    return Outcome::failed("the store's schema " + base::visible(schema_) +
                           " may be changed by roles other than its owner; see \"Several "
                           "counters\"");
  }
  return {};
}

Outcome SharedStore::rights_for(const Look& look) const {
  const std::string owner = base::visible(look.owner);
  if ((purpose_ == Purpose::Import || purpose_ == Purpose::Export) && !look.owned) {
    return Outcome::failed(std::string(purpose_ == Purpose::Import ? "--import" : "--export") +
                           " needs the store's owner, " + owner);
  }
  if (!look.may_use && !look.owned) {
    return Outcome::failed("the store refused: role " + base::visible(look.login) +
                           " may not use the store in schema " + base::visible(schema_) +
                           " (make it a member of " + base::visible(look.counters(schema_)) + ")");
  }
  return {};
}

Outcome SharedStore::found_fit(std::string_view seeded, Deadline deadline) {
  for (int looked = 0;; ++looked) {
    Look look;
    if (Outcome read = read_look(look, deadline); !read.ok()) return read;
    if (!look.tables) {
      if (purpose_ == Purpose::Status || looked > 0 || !look.may_create) {
        return Outcome::failed("the store has no tables in schema " + base::visible(schema_) +
                               ", and this role may not make them (railway --init-store, run by "
                               "a role that may, makes them)");
      }
      if (Outcome made = make(look, seeded, deadline); !made.ok()) return made;
      continue;  // looked at again, as made
    }
    if (!look.versioned) {
      if (purpose_ != Purpose::InitStore || looked > 0) {
        return Outcome::failed(
            "the store is of version 1; its owner brings it to version 2 with railway "
            "--init-store");
      }
      if (!look.owned) {
        return Outcome::failed("--init-store needs the store's owner, " +
                               base::visible(look.owner));
      }
      if (Outcome upgraded = upgrade(look, deadline); !upgraded.ok()) return upgraded;
      continue;
    }
    return rights_for(look);
  }
}

Outcome SharedStore::ready(std::string_view seeded, Deadline deadline) {
  Answer answer = connect(deadline);
  if (!answer.ok()) return failure(answer);
  if (schema_.empty()) {
    return failure({Answer::Kind::Refused, "", "no schema of its search_path exists"});
  }
  if (Outcome fit = found_fit(seeded, deadline); !fit.ok()) return fit;
  Rows version;
  answer = run(*db_, "version", {}, deadline, &version);
  if (!answer.ok()) return failure(answer);
  const std::int64_t stored = version.integer(0, 0);
  if (stored != kStoreVersion) {
    return Outcome::failed("the store is of version " + std::to_string(stored) +
                           "; this railway knows " + std::to_string(kStoreVersion));
  }
  if (did_.empty()) {
    did_ = "The tables of the shared store are ready (version " + std::to_string(kStoreVersion) +
           ").\n";
  }
  if (purpose_ == Purpose::Counter) {
    registered_ = true;
    answer = register_counter(deadline);
    if (!answer.ok()) return failure(answer);
  }
  return {};
}

Answer SharedStore::making(const Look& look, Deadline deadline) {
  Answer answer;
  if (!look.counters_exist) {
    // Made by this role, which may make roles, before it acts as the owner.
    answer = run(*db_, "counters_name", {Param::text(schema_)}, deadline);
    if (answer.ok()) answer = db_->script(sql::statement("make_counters"), deadline);
  }
  if (answer.ok()) {
    answer = run(*db_, "making", {Param::text(schema_), Param::text(look.owner)}, deadline);
  }
  return answer;
}

Outcome SharedStore::make(const Look& look, std::string_view seeded, Deadline deadline) {
  if (Outcome checked = check({Write::Kind::Seed}); !checked.ok()) return checked;
  if (!look.counters_exist && !look.may_make_roles) {
    const std::string counters = base::visible(look.counters(schema_));
    return Outcome::failed("the role " + counters + " does not exist; make it with CREATE ROLE " +
                           counters + " NOLOGIN");
  }
  // Made once, by one counter: the others wait for the lock, and then find them made.
  Answer answer = run(*db_, "lock_schema", {Param::text(schema_)}, deadline);
  if (answer.ok()) answer = run(*db_, "begin", {}, deadline);
  Rows again;
  if (answer.ok()) answer = run(*db_, "look", {Param::text(schema_)}, deadline, &again);
  if (answer.ok() && !again.boolean(0, 4)) {
    Look now = look;
    now.counters_exist = again.boolean(0, 10);
    answer = making(now, deadline);
    for (const char* file : {"tables.sql", "functions.sql"}) {
      if (answer.ok()) answer = db_->script(sql::file(file), deadline);
    }
    if (answer.ok()) answer = schema::add_trains(*db_, seeded, deadline);
  }
  if (answer.ok()) answer = run(*db_, "commit", {}, deadline);
  if (!answer.ok() && db_->is_open()) run(*db_, "rollback", {}, deadline);
  if (db_->is_open()) run(*db_, "unlock_schema", {Param::text(schema_)}, deadline);
  if (!answer.ok()) return failure(answer);
  did_ =
      "The tables of the shared store are made (version " + std::to_string(kStoreVersion) + ").\n";
  return {};
}

Outcome SharedStore::upgrade(const Look& look, Deadline deadline) {
  Answer answer = run(*db_, "lock_schema", {Param::text(schema_)}, deadline);
  if (answer.ok()) answer = run(*db_, "begin", {}, deadline);
  Rows connected;
  if (answer.ok()) answer = run(*db_, "connected", {}, deadline, &connected);
  std::string refused;
  if (answer.ok() && connected.count() > 0) {
    std::string names;
    for (int i = 0; i < connected.count(); ++i) {
      names += (i > 0 ? ", " : "") + base::visible(connected.bytes(i, 0));
    }
    refused = std::to_string(connected.count()) +
              (connected.count() == 1 ? " counter is" : " counters are") +
              " connected to the store (" + names + "); upgrade it when none is";
  }
  if (answer.ok() && refused.empty()) answer = making(look, deadline);
  for (const char* step : {"set_aside", "tables.sql", "carry_over", "functions.sql"}) {
    if (!answer.ok() || !refused.empty()) break;
    std::string_view text =
        std::string_view(step).ends_with(".sql") ? sql::file(step) : sql::statement(step);
    answer = db_->script(text, deadline);
  }
  if (answer.ok() && refused.empty()) answer = run(*db_, "commit", {}, deadline);
  if ((!answer.ok() || !refused.empty()) && db_->is_open()) run(*db_, "rollback", {}, deadline);
  if (db_->is_open()) run(*db_, "unlock_schema", {Param::text(schema_)}, deadline);
  if (!refused.empty()) return Outcome::failed(refused);
  if (!answer.ok()) return failure(answer);
  did_ = "The store was brought from version 1 to version " + std::to_string(kStoreVersion) + ".\n";
  return {};
}

std::string SharedStore::initialised() const { return did_; }

Outcome SharedStore::seed_trains(std::string_view seeded) {
  return ready(seeded, postgres::Clock::now() + kBound);
}

Outcome SharedStore::each_train(const std::function<bool(const char* record)>& visit) {
  Rows trains;
  Outcome read = attempt("trains", {}, &trains);
  if (!read.ok()) return read;
  for (int i = 0; i < trains.count(); ++i) {
    std::string_view record = trains.bytes(i, 0);
    if (record.size() != sizeof(TRAIN)) continue;
    if (!visit(record.data())) break;
  }
  return {};
}

Outcome SharedStore::claim_seat(Claim& claim) {
  Rows rows;
  Outcome counted = attempt("claim", numbered(claim, 0), &rows);
  if (counted.ok()) claim.number = static_cast<std::int16_t>(rows.integer(0, 0));
  return counted;
}

Outcome SharedStore::claim_waiting(Claim& claim, std::int16_t handed_in) {
  Rows rows;
  Outcome counted = attempt("claim", numbered(claim, handed_in), &rows);
  if (counted.ok()) claim.number = static_cast<std::int16_t>(rows.integer(0, 0));
  return counted;
}

void SharedStore::give_back(const Claim& claim) {
  if (claim.number < 1 || (claim.book == Book::Reserved && claim.number > kSeats)) return;
  // A seat not given back now is given back when its hold lapses or this counter's connection
  // ends.
  attempt("give_back", numbered(claim, claim.number));
}

Answer SharedStore::settle(const std::string& op_id, bool& done, Deadline deadline) {
  Answer answer = connect(deadline);
  Rows rows;
  if (answer.ok()) answer = run_prepared(*db_, "settle", {Param::text(op_id)}, deadline, &rows);
  if (answer.ok()) done = rows.boolean(0, 0);
  return answer;
}

Outcome SharedStore::change(std::string_view name, std::vector<Param> params, Rows& rows,
                            bool& settled) {
  settled = false;
  const Deadline deadline = postgres::Clock::now() + kBound;
  params.push_back(Param::text(""));
  for (;;) {
    // A connection the server ended while the operator answered is found so before anything is
    // sent (open() looks): a change that could not go out is not saved.
    Answer answer = connect(deadline);
    if (!answer.ok()) {
      if (again(answer, deadline)) continue;
      return failure(answer);
    }
    const std::string op_id = operation_id();
    params.back() = Param::text(op_id);
    answer = run_prepared(*db_, name, params, deadline, &rows);
    if (answer.ok()) return {};
    // Refused before it changed anything (a registration gone, a read-only server): made
    // again, where the bound lasts.
    if (answer.kind == Answer::Kind::Refused) {
      if (again(answer, deadline)) continue;
      return failure(answer);
    }
    // The server's own timeout answered, or the run is ending: nothing was stored.
    if ((answer.kind == Answer::Kind::Late && !answer.sqlstate.empty()) ||
        answer.kind == Answer::Kind::Interrupted) {
      return failure(answer);
    }
    // The answer was lost, and the change may have reached the store: the operation id tells,
    // asked until the bound.
    bool done = false;
    for (Answer settling = settle(op_id, done, deadline); !settling.ok();
         settling = settle(op_id, done, deadline)) {
      if (!again(settling, deadline)) return {Outcome::Kind::Unconfirmed, ""};
    }
    if (done) {
      settled = true;
      return {};
    }
    // Not stored, and now never to be: made again while the bound lasts; a hold is still this
    // counter's unless another took its seat meanwhile.
    if (!again({Answer::Kind::Unreachable, "", answer.message}, deadline)) return failure(answer);
  }
}

Outcome SharedStore::save(const Claim& claim, const TICKET& ticket) {
  if (Outcome checked = check({Write::Kind::Save, &ticket}); !checked.ok()) return checked;
  std::vector<Param> params{Param::text(book_of(claim.book))};
  schema::add_ticket(params, ticket);
  Rows rows;
  bool settled = false;
  Outcome saved = change("save", std::move(params), rows, settled);
  if (!saved.ok() || settled) return saved;
  const std::string_view said = rows.bytes(0, 0);
  if (said == "sold") return {Outcome::Kind::Taken, ""};
  if (said == "given") return {Outcome::Kind::Given, ""};
  return {};
}

Outcome SharedStore::each_ticket(Book book, const std::function<void(const TICKET&)>& visit) {
  // A page at a time, each page read in its own statement: nothing is held while one waits.
  for (std::int64_t last = 0;;) {
    Rows page;
    Outcome read = attempt(
        "page", {Param::text(book_of(book)), Param::number(last), Param::number(kListPage)}, &page);
    if (!read.ok()) return read;
    for (int i = 0; i < page.count(); ++i) {
      last = page.integer(i, 0);
      visit(ticket_of(page.bytes(i, 1)));
    }
    if (page.count() < kListPage) return {};
  }
}

Outcome SharedStore::find(const TicketKey& key, TICKET& ticket, bool& found) {
  found = false;
  Rows rows;
  Outcome read =
      attempt("matching",
              with(place(key.tr_no, key.dd, key.mm, key.yy), {Param::number(key.seat_no)}), &rows);
  if (read.ok() && rows.count() > 0) {
    found = true;
    ticket = ticket_of(rows.bytes(0, 1));
  }
  return read;
}

Cancelled SharedStore::cancel(const TicketKey& key,
                              const std::function<bool(const TICKET&)>& confirm) {
  Cancelled removal;
  if (Outcome checked = check({Write::Kind::Cancel}); !checked.ok()) {
    removal.outcome = checked;
    return removal;
  }
  // The first pass, in the order saved; nothing is held while the operator answers.
  Rows matching;
  removal.outcome = attempt(
      "matching", with(place(key.tr_no, key.dd, key.mm, key.yy), {Param::number(key.seat_no)}),
      &matching);
  if (!removal.outcome.ok()) return removal;
  std::string ids = "{";
  for (int i = 0; i < matching.count(); ++i) {
    removal.found = true;
    if (!confirm(ticket_of(matching.bytes(i, 1)))) removal.confirmed = false;
    if (i > 0) ids += ',';
    ids += std::to_string(matching.integer(i, 0));
  }
  ids += "}";
  if (!removal.found || !removal.confirmed) return removal;
  // The second pass: exactly the tickets shown, in one call, each kept among the cancelled
  // tickets with this counter and the time.
  Rows gone;
  bool settled = false;
  removal.outcome = change("cancel", {Param::text(ids)}, gone, settled);
  if (removal.outcome.ok() && !settled && !gone.boolean(0, 0)) {
    removal.outcome = {Outcome::Kind::Gone, ""};
  }
  return removal;
}

namespace {

// A time of the server's clock (seconds since 1970), as this counter's clock shows it.
std::string clock_of(std::int64_t when) {
  std::tm local{};
  if (sys::system().local_time_at(static_cast<std::time_t>(when), local) != 0) return "?";
  return two_digits(local.tm_hour) + ":" + two_digits(local.tm_min) + ":" +
         two_digits(local.tm_sec);
}

// A counter as --status names it: its name and its login role ("-" where none is kept).
std::string counter_of(const Rows& rows, int row) {
  return base::visible(rows.bytes(row, 0)) + " (" +
         (rows.null(row, 1) ? std::string("-") : base::visible(rows.bytes(row, 1))) + ")";
}

// Arrays of the dates' days, months and years, as the store's functions take them.
std::string array_of(const std::vector<TravelDay>& days, std::int16_t TravelDay::*field) {
  std::string array = "{";
  for (const TravelDay& day : days) {
    if (array.size() > 1) array += ',';
    array += std::to_string(day.*field);
  }
  return array + "}";
}

}  // namespace

Outcome SharedStore::status(std::string& out) {
  const std::vector<TravelDay> days = travel_days();
  Rows trains, holds, counters, hold;
  Outcome read = attempt(
      "status_trains",
      {Param::text(array_of(days, &TravelDay::y)), Param::text(array_of(days, &TravelDay::m)),
       Param::text(array_of(days, &TravelDay::d))},
      &trains);
  if (read.ok()) read = attempt("status_holds", {}, &holds);
  if (read.ok()) read = attempt("status_counters", {}, &counters);
  if (read.ok()) read = attempt("hold_seconds", {}, &hold);
  if (!read.ok()) return read;
  std::vector<TrainDay> table;
  table.reserve(static_cast<std::size_t>(trains.count()));
  for (int i = 0; i < trains.count(); ++i) {
    table.push_back({base::visible(trains.bytes(i, 0)),
                     {static_cast<std::int16_t>(trains.integer(i, 3)),
                      static_cast<std::int16_t>(trains.integer(i, 2)),
                      static_cast<std::int16_t>(trains.integer(i, 1))},
                     trains.integer(i, 4),
                     trains.integer(i, 5),
                     trains.integer(i, 6),
                     trains.integer(i, 7)});
  }
  out = status_table(table) + "holds\n";
  for (int i = 0; i < holds.count(); ++i) {
    const bool seat = holds.bytes(i, 2) == schema::kReserved.name;
    out += counter_of(holds, i) + "  " + base::visible(holds.bytes(i, 3)) + "  " +
           date_text({static_cast<std::int16_t>(holds.integer(i, 6)),
                      static_cast<std::int16_t>(holds.integer(i, 5)),
                      static_cast<std::int16_t>(holds.integer(i, 4))}) +
           (seat ? "  seat " : "  waiting number ") + std::to_string(holds.integer(i, 7)) +
           "  until " + clock_of(holds.integer(i, 8)) + "\n";
  }
  if (holds.count() == 0) out += "none\n";
  out += "counters connected\n";
  for (int i = 0; i < counters.count(); ++i) {
    out += counter_of(counters, i) + "  since " + clock_of(counters.integer(i, 2)) + "\n";
  }
  if (counters.count() == 0) out += "none\n";
  out += "hold time " + std::to_string(hold.integer(0, 0)) + " s\n";
  return {};
}

}  // namespace store
