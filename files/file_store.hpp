#pragma once

// The store of one counter: the data files of the folder it was started in (files/), TRAIN.DAT,
// TICKET.DAT, WLIST.DAT and the cancellation's TEMP.DAT.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "files/append.hpp"
#include "store/store.hpp"

namespace store {

// The buffer of every appended record: it holds the last ticket saved until the next save.
extern TICKET t;

// What --status shows of the files of this folder, taking no lock and making no file: each
// train on the travel dates, the counter running here, and what MOVED says.
Outcome folder_status(std::string& out);

// The folders an import reads (files/moving.cpp), as a write would find them: each one's lock
// held from the read to the mark, so that no counter of the files runs there meanwhile, and each
// file opened as a write would open it. Lets go of the folders when it goes.
class MovingFolders : public RecordSource {
 public:
  // `progress` is told now and then how far the reading is: bytes read of all the files hold.
  using Progress = std::function<void(std::uint64_t read, std::uint64_t total)>;
  explicit MovingFolders(Progress progress);
  ~MovingFolders() override;
  MovingFolders(const MovingFolders&) = delete;
  MovingFolders& operator=(const MovingFolders&) = delete;

  // Opens and locks each folder; refuses one moved already (it holds MOVED).
  Outcome open(const std::vector<std::string>& paths);
  // After the store took them: writes MOVED into each folder, the line `moved_to` says.
  Outcome mark(const std::string& line);

  std::size_t folders() const override;
  std::string name(std::size_t folder, RecordFile file) const override;
  bool exists(std::size_t folder, RecordFile file) const override;
  Outcome read(std::size_t folder, RecordFile file,
               const std::function<bool(std::string_view)>& take) override;

 private:
  struct Folder;
  std::vector<std::unique_ptr<Folder>> folders_;
  Progress progress_;
  std::uint64_t total_ = 0, read_ = 0;
};

// The line of MOVED: when (by this counter's clock), and into which store.
std::string moved_to(const std::string& where);

// The folder an export writes (files/moving.cpp): new (made here) or empty, and locked. What it
// wrote, and the folder when it made it, go again by undo(). Lets go of the folder when it goes.
class NewFolder : public RecordSink {
 public:
  explicit NewFolder(std::string path);
  ~NewFolder() override;
  NewFolder(const NewFolder&) = delete;
  NewFolder& operator=(const NewFolder&) = delete;

  Outcome open();
  // Removes what the export wrote, while the folder is still the one it opened.
  void undo();

  std::string name() const override;
  Outcome write(RecordFile file, const std::function<Outcome(const Put& put)>& fill) override;

 private:
  std::string path_;
  std::vector<const char*> files_;
  bool made_ = false;
  bool opened_ = false;
};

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
  files::ReadUpTo seen_[2];
};

}  // namespace store
