#include "files/file_store.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "base/outside.hpp"
#include "files/append.hpp"
#include "files/files.hpp"
#include "files/folders.hpp"
#include "files/holder.hpp"
#include "files/replace.hpp"
#include "files/scan.hpp"
#include "files/scratch.hpp"
#include "layouts/fields.hpp"
#include "system/system.hpp"

namespace store {

TICKET t{};

namespace {

const char* file_of(Book book) {
  return book == Book::Reserved ? files::kTicketFile : files::kWaitingFile;
}

// A train record as TRAIN.DAT stores it, read as bytes: its layout is the catalogue's.
struct TrainRecord {
  char bytes[sizeof(TRAIN)];
};

Outcome outcome_of(const files::Status& status) {
  if (status.ok()) return {};
  return Outcome::failed(status.reason(), status.done);
}

// The seat rule: a train and date counts its seats on from the highest seat stored, but never
// above the last seat of the train, so that a damaged or older file with a seat of 32767 does not
// make the count wrap, and never below none. The shared store states the same rule in SQL, for
// the same tickets (railway_high, postgres/sql/functions.sql).
std::int16_t high_mark(std::int16_t highest_stored) {
  return std::clamp<std::int16_t>(highest_stored, 0, kSeats);
}

// Whether one of `count` stored tickets from `stored` holds the place of `ticket`: the same train,
// travel date and seat (or waiting number). The seat first, as the count reads: it rules out
// nearly every ticket.
bool holds_place(const unsigned char* stored, std::size_t count, const TICKET& ticket) {
  for (std::size_t i = 0; i < count; ++i, stored += sizeof(TICKET)) {
    std::int16_t seat = 0;
    std::memcpy(&seat, stored + offsetof(TICKET, seat_no), sizeof seat);
    if (seat != ticket.seat_no) continue;
    TICKET record;
    std::memcpy(&record, stored, sizeof record);
    if (record.dd == ticket.dd && record.mm == ticket.mm && record.yy == ticket.yy &&
        std::memcmp(record.tr_no, ticket.tr_no, sizeof ticket.tr_no) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

void FileStore::reset() {
  seatno_.clear();
  seen_[0] = seen_[1] = {};
  t = TICKET{};
}

Outcome FileStore::seed_trains(std::string_view seeded) {
  files::Status why;
  files::Kind kind = files::kind_of(files::kTrainFile, why);
  if (kind == files::Kind::Regular) why = files::check_readable(files::kTrainFile);
  if (kind != files::Kind::Missing) {
    if (!why.ok())
      return Outcome::failed(std::string(files::kTrainFile) +
                             " could not be read: " + why.reason());
    return {};  // whatever it holds, an empty file included, is the catalogue
  }
  if (Outcome checked = check({Write::Kind::Seed}); !checked.ok()) return checked;
  // A TRAIN.NEW of a first start that was cut off never held a whole catalogue.
  files::remove_leftovers(files::kTrainFile, {files::kTrainNew});
  files::Status made = files::install(files::kTrainFile, files::kTrainNew, std::string(seeded));
  if (!made.ok()) {
    return Outcome::failed(std::string(files::kTrainFile) + " could not be made: " + made.reason());
  }
  return {};
}

Outcome FileStore::each_train(const std::function<bool(const char* record)>& visit) {
  files::Scan<TrainRecord> file(files::kTrainFile);
  for (const TrainRecord* train = file.next(); train != nullptr; train = file.next()) {
    if (!visit(train->bytes)) return {};
  }
  return outcome_of(file.status());
}

Outcome FileStore::claim_seat(Claim& claim) {
  // The highest seat of the train on the date that TICKET.DAT holds, its high mark the count's
  // start.
  std::int16_t highest = 0;
  files::Status read;
  {
    files::Scan<TICKET> file(files::kTicketFile);
    for (std::span<const TICKET> block; highest < kSeats && !(block = file.next_block()).empty();) {
      for (const TICKET& ticket : block) {
        // The seat first: once it is no higher than what was found, the rest need not be read.
        if (ticket.seat_no > highest && ticket.dd == claim.d && ticket.mm == claim.m &&
            ticket.yy == claim.y && same_text(ticket.tr_no, claim.tr_no)) {
          highest = ticket.seat_no;
        }
      }
    }
    read = file.status();
    seen_[0] = file.read_up_to();
  }
  // Without the stored tickets the next free seat is unknown: two passengers would share one.
  if (!read.ok()) return outcome_of(read);
  std::int16_t& seat = seatno_[{claim.train, claim.y, claim.m, claim.d}];
  seat = std::max(seat, high_mark(highest));
  claim.number = ++seat;
  return {};
}

Outcome FileStore::claim_waiting(Claim& claim, std::int16_t handed_in) {
  std::int16_t highest = 0;
  files::Scan<TICKET> file(files::kWaitingFile);
  for (const TICKET* ticket = file.next(); ticket != nullptr; ticket = file.next()) {
    // A number below 1 cannot be a waiting number; such a record is ignored.
    if (ticket->seat_no > highest && ticket->dd == claim.d && ticket->mm == claim.m &&
        ticket->yy == claim.y && same_text(ticket->tr_no, claim.tr_no)) {
      highest = ticket->seat_no;
    }
  }
  // Without the whole list the next waiting number is unknown: two passengers would share one.
  if (file.failed()) return outcome_of(file.status());
  seen_[1] = file.read_up_to();
  std::int16_t last = highest >= 1 ? highest : handed_in;
  claim.number = last >= kLastWaitingNumber ? 0 : static_cast<std::int16_t>(last + 1);
  return {};
}

void FileStore::give_back(const Claim& claim) {
  if (claim.book != Book::Reserved) return;  // the next number comes from WLIST.DAT
  auto cell = seatno_.find({claim.train, claim.y, claim.m, claim.d});
  if (cell != seatno_.end() && cell->second == claim.number) --cell->second;
}

Outcome FileStore::save(const Claim& claim, const TICKET& ticket) {
  if (Outcome checked = check({Write::Kind::Save, &ticket}); !checked.ok()) return checked;
  const char* file = file_of(claim.book);
  // What an interrupted or half-failed cancellation of this user left beside the file goes.
  files::remove_leftovers(file, files::stems_of(file));
  // The buffer of every appended record.
  t = ticket;
  // What the count read is not read again: only what was added to the file since.
  bool duplicated = false;
  files::Status saved = files::append(
      file, &t, sizeof t,
      [](const unsigned char* stored, std::size_t count) { return holds_place(stored, count, t); },
      &duplicated, &seen_[claim.book == Book::Reserved ? 0 : 1]);
  if (duplicated) return {Outcome::Kind::Taken, ""};
  return outcome_of(saved.of(file));
}

Outcome FileStore::each_ticket(Book book, const std::function<void(const TICKET&)>& visit) {
  files::Scan<TICKET> file(file_of(book));
  for (const TICKET* ticket = file.next(); ticket != nullptr; ticket = file.next()) visit(*ticket);
  return outcome_of(file.status());
}

Outcome FileStore::find(const TicketKey& key, TICKET& ticket, bool& found) {
  found = false;
  files::Scan<TICKET> file(files::kTicketFile);
  // A block at a time: the test of each record is the whole of the work between two reads.
  for (std::span<const TICKET> block; !(block = file.next_block()).empty();) {
    if (std::size_t i = key.next_match(block, 0); i < block.size()) {
      found = true;
      ticket = block[i];
      return {};
    }
  }
  return outcome_of(file.status());
}

// The survivors go to TEMP.DAT in a first pass, each run of them straight from the block it was
// read in, and `confirm` is asked of each ticket that matches `key` on the way; only when every
// one was confirmed does a complete, flushed copy of TEMP.DAT replace TICKET.DAT, in one step.
// Until then TICKET.DAT is never touched, so no failure, kill or full disk can lose a ticket.
// Both files are checked and locked before TEMP.DAT is cut, so a refusal changes nothing.
Cancelled FileStore::cancel(const TicketKey& key,
                            const std::function<bool(const TICKET&)>& confirm) {
  Cancelled removal;
  if (Outcome checked = check({Write::Kind::Cancel}); !checked.ok()) {
    removal.outcome = checked;
    return removal;
  }
  // TEMP.DAT must never be a second name of a data file, which cutting it would empty.
  files::Replacement files(files::kTicketFile, files::kTempFile,
                           {files::kWaitingFile, files::kTrainFile}, files::kTicketNew,
                           files::kTicketOld, sizeof(TICKET));
  files::Status status = files.status();
  if (!status.ok()) {
    removal.outcome = outcome_of(status);
    return removal;
  }
  {
    files::Scan<TICKET> file(files.target());
    files::Rewrite& temp = files.via();
    for (std::span<const TICKET> block;
         temp.status().ok() && !(block = file.next_block()).empty();) {
      std::size_t kept = 0;
      for (std::size_t i = key.next_match(block, 0); i < block.size();
           i = key.next_match(block, i + 1)) {
        temp.write_through(block.data() + kept, (i - kept) * sizeof(TICKET));
        kept = i + 1;
        removal.found = true;
        if (!confirm(block[i])) removal.confirmed = false;
      }
      temp.write_through(block.data() + kept, (block.size() - kept) * sizeof(TICKET));
    }
    status = temp.finish().of(files::kTempFile);
    if (status.ok() && file.failed()) status = file.status().of(files::kTicketFile);
  }
  if (status.ok() && removal.found && removal.confirmed) status = files.commit();
  removal.outcome = outcome_of(status);
  return removal;
}

}  // namespace store

namespace store {

namespace {

// Every whole record of `size` bytes of `file`, read without a lock, to `visit`; the bytes of
// the file after its last whole record are left.
files::Status each_record(const char* file, std::size_t size,
                          const std::function<void(const char*)>& visit) {
  std::string carry;
  return files::read_bytes(
      file,
      [&](std::string_view piece) {
        carry.append(piece);
        std::size_t at = 0;
        for (; at + size <= carry.size(); at += size) visit(carry.data() + at);
        carry.erase(0, at);
        return true;
      },
      false);
}

// What a train and date holds of one book: its tickets, and the highest seat of them.
struct Counted {
  std::int64_t tickets = 0;
  std::int16_t highest = 0;
};
using Place = std::tuple<std::string, std::int16_t, std::int16_t, std::int16_t>;

files::Status count_book(const char* file, std::map<Place, Counted>& counts) {
  return each_record(file, sizeof(TICKET), [&](const char* bytes) {
    TICKET ticket;
    std::memcpy(&ticket, bytes, sizeof ticket);
    Counted& counted =
        counts[{std::string(text_of(ticket.tr_no)), ticket.dd, ticket.mm, ticket.yy}];
    ++counted.tickets;
    counted.highest = std::max(counted.highest, ticket.seat_no);
  });
}

}  // namespace

Outcome folder_status(std::string& out) {
  if (files::Status folder = files::open_folders(); !folder.ok()) {
    return Outcome::failed("this folder could not be opened: " + folder.reason());
  }
  std::vector<std::string> trains;
  files::Status read = each_record(files::kTrainFile, sizeof(TRAIN), [&](const char* train) {
    trains.emplace_back(text_of(train, sizeof(TRAIN::train_no)));
  });
  std::map<Place, Counted> reserved, waiting;
  if (read.ok()) read = count_book(files::kTicketFile, reserved);
  if (read.ok()) read = count_book(files::kWaitingFile, waiting);
  if (!read.ok()) return Outcome::failed("the files could not be read: " + read.reason());
  std::vector<TrainDay> rows;
  for (const std::string& train : trains) {
    for (const TravelDay& day : travel_days()) {
      const Counted sold = reserved[{train, day.d, day.m, day.y}];
      const std::int16_t highest = high_mark(sold.highest);
      rows.push_back({base::visible(train), day, sold.tickets, 0, kSeats - highest,
                      waiting[{train, day.d, day.m, day.y}].tickets});
    }
  }
  out = status_table(rows) + "counters connected\n";
  struct stat info {};
  files::Holder holder;
  if (sys::system().stat(files::working_folder(), info) == 0) {
    holder = files::holder_of(info, true);
  }
  if (holder.pid != 0 && holder.counter) {
    out += "process " + std::to_string(holder.pid) + " of user " + holder.user + "\n";
  } else {
    out += "none\n";
  }
  std::string moved;
  read = files::read_bytes(
      files::kMovedFile,
      [&](std::string_view piece) {
        moved.append(piece);
        return moved.size() < 4096;
      },
      false);
  if (!moved.empty()) out += base::visible(moved.substr(0, moved.find('\n'))) + "\n";
  return {};
}

}  // namespace store
