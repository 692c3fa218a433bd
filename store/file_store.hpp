#pragma once

// The store of one counter: the data files of the folder it was started in (records/), TRAIN.DAT,
// TICKET.DAT, WLIST.DAT and the cancellation's TEMP.DAT.

#include <cstdint>
#include <map>
#include <tuple>

#include "records/append.hpp"
#include "store/store.hpp"

namespace store {

// The buffer of every appended record: it holds the last ticket saved until the next save.
extern TICKET t;

class FileStore : public Store {
 public:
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
  void reset() override;

 private:
  // A train (its place in the table) on one calendar date. A count belongs to the date itself,
  // so a run left going past midnight starts the new day's count afresh.
  struct SeatKey {
    std::int16_t trainno, y, m, d;
    friend bool operator<(const SeatKey& a, const SeatKey& b) {
      return std::tie(a.trainno, a.y, a.m, a.d) < std::tie(b.trainno, b.y, b.m, b.d);
    }
  };
  // The highest seat handed out for each train and date. It is raised from TICKET.DAT before
  // every count, so a restart never hands out a stored seat again; in memory it keeps the seats
  // of this run that no file holds any more (a cancellation gives no seat back).
  std::map<SeatKey, std::int16_t> seatno_;
  // What the last count of each book (reserved, waiting) read of its file: its save checks only
  // what was added since, where the file is the one the count read.
  records::ReadUpTo seen_[2];
};

}  // namespace store
