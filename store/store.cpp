#include "store/store.hpp"

#include <string>
#include <tuple>

#include "records/date.hpp"
#include "store/file_store.hpp"

namespace store {

namespace {

Store* used = nullptr;

}  // namespace

Outcome Store::check(const Write& write) const {
  if (write.kind == Write::Kind::Save && write.ticket != nullptr) {
    // A dialogue left open past midnight would otherwise store a ticket for a day gone by.
    const TICKET& ticket = *write.ticket;
    records::Day today = records::today();
    if (std::tie(ticket.yy, ticket.mm, ticket.dd) < std::tie(today.year, today.month, today.day)) {
      return {Outcome::Kind::Refused, "The travel date " + std::to_string(ticket.dd) + "/" +
                                          std::to_string(ticket.mm) + "/" +
                                          std::to_string(ticket.yy) + " has passed"};
    }
  }
  return {};
}

Store& current() {
  // Without a store chosen, the files of the folder, as a counter of its own keeps them.
  static FileStore files;
  return used != nullptr ? *used : files;
}

Use::Use(Store& store) : previous_(used) { used = &store; }

Use::~Use() { used = previous_; }

}  // namespace store
