#pragma once

// The store that several counters share, on several machines: tables of a PostgreSQL database
// (store/schema.hpp), reached through postgres/connection.hpp. Seats and waiting numbers are held
// for the counter's connection while a card is shown, so that no two counters sell one; no
// transaction and no row lock is held while an operator reads or answers. Every operation is
// bounded in time (kBound, connecting included), and a save whose answer was lost is settled
// by the operation id it carries, so "saved" is said only of a ticket the store holds.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "store/store.hpp"

namespace postgres {
class Connection;
struct Answer;
}  // namespace postgres

namespace store {

using Deadline = std::chrono::steady_clock::time_point;

// The most one operation of the shared store takes, connecting included.
inline constexpr std::chrono::seconds kBound{10};

class SharedStore : public Store {
 public:
  // `conninfo`: the libpq connection string of RAILWAY_STORE; `counter`: the counter's name.
  SharedStore(std::string conninfo, std::string counter);
  ~SharedStore() override;
  SharedStore(const SharedStore&) = delete;
  SharedStore& operator=(const SharedStore&) = delete;

  // At the start: connects, makes the tables (and seeds them with `seeded`) when the first
  // schema has none and this role may make them, and refuses a store of another version.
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

  // The connection, for the import and the export, which make their own statements.
  postgres::Connection& database() { return *db_; }
  // Connects within `deadline` when not connected, set up as every connection of a counter is.
  postgres::Answer connect(Deadline deadline);
  const std::string& counter() const { return counter_; }
  // The store's words for a failed call.
  static Outcome failure(const postgres::Answer& answer);

 private:
  // Runs `body` on a connection within one bound; a connection found lost (a server restarted,
  // a session ended) is made again once and `body` run anew. Only for bodies that change
  // nothing unless they commit, and whose commit answer cannot be lost.
  Outcome attempt(const std::function<postgres::Answer(Deadline)>& body);
  postgres::Answer claim(Claim& claim, std::int16_t handed_in, Deadline deadline);
  // Settles a write whose answer was lost: whether the store holds the operation `op_id`.
  // Ok with `done` set as it is; anything else when it cannot tell.
  postgres::Answer settle(const std::string& op_id, bool& done, Deadline deadline);
  Outcome ready(std::string_view seeded, Deadline deadline);

  std::unique_ptr<postgres::Connection> db_;
  std::string counter_;
  // What ties this counter's holds to its connections: an advisory lock of this number is held
  // by every connection the counter makes, so one that has ended lets its holds go.
  std::int64_t token_ = 0;
};

}  // namespace store
