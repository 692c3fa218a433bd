#pragma once

// The store that several counters share, on several machines: tables of a PostgreSQL database
// (postgres/sql/tables.sql), reached through postgres/connection.hpp, and used by a counter through
// the store's functions alone (postgres/sql/functions.sql), which run with the owner's rights:
// a counter's role holds no right on any table. Seats and waiting numbers are held for the
// counter's connection while a card is shown, so that no two counters sell one; no transaction
// and no row lock is held while an operator reads or answers. Every operation is bounded in
// time (kBound, connecting included), and a change whose answer was lost is settled by the
// operation id it carries, so "saved" is said only of a ticket the store holds.
//
// Nothing outside the store is trusted: every connection's search_path is pinned to pg_catalog,
// the store's schema and pg_temp before anything else is sent, and a schema that another role
// could change is refused.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.hpp"

namespace postgres {
class Connection;
struct Answer;
struct Param;
class Rows;
}  // namespace postgres

namespace store {

using Deadline = std::chrono::steady_clock::time_point;

// The most one operation of the shared store takes, connecting included.
inline constexpr std::chrono::seconds kBound{10};

// The version of the store this program makes and uses.
inline constexpr int kStoreVersion = 2;

// The schemas a search_path setting names, in order, as the server reads the list: split at
// commas outside double quotes, blanks around each dropped, a quoted name as it stands (a
// doubled quote as one), an unquoted one in lower case; "$user" is `user`. pg_catalog and
// pg_temp, which hold no store, are left out.
std::vector<std::string> path_schemas(std::string_view setting, const std::string& user);

class SharedStore : public Store {
 public:
  // What the store is opened for: the start of a counter, or one of the store commands.
  enum class Purpose {
    Counter,    // a counter: registers each connection, and makes the tables where it may
    InitStore,  // railway --init-store: makes the tables, or brings them up to date
    Import,     // railway --import: the owner's
    Export,     // railway --export: the owner's
    Status,     // railway --status: reads, for anyone who may use the store
  };

  // `conninfo`: the libpq connection string of RAILWAY_STORE; `counter`: the counter's name.
  SharedStore(std::string conninfo, std::string counter, Purpose purpose = Purpose::Counter);
  ~SharedStore() override;
  SharedStore(const SharedStore&) = delete;
  SharedStore& operator=(const SharedStore&) = delete;

  // At the start: connects, checks the store's schema and this role's rights, makes the tables
  // (seeded with `seeded`) when the schema has none and this role may make them, and refuses a
  // store of another version; a counter is then registered.
  Outcome seed_trains(std::string_view seeded) override;
  Outcome each_train(const std::function<bool(const char* record)>& visit) override;
  Outcome claim_seat(Claim& claim) override;
  Outcome claim_waiting(Claim& claim, std::int16_t handed_in) override;
  void give_back(const Claim& claim) override;
  Outcome save(const Claim& claim, const TICKET& ticket) override;
  Outcome each_ticket(Book book, const std::function<void(const TICKET&)>& visit) override;
  Outcome find(const TicketKey& key, TICKET& ticket, bool& found) override;
  Cancelled cancel(const TicketKey& key,
                   const std::function<bool(const TICKET&)>& confirm) override;
  void reset() override {}

  // The store commands, each after seed_trains has opened the store for its purpose.
  // --init-store: what it did, as a line for standard output.
  std::string initialised() const;
  // The store's end of --import FOLDER... and --export FOLDER (postgres/transfer.cpp), each
  // after seed_trains has opened the store for its purpose.
  Outcome import_records(RecordSource& from, std::string& report) override;
  Outcome export_records(RecordSink& to, std::string& report) override;
  // Where the store is, as a MOVED file names it: the server and the schema.
  std::string where() const;
  // --status: what the store holds now, as lines of text.
  Outcome status(std::string& out);

  const std::string& counter() const { return counter_; }
  // The store's schema, once the start has found it.
  const std::string& schema() const { return schema_; }

  // The store's words for a failed call.
  static Outcome failure(const postgres::Answer& answer);

 private:
  struct Look;
  // Connects within `deadline` when not connected: the search_path pinned, the server's bounds
  // set, and a counter's connection registered.
  postgres::Answer connect(Deadline deadline);
  // Registers the connection as this counter's, and prepares its statements.
  postgres::Answer register_counter(Deadline deadline);
  // Runs the statement `name` on a connection within one bound; a connection found lost (a
  // server restarted, a session ended) is made again once and the statement run anew. Only for
  // statements that change nothing unless they commit, and whose commit answer cannot be lost.
  Outcome attempt(std::string_view name, const std::vector<postgres::Param>& params,
                  postgres::Rows* rows = nullptr);
  // Runs the statement `name`, which changes the store and takes the operation id last, as
  // attempt() does, and settles a lost answer by the id: Ok with `settled` set when the answer
  // was lost and the store holds the change; Unconfirmed when it cannot tell within the bound.
  Outcome change(std::string_view name, std::vector<postgres::Param> params, postgres::Rows& rows,
                 bool& settled);
  // Whether a failed call is to be made again: a passing failure, the connection let go of and
  // a pause made, while `deadline` leaves time.
  bool again(const postgres::Answer& answer, Deadline deadline);
  // Settles a change whose answer was lost: whether the store holds the operation `op_id`.
  postgres::Answer settle(const std::string& op_id, bool& done, Deadline deadline);
  // At the start: connected, the store found fit, its version checked, a counter registered.
  Outcome ready(std::string_view seeded, Deadline deadline);
  // The store looked at until it is fit for the purpose: its schema trusted, its tables made or
  // brought up to date where this run may, and this role's rights enough.
  Outcome found_fit(std::string_view seeded, Deadline deadline);
  // What the store's schema holds and what this role may do there, and whether it is trusted.
  Outcome read_look(Look& look, Deadline deadline);
  Outcome rights_for(const Look& look) const;
  Outcome find_schema(Deadline deadline);
  Outcome make(const Look& look, std::string_view seeded, Deadline deadline);
  Outcome upgrade(const Look& look, Deadline deadline);
  postgres::Answer making(const Look& look, Deadline deadline);
  Outcome status_of_trains(std::string& out, Deadline deadline);

  std::unique_ptr<postgres::Connection> db_;
  std::string counter_;
  Purpose purpose_;
  std::string schema_;       // the store's schema, from the first connection's search_path
  bool registered_ = false;  // each new connection of a counter registers
  std::string did_;          // what --init-store did
};

}  // namespace store
