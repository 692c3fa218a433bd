#pragma once

// Where the trains and the tickets live, behind one interface: the files of the counter's folder
// (files/file_store.hpp), or a database that several counters share (postgres/shared_store.hpp).
// The screens reach their data only through here, so none of them knows which store it has.
//
// Every write of either store passes check() first: a new rule for every write goes there.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "layouts/ticket.hpp"
#include "layouts/train.hpp"

namespace store {

// The two books of tickets.
enum class Book {
  Reserved,  // TICKET.DAT
  Waiting,   // WLIST.DAT
};

// What an operation of a store came to.
struct Outcome {
  enum class Kind {
    Ok,
    Failed,       // nothing was changed; `reason` says why
    Taken,        // the save found its seat or waiting number stored meanwhile: nothing saved
    Given,        // the save found its seat or waiting number held by another counter
    Unconfirmed,  // a save whose answer was lost, and the store could not tell within its bound
    Gone,         // a ticket to be cancelled was cancelled meanwhile at another counter
    Refused,      // the check of the write refused it: `reason` is the whole message
  };
  Kind kind = Kind::Ok;
  std::string reason;
  // Failed, but the change was made and stays: a later step failed, as `reason` says.
  bool made_all_the_same = false;

  bool ok() const { return kind == Kind::Ok; }
  static Outcome failed(std::string reason, bool made_all_the_same = false) {
    return {Kind::Failed, std::move(reason), made_all_the_same};
  }
};

// A seat or a waiting number handed out to one reservation or registration, until it is saved
// or given back.
struct Claim {
  Book book = Book::Reserved;
  std::string tr_no;       // the train number as typed
  std::int16_t train = 0;  // the train's place in the table of trains, from 1
  std::int16_t d = 0, m = 0, y = 0;
  std::int16_t number = 0;  // the seat (51: none left) or the waiting number
};

// What a write is about to do, for the check every write passes first.
struct Write {
  enum class Kind { Seed, Save, Cancel, Import, Export };
  Kind kind;
  const TICKET* ticket = nullptr;  // the ticket a save is about to store
};

// How a cancellation ended.
struct Cancelled {
  Outcome outcome;
  bool found = false;     // a ticket matched
  bool confirmed = true;  // every ticket that matched was confirmed
};

// The three files a folder keeps its records in, as an import reads them and an export writes
// them.
enum class RecordFile { Trains, Reserved, Waiting };

// The folders an import reads, each file byte for byte.
class RecordSource {
 public:
  virtual ~RecordSource() = default;
  virtual std::size_t folders() const = 0;
  // The file as the report names it: "FOLDER/TICKET.DAT", made visible.
  virtual std::string name(std::size_t folder, RecordFile file) const = 0;
  virtual bool exists(std::size_t folder, RecordFile file) const = 0;
  // Hands the bytes of one file to `take`, piece by piece, until it answers false; a file that
  // is not there holds none. Failed with the whole message when the file cannot be read.
  virtual Outcome read(std::size_t folder, RecordFile file,
                       const std::function<bool(std::string_view)>& take) = 0;
};

// The folder an export writes.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  // The folder, made visible.
  virtual std::string name() const = 0;
  using Put = std::function<void(std::string_view bytes)>;
  // Writes one whole file: `fill` hands its bytes to `put`. When `fill` or the write fails,
  // nothing of the file is left, and the message names the file.
  virtual Outcome write(RecordFile file, const std::function<Outcome(const Put& put)>& fill) = 0;
};

inline constexpr std::int16_t kSeats = 50;
inline constexpr std::int16_t kLastWaitingNumber = 32767;

class Store {
 public:
  virtual ~Store() = default;

  // The one door of every write: both stores pass it first in every save, cancellation and
  // seeding, before they remove, cut or write anything, so that a check made here refuses a
  // write with every file and table as it was. Today it refuses a ticket whose travel date has
  // passed. A store may add to it, and pass the base's too.
  virtual Outcome check(const Write& write) const;

  // The catalogue at the start: `seeded` (whole train records) becomes the trains when the store
  // has none yet; a catalogue that exists is kept, whatever it holds.
  virtual Outcome seed_trains(std::string_view seeded) = 0;
  // Each train record, in order, until `visit` answers false.
  virtual Outcome each_train(const std::function<bool(const char* record)>& visit) = 0;

  // The next seat of a reservation: the claim's number is set to it, or to kSeats + 1 when the
  // train has no seat left for the date (nothing is then held).
  virtual Outcome claim_seat(Claim& claim) = 0;
  // The next waiting number of a registration, from `handed_in` when no waiting ticket of the
  // train and date is stored. A number that would pass kLastWaitingNumber is not handed out:
  // the claim's number is then 0.
  virtual Outcome claim_waiting(Claim& claim, std::int16_t handed_in) = 0;
  // A claim not saved: its seat or number goes back to be handed out again.
  virtual void give_back(const Claim& claim) = 0;
  // Stores `ticket`, which holds the claim's seat or number. Taken when a stored ticket holds
  // them already: nothing is stored, and the claim is spent.
  virtual Outcome save(const Claim& claim, const TICKET& ticket) = 0;

  // Each ticket of `book` in the order saved.
  virtual Outcome each_ticket(Book book, const std::function<void(const TICKET&)>& visit) = 0;
  // The first reserved ticket, in the order saved, that `key` matches; `found` tells whether
  // one did.
  virtual Outcome find(const TicketKey& key, TICKET& ticket, bool& found) = 0;
  // Shows each reserved ticket that `key` matches to `confirm`, in the order saved; when each
  // was confirmed, removes exactly those, in one step.
  virtual Cancelled cancel(const TicketKey& key,
                           const std::function<bool(const TICKET&)>& confirm) = 0;

  // Fills a store that holds no tickets with the records of `from`, byte for byte, in one step:
  // `report` gets the seats and numbers stored more than once, what was not taken, and the
  // totals. Only a shared store takes folders in; the files of a folder are a folder already.
  virtual Outcome import_records(RecordSource& from, std::string& report);
  // Writes a copy of every record to `to`, as one snapshot: `report` gets the line of totals.
  virtual Outcome export_records(RecordSink& to, std::string& report);

  // Back to the state of a fresh start of the counter.
  virtual void reset() = 0;
};

// ---- what railway --status shows ----

// A travel date.
struct TravelDay {
  std::int16_t d = 0, m = 0, y = 0;
};
// Today and the next three days, by this counter's clock: the dates a reservation may choose.
std::vector<TravelDay> travel_days();
// "5/3/2024".
std::string date_text(const TravelDay& day);
// "07".
std::string two_digits(int value);

// One train on one travel date: the seats sold, held, and still to be handed out, and the
// waiting tickets.
struct TrainDay {
  std::string train;  // made visible
  TravelDay day;
  std::int64_t sold = 0, held = 0, free = 0, waiting = 0;
};
// The table of --status, its heading first, its columns padded with blanks:
//
//   train  date        sold  held  free  waiting
//   2021   5/3/2024       3     1    46        0
std::string status_table(const std::vector<TrainDay>& rows);

// The store the screens use now.
Store& used();
// Makes `store` the one the screens use for as long as the object lives.
class UsingStore {
 public:
  explicit UsingStore(Store& store);
  ~UsingStore();
  UsingStore(const UsingStore&) = delete;
  UsingStore& operator=(const UsingStore&) = delete;

 private:
  Store* previous_;
};

}  // namespace store
