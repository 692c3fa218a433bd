#include "store/shared_store.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "console/outside.hpp"
#include "postgres/connection.hpp"
#include "records/system.hpp"
#include "store/schema.hpp"

namespace store {

using postgres::Answer;
using postgres::Param;
using postgres::Rows;
using schema::text_of;

namespace {

// A page of a list, as the list screens show it.
constexpr int kPage = 17;
// How often a hold number is drawn anew when the one drawn is another counter's.
constexpr int kTokenDraws = 8;

const schema::BookTable& kept(Book book) {
  return book == Book::Reserved ? schema::kReserved : schema::kWaiting;
}
const char* table_of(Book book) { return kept(book).table; }
const char* book_of(Book book) { return kept(book).name; }

void random_bytes(void* into, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(into);
  for (std::size_t got = 0; got < size;) {
    ssize_t n = records::system().random(bytes + got, size - got);
    if (n > 0) got += static_cast<std::size_t>(n);
    if (n < 0 && errno != EINTR) break;
  }
}

// A number no other counter draws but by a chance of one in 2^62.
std::int64_t hold_number() {
  std::uint64_t bits = 0;
  random_bytes(&bits, sizeof bits);
  bits = (bits >> 2) | 1;
  return static_cast<std::int64_t>(bits);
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

// The train and date of a claim or a key, as $1 to $4 of a statement.
std::vector<Param> place(std::string_view tr_no, std::int16_t d, std::int16_t m, std::int16_t y) {
  return {Param::bytes(tr_no), Param::number(y), Param::number(m), Param::number(d)};
}
constexpr const char* kPlace =
    "tr_no = $1::bytea AND yy = $2::smallint AND mm = $3::smallint "
    "AND dd = $4::smallint";

std::vector<Param> with(std::vector<Param> params, std::initializer_list<Param> more) {
  params.insert(params.end(), more);
  return params;
}

TICKET ticket_of(std::string_view record) {
  TICKET ticket{};
  std::memcpy(&ticket, record.data(), std::min(record.size(), sizeof ticket));
  return ticket;
}

}  // namespace

SharedStore::SharedStore(std::string conninfo, std::string counter)
    : db_(std::make_unique<postgres::Connection>(std::move(conninfo), counter)),
      counter_(std::move(counter)) {}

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
  // The server's own bounds lie within the counter's: a statement, a lock or a transaction
  // left open never outlasts the operation that waits for it. A counter that ended while its
  // statement waited (Ctrl-C, a kill) has the statement ended too, within a second.
  for (int draw = 0; draw < kTokenDraws; ++draw) {
    if (token_ == 0) token_ = hold_number();
    Rows rows;
    answer = db_->run(
        "SELECT set_config('statement_timeout', '8s', false), "
        "set_config('lock_timeout', '8s', false), "
        "set_config('idle_in_transaction_session_timeout', '9s', false), "
        "pg_try_advisory_lock($1::bigint), "
        "set_config('client_connection_check_interval', '1s', false)",
        {Param::number(token_)}, deadline, &rows);
    if (!answer.ok()) {
      db_->close();
      return answer;
    }
    if (rows.boolean(0, 3)) return {};
    token_ = 0;  // another connection holds this number: its holds are not this counter's
  }
  db_->close();
  return {Answer::Kind::Refused, "", "no hold number of its own could be taken"};
}

Outcome SharedStore::attempt(const std::function<Answer(Deadline)>& body) {
  const Deadline deadline = postgres::Clock::now() + kBound;
  for (int round = 0;; ++round) {
    const bool was_open = db_->is_open();
    Answer answer = connect(deadline);
    if (answer.ok()) answer = body(deadline);
    if (answer.ok()) return {};
    if (db_->is_open() && answer.kind == Answer::Kind::Refused) {
      // A transaction the body left aborted is ended, so that the connection can be used on.
      if (!db_->run("ROLLBACK", {}, deadline).ok()) db_->close();
    }
    // A connection made before a restart of the server, or ended by it, is made anew once.
    if (answer.kind == Answer::Kind::Unreachable && was_open && round == 0) continue;
    return failure(answer);
  }
}

Outcome SharedStore::ready(std::string_view seeded, Deadline deadline) {
  Answer answer = connect(deadline);
  if (!answer.ok()) return failure(answer);
  Rows found;
  const char* kLook =
      "SELECT current_schema(), "
      "to_regclass(format('%I.railway_version', current_schema())) IS NOT NULL, "
      "coalesce(has_schema_privilege(current_schema(), 'CREATE'), false)";
  answer = db_->run(kLook, {}, deadline, &found);
  if (!answer.ok()) return failure(answer);
  if (found.null(0, 0)) {
    return failure({Answer::Kind::Refused, "", "no schema of its search_path exists"});
  }
  const std::string schema = console::visible(found.bytes(0, 0));
  if (!found.boolean(0, 1)) {
    if (!found.boolean(0, 2)) {
      return Outcome::failed("the store has no tables in schema " + schema +
                             ", and this role may not make them (railway --init-store, run by "
                             "a role that may, makes them)");
    }
    // Made once, by one counter: the others wait for the lock, and then find them made. The
    // lock is the session's and taken before the transaction, whose start is when this server
    // process learns of tables that others made meanwhile.
    auto make = [&]() -> Answer {
      const char* kKey = "hashtextextended('railway ' || current_schema(), 0)";
      Rows again;
      Answer made = db_->run(std::string("SELECT pg_advisory_lock(") + kKey + ")", {}, deadline);
      if (made.ok()) made = db_->run("BEGIN", {}, deadline);
      if (made.ok()) made = db_->run(kLook, {}, deadline, &again);
      if (made.ok() && !again.boolean(0, 1)) {
        for (const std::string& statement : schema::tables()) {
          if (!(made = db_->run(statement, {}, deadline)).ok()) break;
        }
        if (made.ok()) {
          made = db_->run("INSERT INTO railway_version VALUES ($1::integer)",
                          {Param::number(schema::kVersion)}, deadline);
        }
        for (std::size_t at = 0; made.ok() && at + kTrainRecordSize <= seeded.size();
             at += kTrainRecordSize) {
          const char* record = seeded.data() + at;
          made = db_->run(
              "INSERT INTO railway_trains (train_no, train_name, record) "
              "VALUES ($1::bytea, $2::bytea, $3::bytea)",
              {Param::bytes(text_of(record, kTrainNumberSize)),
               Param::bytes(
                   text_of(record + kTrainNumberSize, kTrainRecordSize - kTrainNumberSize)),
               Param::bytes({record, kTrainRecordSize})},
              deadline);
        }
      }
      if (made.ok()) made = db_->run("COMMIT", {}, deadline);
      if (!made.ok() && db_->is_open()) db_->run("ROLLBACK", {}, deadline);
      if (db_->is_open()) {
        db_->run(std::string("SELECT pg_advisory_unlock(") + kKey + ")", {}, deadline);
      }
      return made;
    };
    if (Outcome checked = check({Write::Kind::Seed}); !checked.ok()) return checked;
    if (answer = make(); !answer.ok()) return failure(answer);
  }
  Rows version;
  answer = db_->run("SELECT max(version) FROM railway_version", {}, deadline, &version);
  if (!answer.ok()) return failure(answer);
  const std::int64_t stored = version.integer(0, 0);
  if (stored > schema::kVersion) {
    return Outcome::failed("the store is of version " + std::to_string(stored) +
                           "; this railway knows " + std::to_string(schema::kVersion));
  }
  if (stored < schema::kVersion) {
    return Outcome::failed("the store is of version " + std::to_string(stored) +
                           "; railway --init-store brings it up to date");
  }
  return {};
}

Outcome SharedStore::seed_trains(std::string_view seeded) {
  return ready(seeded, postgres::Clock::now() + kBound);
}

Outcome SharedStore::each_train(const std::function<bool(const char* record)>& visit) {
  Rows trains;
  Outcome read = attempt([&](Deadline deadline) {
    return db_->run("SELECT record FROM railway_trains ORDER BY id", {}, deadline, &trains);
  });
  if (!read.ok()) return read;
  for (int i = 0; i < trains.count(); ++i) {
    std::string_view record = trains.bytes(i, 0);
    if (record.size() != kTrainRecordSize) continue;
    if (!visit(record.data())) break;
  }
  return {};
}

// One call of the schema's railway_claim (store/schema.cpp), one short transaction.
Answer SharedStore::claim(Claim& claim, std::int16_t handed_in, Deadline deadline) {
  Rows rows;
  Answer answer = db_->run(
      "SELECT railway_claim($1, $2::bytea, $3::smallint, $4::smallint, $5::smallint, "
      "$6::bigint, $7, $8::smallint, $9::smallint, $10::smallint)",
      {Param::text(book_of(claim.book)), Param::bytes(claim.tr_no), Param::number(claim.y),
       Param::number(claim.m), Param::number(claim.d), Param::number(token_), Param::text(counter_),
       Param::number(handed_in), Param::number(kSeats), Param::number(kLastWaitingNumber)},
      deadline, &rows);
  if (answer.ok()) claim.number = static_cast<std::int16_t>(rows.integer(0, 0));
  return answer;
}

Outcome SharedStore::claim_seat(Claim& claim) {
  return attempt([&](Deadline deadline) { return this->claim(claim, 0, deadline); });
}

Outcome SharedStore::claim_waiting(Claim& claim, std::int16_t handed_in) {
  return attempt([&](Deadline deadline) { return this->claim(claim, handed_in, deadline); });
}

void SharedStore::give_back(const Claim& claim) {
  if (claim.number < 1 || (claim.book == Book::Reserved && claim.number > kSeats)) return;
  // A seat not given back now is given back when its hold expires or this counter's
  // connection ends.
  attempt([&](Deadline deadline) {
    return db_->run(std::string("UPDATE railway_holds SET token = NULL WHERE book = $5 AND ") +
                        kPlace + " AND number = $6::smallint AND token = $7::bigint",
                    with(place(claim.tr_no, claim.d, claim.m, claim.y),
                         {Param::text(book_of(claim.book)), Param::number(claim.number),
                          Param::number(token_)}),
                    deadline);
  });
}

Answer SharedStore::settle(const std::string& op_id, bool& done, Deadline deadline) {
  Answer answer = connect(deadline);
  Rows rows;
  // Whichever inserts the id first decides: the save, or this.
  if (answer.ok()) {
    answer = db_->run(
        "WITH settled AS (INSERT INTO railway_operations (op_id, counter, what) "
        "VALUES ($1, $2, 'lost') ON CONFLICT (op_id) DO NOTHING RETURNING op_id) "
        "SELECT count(*) = 0 FROM settled",
        {Param::text(op_id), Param::text(counter_)}, deadline, &rows);
  }
  if (answer.ok()) done = rows.boolean(0, 0);
  return answer;
}

Outcome SharedStore::save(const Claim& claim, const TICKET& ticket) {
  if (Outcome checked = check({Write::Kind::Save, &ticket}); !checked.ok()) return checked;
  // The save and the end of its hold in one statement (railway_save, store/schema.cpp).
  const std::string sql =
      "SELECT railway_save($1, $2::bytea, $3::smallint, $4::smallint, $5::smallint, "
      "$6::smallint, $7::smallint, $8::bytea, $9::bytea, $10::smallint, $11::smallint, "
      "$12::bytea, $13::bytea, $14::bytea, $15::bigint, $16, $17)";
  const Deadline deadline = postgres::Clock::now() + kBound;
  for (int round = 0;; ++round) {
    Answer answer = connect(deadline);
    if (!answer.ok()) return failure(answer);  // nothing was sent
    const std::string op_id = operation_id();
    Rows rows;
    answer = db_->run(sql,
                      {Param::text(book_of(claim.book)), Param::bytes(text_of(ticket.tr_no)),
                       Param::number(ticket.yy), Param::number(ticket.mm), Param::number(ticket.dd),
                       Param::number(ticket.seat_no), Param::number(ticket.kms),
                       Param::bytes(text_of(ticket.name)), Param::bytes(text_of(&ticket.sex, 1)),
                       Param::number(ticket.age), Param::number(ticket.fair),
                       Param::bytes(text_of(ticket.from)), Param::bytes(text_of(ticket.to)),
                       Param::bytes({reinterpret_cast<const char*>(&ticket), sizeof ticket}),
                       Param::number(token_), Param::text(op_id), Param::text(counter_)},
                      deadline, &rows);
    if (answer.ok()) {
      if (!rows.null(0, 0)) return {};
      return {Outcome::Kind::Taken, ""};  // the hold was lost, or the seat is stored
    }
    if (answer.kind == Answer::Kind::Refused) {
      // Two tickets of one seat are refused by the key: another counter saved it meanwhile.
      if (answer.sqlstate == "23505") return {Outcome::Kind::Taken, ""};
      return failure(answer);
    }
    // The server's own timeout answered: nothing was stored.
    if (answer.kind == Answer::Kind::Late && !answer.sqlstate.empty()) return failure(answer);
    // The answer was lost: the operation id tells whether the store holds the ticket.
    bool done = false;
    if (!settle(op_id, done, deadline).ok()) return {Outcome::Kind::Unconfirmed, ""};
    if (done) return {};
    // Not stored. A connection lost on the way (a server restart) is made anew once, and the
    // save made again: the hold is still this counter's unless another took its seat.
    if (answer.kind != Answer::Kind::Unreachable || round > 0) return failure(answer);
  }
}

Outcome SharedStore::each_ticket(Book book, const std::function<void(const TICKET&)>& visit) {
  const std::string sql = std::string("SELECT id, record FROM ") + table_of(book) +
                          " WHERE id > $1::bigint ORDER BY id LIMIT " + std::to_string(kPage);
  // A page at a time, each page read in its own statement: nothing is held while one waits.
  for (std::int64_t last = 0;;) {
    Rows page;
    Outcome read = attempt(
        [&](Deadline deadline) { return db_->run(sql, {Param::number(last)}, deadline, &page); });
    if (!read.ok()) return read;
    for (int i = 0; i < page.count(); ++i) {
      last = page.integer(i, 0);
      visit(ticket_of(page.bytes(i, 1)));
    }
    if (page.count() < kPage) return {};
  }
}

Outcome SharedStore::find(const TicketKey& key, TICKET& ticket, bool& found) {
  found = false;
  Rows rows;
  Outcome read = attempt([&](Deadline deadline) {
    return db_->run(std::string("SELECT record FROM railway_reserved WHERE ") + kPlace +
                        " AND seat_no = $5::smallint ORDER BY id LIMIT 1",
                    with(place(key.tr_no, key.dd, key.mm, key.yy), {Param::number(key.seat_no)}),
                    deadline, &rows);
  });
  if (read.ok() && rows.count() == 1) {
    found = true;
    ticket = ticket_of(rows.bytes(0, 0));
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
  removal.outcome = attempt([&](Deadline deadline) {
    return db_->run(std::string("SELECT id, record FROM railway_reserved WHERE ") + kPlace +
                        " AND seat_no = $5::smallint ORDER BY id",
                    with(place(key.tr_no, key.dd, key.mm, key.yy), {Param::number(key.seat_no)}),
                    deadline, &matching);
  });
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

  // The second pass: exactly the tickets shown, in one transaction, each kept among the
  // cancelled tickets with this counter and the time.
  const Deadline deadline = postgres::Clock::now() + kBound;
  for (int round = 0;; ++round) {
    Answer answer = connect(deadline);
    if (!answer.ok()) {
      removal.outcome = failure(answer);
      return removal;
    }
    const std::string op_id = operation_id();
    Rows gone;
    answer = db_->run("BEGIN", {}, deadline);
    if (answer.ok()) {
      answer = db_->run(
          "WITH gone AS (DELETE FROM railway_reserved WHERE id = ANY($1::bigint[]) RETURNING *) "
          "INSERT INTO railway_cancelled (id, tr_no, yy, mm, dd, seat_no, record, import_seq, "
          "op_id, counter, saved_at, cancelled_by, cancel_op) SELECT id, tr_no, yy, mm, dd, "
          "seat_no, record, import_seq, op_id, counter, saved_at, $2, $3 FROM gone RETURNING id",
          {Param::text(ids), Param::text(counter_), Param::text(op_id)}, deadline, &gone);
    }
    if (answer.ok() && gone.count() != matching.count()) {
      // Another counter cancelled one of them meanwhile: none is cancelled here.
      answer = db_->run("ROLLBACK", {}, deadline);
      removal.outcome = answer.ok() ? Outcome{Outcome::Kind::Gone, ""} : failure(answer);
      return removal;
    }
    if (answer.ok()) {
      answer = db_->run(
          "INSERT INTO railway_operations (op_id, counter, what) VALUES ($1, $2, 'cancel')",
          {Param::text(op_id), Param::text(counter_)}, deadline);
    }
    const bool committing = answer.ok();
    if (committing) answer = db_->run("COMMIT", {}, deadline);
    if (answer.ok()) return removal;
    if (!committing || answer.kind == Answer::Kind::Refused) {
      if (db_->is_open()) db_->run("ROLLBACK", {}, deadline);
      if (answer.kind != Answer::Kind::Unreachable || round > 0) {
        removal.outcome = failure(answer);
        return removal;
      }
      continue;  // lost before the commit: nothing was changed
    }
    bool done = false;
    if (!settle(op_id, done, deadline).ok()) {
      removal.outcome = {Outcome::Kind::Unconfirmed, ""};
      return removal;
    }
    if (done) return removal;
    if (answer.kind != Answer::Kind::Unreachable || round > 0) {
      removal.outcome = failure(answer);
      return removal;
    }
  }
}

}  // namespace store
