// The shared store's half of moving folders in and out (railway --import FOLDER... and railway
// --export FOLDER): the records of the folders' files into the tables, and the tables back into a
// folder's files, byte for byte, so that a folder imported and then exported holds the same
// TRAIN.DAT, TICKET.DAT and WLIST.DAT. The folders themselves are the files' (files/moving.cpp).

#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/outside.hpp"
#include "base/quit_flag.hpp"
#include "postgres/connection.hpp"
#include "postgres/schema.hpp"
#include "postgres/shared_store.hpp"
#include "postgres/sql.hpp"

namespace store {

using postgres::Answer;
using postgres::Param;
using postgres::Rows;
using schema::run;

namespace {

// An import or an export moves a whole store: it is bounded by an hour, not by an operation's
// seconds, and no statement of it times out on the server.
constexpr std::chrono::hours kTransferBound{1};
// The data sent to the server in pieces of about this many bytes.
constexpr std::size_t kPiece = std::size_t{1} << 20;
constexpr std::size_t kTicketSize = sizeof(TICKET);

// A file of a folder as the store keeps it: the name its rows go by in the store's functions and
// tails, and its statements.
struct Kept {
  RecordFile file;
  const char* name;
  const char* copy_in;
  const char* copy_out;
  const char* twice;
};
constexpr Kept kBooks[] = {
    {RecordFile::Reserved, schema::kReserved.name, "copy_in_reserved", "copy_out_reserved",
     "twice_reserved"},
    {RecordFile::Waiting, schema::kWaiting.name, "copy_in_waiting", "copy_out_waiting",
     "twice_waiting"},
};
constexpr Kept kTrains{RecordFile::Trains, "trains", "", "copy_out_trains", ""};

// Reads COPY's binary format of rows of one bytea field, and hands each value on.
class CopyReader {
 public:
  explicit CopyReader(const RecordSink::Put& out) : out_(out) {}
  void take(std::string_view piece) {
    data_.append(piece);
    std::size_t at = 0;
    if (!header_) {
      if (data_.size() < schema::kCopyHeader.size()) return;
      const std::size_t extension = number(15, 4);
      if (data_.size() < schema::kCopyHeader.size() + extension) return;
      at = schema::kCopyHeader.size() + extension;
      header_ = true;
    }
    while (!ended_ && data_.size() - at >= 2) {
      if (number(at, 2) == 0xFFFF) {
        ended_ = true;
        at += 2;
        break;
      }
      if (data_.size() - at < 6) break;
      const std::size_t length = number(at + 2, 4);
      if (data_.size() - at - 6 < length) break;
      out_(std::string_view(data_).substr(at + 6, length));
      ++rows_;
      at += 6 + length;
    }
    data_.erase(0, at);
  }
  // The whole copy was read: its end came, and nothing stands behind it.
  bool whole() const { return ended_ && data_.empty(); }
  std::int64_t rows() const { return rows_; }

 private:
  std::uint64_t number(std::size_t from, int bytes) const {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
      value = (value << 8) | static_cast<unsigned char>(data_[from + static_cast<std::size_t>(i)]);
    }
    return value;
  }

  const RecordSink::Put& out_;
  std::string data_;
  bool header_ = false;
  bool ended_ = false;
  std::int64_t rows_ = 0;
};

// One import: a transaction that fills an empty store with the records of the folders.
class Import {
 public:
  Import(postgres::Connection& db, RecordSource& from, std::string& report)
      : db_(db), from_(from), report_(report) {}

  Outcome copy_all();

 private:
  Outcome failed(const Answer& answer) {
    rollback();
    return SharedStore::failure(answer);
  }
  Outcome failed(Outcome outcome) {
    rollback();
    return outcome;
  }
  void rollback() {
    if (db_.is_open()) db_.run(sql::statement("rollback"), {}, deadline_);
  }
  Outcome begin();
  Outcome trains(std::size_t folder);
  Outcome book(std::size_t folder, const Kept& book);
  Outcome totals();

  postgres::Connection& db_;
  RecordSource& from_;
  std::string& report_;
  const postgres::Deadline deadline_ = postgres::Clock::now() + kTransferBound;
  std::int64_t seq_ = 0;
  std::string trains_;  // the bytes of the trains imported, to compare later folders' with
};

// The transaction begun, the store found empty and locked against counters until the commit.
Outcome Import::begin() {
  Answer answer = run(db_, "transfer_bounds", {}, deadline_);
  if (answer.ok()) answer = run(db_, "begin", {}, deadline_);
  if (answer.ok()) answer = run(db_, "import_lock", {}, deadline_);
  Rows held;
  if (answer.ok()) answer = run(db_, "import_empty", {}, deadline_, &held);
  if (!answer.ok()) return failed(answer);
  if (held.boolean(0, 0)) {
    return failed(Outcome::failed(
        "the store holds tickets already; --import fills only a store that holds none"));
  }
  answer = db_.script(sql::statement("import_forget_numbers"), deadline_);
  return answer.ok() ? Outcome{} : failed(answer);
}

Outcome Import::trains(std::size_t folder) {
  std::string bytes;
  Outcome read = from_.read(folder, RecordFile::Trains, [&](std::string_view piece) {
    bytes.append(piece);
    return true;
  });
  if (!read.ok()) return failed(read);
  if (!from_.exists(folder, RecordFile::Trains)) return {};
  if (folder > 0) {
    if (bytes != trains_) {
      report_ += from_.name(folder, RecordFile::Trains) +
                 " differs from the trains imported before it; its trains are not imported\n";
    }
    return {};
  }
  trains_ = bytes;
  Answer answer = db_.script(sql::statement("import_clear_trains"), deadline_);
  std::size_t at = 0;
  if (answer.ok()) answer = schema::add_trains(db_, bytes, deadline_, &at);
  if (answer.ok() && at < bytes.size()) {
    answer = run(db_, "put_tail",
                 {Param::text(kTrains.name), Param::bytes(std::string_view(bytes).substr(at))},
                 deadline_);
  }
  return answer.ok() ? Outcome{} : failed(answer);
}

Outcome Import::book(std::size_t folder, const Kept& book) {
  Answer answer = db_.copy_start(sql::statement(book.copy_in), deadline_);
  if (!answer.ok()) return failed(answer);
  std::string rows = schema::kCopyHeader;
  std::string carry;
  Outcome read = from_.read(folder, book.file, [&](std::string_view piece) {
    carry.append(piece);
    std::size_t at = 0;
    for (; at + kTicketSize <= carry.size(); at += kTicketSize) {
      TICKET ticket;
      std::memcpy(&ticket, carry.data() + at, sizeof ticket);
      schema::add_copy_row(rows, ticket, ++seq_);
    }
    carry.erase(0, at);
    if (rows.size() >= kPiece) {
      answer = db_.copy_put(rows, deadline_);
      rows.clear();
    }
    return answer.ok();
  });
  schema::add_copy_end(rows);
  if (answer.ok() && read.ok()) answer = db_.copy_put(rows, deadline_);
  if (answer.ok() && read.ok()) answer = db_.copy_end(deadline_);
  if (base::quit_requested()) return failed(Outcome::failed("the import was ended"));
  if (!read.ok()) return failed(read);
  if (!answer.ok()) return failed(answer);
  if (carry.empty()) return {};
  // What stood behind the last whole ticket: kept where nothing follows it, as a file keeps it.
  if (folder + 1 < from_.folders()) {
    report_ += from_.name(folder, book.file) + " ends in " + std::to_string(carry.size()) +
               " bytes that are no whole ticket; they are not imported\n";
    return {};
  }
  answer = run(db_, "put_tail", {Param::text(book.name), Param::bytes(carry)}, deadline_);
  return answer.ok() ? Outcome{} : failed(answer);
}

// The seats and numbers stored more than once, and the totals.
Outcome Import::totals() {
  Answer answer;
  for (const Kept& book : kBooks) {
    Rows twice;
    if (answer.ok()) answer = run(db_, book.twice, {}, deadline_, &twice);
    const bool reserved = book.file == RecordFile::Reserved;
    for (int i = 0; answer.ok() && i < twice.count(); ++i) {
      report_ += "train " + base::visible(twice.bytes(i, 0)) + ", " +
                 date_text({static_cast<std::int16_t>(twice.integer(i, 1)),
                            static_cast<std::int16_t>(twice.integer(i, 2)),
                            static_cast<std::int16_t>(twice.integer(i, 3))}) +
                 (reserved ? ", seat " : ", waiting number ") +
                 std::to_string(twice.integer(i, 4)) + ": " + std::to_string(twice.integer(i, 5)) +
                 " " + book.name + " tickets\n";
    }
  }
  Rows counted;
  if (answer.ok()) answer = run(db_, "totals", {}, deadline_, &counted);
  if (!answer.ok()) return failed(answer);
  const std::size_t count = from_.folders();
  report_ += "imported " + std::to_string(count) + (count == 1 ? " folder: " : " folders: ") +
             std::to_string(counted.integer(0, 0)) + " trains, " +
             std::to_string(counted.integer(0, 1)) + " reserved and " +
             std::to_string(counted.integer(0, 2)) + " waiting tickets\n";
  return {};
}

Outcome Import::copy_all() {
  if (Outcome begun = begin(); !begun.ok()) return begun;
  for (std::size_t i = 0; i < from_.folders(); ++i) {
    Outcome done = trains(i);
    for (int b = 0; b < 2 && done.ok(); ++b) done = book(i, kBooks[b]);
    if (!done.ok()) return done;
  }
  if (Outcome counted = totals(); !counted.ok()) return counted;
  if (base::quit_requested()) return failed(Outcome::failed("the import was ended"));
  Answer answer = run(db_, "commit", {}, deadline_);
  return answer.ok() ? Outcome{} : failed(answer);
}

}  // namespace

Outcome SharedStore::import_records(RecordSource& from, std::string& report) {
  if (Outcome checked = check({Write::Kind::Import}); !checked.ok()) return checked;
  Answer answer = connect(postgres::Clock::now() + kBound);
  if (!answer.ok()) return failure(answer);
  return Import(*db_, from, report).copy_all();
}

Outcome SharedStore::export_records(RecordSink& to, std::string& report) {
  if (Outcome checked = check({Write::Kind::Export}); !checked.ok()) return checked;
  const postgres::Deadline deadline = postgres::Clock::now() + kTransferBound;
  Answer answer = connect(deadline);
  if (answer.ok()) answer = run(*db_, "transfer_bounds", {}, deadline);
  // One snapshot for the three files.
  if (answer.ok()) answer = run(*db_, "begin_snapshot", {}, deadline);
  Outcome done = answer.ok() ? Outcome{} : failure(answer);
  std::int64_t counts[3] = {};
  const Kept* kept[] = {&kTrains, &kBooks[0], &kBooks[1]};
  for (int i = 0; i < 3 && done.ok(); ++i) {
    done = to.write(kept[i]->file, [&](const RecordSink::Put& put) {
      CopyReader copy(put);
      answer = db_->copy_out(
          sql::statement(kept[i]->copy_out), [&](std::string_view piece) { copy.take(piece); },
          deadline);
      Rows tail;
      if (answer.ok()) answer = run(*db_, "tail_of", {Param::text(kept[i]->name)}, deadline, &tail);
      if (!answer.ok()) return failure(answer);
      if (!copy.whole()) return Outcome::failed("the store's copy came broken");
      if (tail.count() == 1) put(tail.bytes(0, 0));
      counts[i] = copy.rows();
      // Ended meanwhile: the file is not put in place.
      return base::quit_requested() ? Outcome::failed("") : Outcome{};
    });
    if (base::quit_requested())
      done = Outcome::failed("the export was ended; nothing of it is left");
  }
  if (done.ok()) {
    answer = run(*db_, "commit", {}, deadline);
    if (!answer.ok()) done = failure(answer);
  } else if (db_->is_open()) {
    run(*db_, "rollback", {}, deadline);
  }
  if (done.ok()) {
    report = "exported " + std::to_string(counts[0]) + " trains, " + std::to_string(counts[1]) +
             " reserved and " + std::to_string(counts[2]) + " waiting tickets to " + to.name() +
             "\n";
  }
  return done;
}

std::string SharedStore::where() const { return db_->where(schema_); }

}  // namespace store
