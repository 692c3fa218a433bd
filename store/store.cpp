/*
 * Holds what does not depend on where records are kept: the base check of a write, the answers of
 * a store that overrides neither import nor export, and the text of the status table. One pointer
 * names the store in use: a UsingStore sets it, and used() throws unless one is alive. The pointer
 * owns nothing, so a store must outlive its UsingStore.
 */
#include "store/store.hpp"

#include <stdexcept>
#include <string>
#include <tuple>

#include "layouts/date.hpp"

namespace store {

namespace {

Store* in_use = nullptr;

}  // namespace

Outcome Store::check(const Write& write) const {
  if (write.kind == Write::Kind::Save && write.ticket != nullptr) {
    // A dialogue left open past midnight would otherwise store a ticket for a day gone by.
    const TICKET& ticket = *write.ticket;
    layouts::Day today = layouts::today();
    // Compared year first, then month, then day: on 6/3/2024 a ticket for 5/3/2024 is refused,
    // while one for the same day passes.
    if (std::tie(ticket.yy, ticket.mm, ticket.dd) < std::tie(today.year, today.month, today.day)) {
      return {Outcome::Kind::Refused, "The travel date " + std::to_string(ticket.dd) + "/" +
                                          std::to_string(ticket.mm) + "/" +
                                          std::to_string(ticket.yy) + " has passed"};
    }
  }
  return {};
}

Outcome Store::import_records(RecordSource& /*from*/, std::string& /*report*/) {
  return Outcome::failed("only a shared store takes folders in");
}

Outcome Store::export_records(RecordSink& /*to*/, std::string& /*report*/) {
  return Outcome::failed("only a shared store is copied into a folder");
}

std::vector<TravelDay> travel_days() {
  DATE date;
  date.CURRENT_DATE();
  std::vector<TravelDay> days{{date.day, date.month, date.year}};
  while (days.size() < 4) {
    // Each pass starts from the date the last one left, so the list must be filled in order.
    date.EXTEND_DATE(date.day, date.month, date.year);
    days.push_back({date.day, date.month, date.year});
  }
  return days;
}

std::string date_text(const TravelDay& day) {
  return std::to_string(day.d) + "/" + std::to_string(day.m) + "/" + std::to_string(day.y);
}

std::string two_digits(int value) {
  std::string text = std::to_string(value);
  if (text.size() < 2) text.insert(0, 1, '0');
  return text;
}

namespace {

std::string left(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string right(const std::string& text, std::size_t width) {
  // A text wider than its column is kept whole and pushes the rest of the row to the right.
  return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

}  // namespace

std::string status_table(const std::vector<TrainDay>& rows) {
  std::string table = "train  date        sold  held  free  waiting\n";
  for (const TrainDay& row : rows) {
    // The widths of the number columns include the gap before them: 6 for held is two blanks and
    // the four letters of its heading.
    table += left(row.train, 5) + "  " + left(date_text(row.day), 12) +
             right(std::to_string(row.sold), 4) + right(std::to_string(row.held), 6) +
             right(std::to_string(row.free), 6) + right(std::to_string(row.waiting), 9) + "\n";
  }
  return table;
}

Store& used() {
  if (in_use == nullptr) throw std::logic_error("no store is in use");
  return *in_use;
}

UsingStore::UsingStore(Store& store) : previous_(in_use) { in_use = &store; }

// Objects that nest must end in reverse order, or an earlier store comes back into use too soon.
UsingStore::~UsingStore() { in_use = previous_; }

}  // namespace store
