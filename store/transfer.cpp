#include "store/transfer.hpp"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "console/outside.hpp"
#include "postgres/connection.hpp"
#include "records/files.hpp"
#include "records/folders.hpp"
#include "records/io.hpp"
#include "records/lock.hpp"
#include "records/replace.hpp"
#include "records/scan.hpp"
#include "store/schema.hpp"

namespace store {

using postgres::Answer;
using postgres::Param;
using postgres::Rows;
using schema::text_of;

namespace {

// An import or an export moves a whole store: it is bounded by an hour, not by an operation's
// seconds, and no statement of it times out on the server.
constexpr std::chrono::hours kTransferBound{1};
// The data sent to the server in pieces of about this many bytes.
constexpr std::size_t kPiece = std::size_t{1} << 20;
constexpr std::size_t kTicketSize = sizeof(TICKET);

// A file of a folder as the store keeps it: the file, its table, the name its rows go by in the
// store's functions and tails, and its scratch stem.
struct BookFile {
  const char* file;
  const char* table;
  const char* name;
  const char* stem;
};
constexpr BookFile kBooks[] = {
    {records::kTicketFile, schema::kReserved.table, schema::kReserved.name, records::kTicketNew},
    {records::kWaitingFile, schema::kWaiting.table, schema::kWaiting.name, records::kWaitingNew},
};

// COPY's binary format: a signature, no flags and no header extension, then each row (its
// number of fields, and each field's length and bytes, in network order), then -1.
const std::string kCopyHeader("PGCOPY\n\xff\r\n\0\0\0\0\0\0\0\0\0", 19);

void put(std::string& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}
void put_bytes(std::string& out, std::string_view bytes) {
  put(out, bytes.size(), 4);
  out += bytes;
}
void put_int(std::string& out, std::int64_t value, int bytes) {
  put(out, static_cast<std::uint64_t>(bytes), 4);
  put(out, static_cast<std::uint64_t>(value), bytes);
}

// The columns of an imported ticket, and its row.
constexpr const char* kTicketColumns =
    "(tr_no, yy, mm, dd, seat_no, kms, name, sex, age, fair, from_place, to_place, record, "
    "import_seq)";
void ticket_row(std::string& out, std::string_view record, std::int64_t seq) {
  TICKET ticket;
  std::memcpy(&ticket, record.data(), sizeof ticket);
  put(out, 14, 2);
  put_bytes(out, text_of(ticket.tr_no));
  put_int(out, ticket.yy, 2);
  put_int(out, ticket.mm, 2);
  put_int(out, ticket.dd, 2);
  put_int(out, ticket.seat_no, 2);
  put_int(out, ticket.kms, 2);
  put_bytes(out, text_of(ticket.name));
  put_bytes(out, text_of(&ticket.sex, 1));
  put_int(out, ticket.age, 2);
  put_int(out, ticket.fair, 2);
  put_bytes(out, text_of(ticket.from));
  put_bytes(out, text_of(ticket.to));
  put_bytes(out, record);
  put_int(out, seq, 8);
}

// Reads COPY's binary format of rows of one bytea field, and writes each value to a file.
class CopyReader {
 public:
  explicit CopyReader(records::io::Writer& out) : out_(out) {}
  void take(std::string_view piece) {
    data_.append(piece);
    std::size_t at = 0;
    const auto number = [&](std::size_t from, int bytes) {
      std::uint64_t value = 0;
      for (int i = 0; i < bytes; ++i) {
        value =
            (value << 8) | static_cast<unsigned char>(data_[from + static_cast<std::size_t>(i)]);
      }
      return value;
    };
    if (!header_) {
      if (data_.size() < kCopyHeader.size()) return;
      const std::size_t extension = number(15, 4);
      if (data_.size() < kCopyHeader.size() + extension) return;
      at = kCopyHeader.size() + extension;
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
      out_.write(data_.data() + at + 6, length);
      at += 6 + length;
    }
    data_.erase(0, at);
  }
  // The whole copy was read: its end came, and nothing stands behind it.
  bool whole() const { return ended_ && data_.empty(); }

 private:
  records::io::Writer& out_;
  std::string data_;
  bool header_ = false;
  bool ended_ = false;
};

std::string named(const std::string& folder, const char* file) {
  return console::visible(folder) + "/" + file;
}

class Import {
 public:
  Import(SharedStore& shared, std::string& report)
      : shared_(shared), db_(shared.database()), report_(report) {}

  Outcome run(const std::vector<std::string>& folders);

 private:
  Outcome failed(const Answer& answer) {
    if (db_.is_open()) db_.run("ROLLBACK", {}, deadline_);
    return SharedStore::failure(answer);
  }
  Outcome failed(std::string reason) {
    if (db_.is_open()) db_.run("ROLLBACK", {}, deadline_);
    return Outcome::failed(std::move(reason));
  }
  Outcome trains(const std::string& folder, bool first);
  Outcome book(const std::string& folder, const BookFile& book, bool last);
  Outcome totals(std::size_t folders);

  SharedStore& shared_;
  postgres::Connection& db_;
  std::string& report_;
  const Deadline deadline_ = postgres::Clock::now() + kTransferBound;
  std::int64_t seq_ = 0;
  std::string trains_;  // the bytes of the trains imported, to compare later folders' with
};

Outcome Import::trains(const std::string& folder, bool first) {
  records::Status why;
  records::Kind kind = records::kind_of(records::kTrainFile, why);
  if (kind == records::Kind::Other) {
    return failed(named(folder, records::kTrainFile) + " could not be read: " + why.reason());
  }
  if (kind == records::Kind::Missing) return {};
  std::string bytes;
  records::Status read = records::read_bytes(records::kTrainFile, [&](std::string_view piece) {
    bytes.append(piece);
    return true;
  });
  if (!read.ok()) {
    return failed(named(folder, records::kTrainFile) + " could not be read: " + read.reason());
  }
  if (!first) {
    if (bytes != trains_) {
      report_ += named(folder, records::kTrainFile) +
                 " differs from the trains imported before it; its trains are not imported\n";
    }
    return {};
  }
  trains_ = bytes;
  Answer answer = db_.run("DELETE FROM railway_trains", {}, deadline_);
  if (answer.ok())
    answer = db_.run("DELETE FROM railway_tails WHERE book = 'trains'", {}, deadline_);
  std::size_t at = 0;
  for (; answer.ok() && at + kTrainRecordSize <= bytes.size(); at += kTrainRecordSize) {
    const char* record = bytes.data() + at;
    answer = db_.run(
        "INSERT INTO railway_trains (train_no, train_name, record) "
        "VALUES ($1::bytea, $2::bytea, $3::bytea)",
        {Param::bytes(text_of(record, kTrainNumberSize)),
         Param::bytes(text_of(record + kTrainNumberSize, kTrainRecordSize - kTrainNumberSize)),
         Param::bytes({record, kTrainRecordSize})},
        deadline_);
  }
  if (answer.ok() && at < bytes.size()) {
    answer = db_.run("INSERT INTO railway_tails (book, bytes) VALUES ('trains', $1::bytea)",
                     {Param::bytes(std::string_view(bytes).substr(at))}, deadline_);
  }
  return answer.ok() ? Outcome{} : failed(answer);
}

Outcome Import::book(const std::string& folder, const BookFile& book, bool last) {
  Answer answer = db_.copy_start(
      std::string("COPY ") + book.table + " " + kTicketColumns + " FROM STDIN (FORMAT binary)",
      deadline_);
  if (!answer.ok()) return failed(answer);
  std::string rows = kCopyHeader;
  std::string carry;
  records::Status read = records::read_bytes(book.file, [&](std::string_view piece) {
    carry.append(piece);
    std::size_t at = 0;
    for (; at + kTicketSize <= carry.size(); at += kTicketSize) {
      ticket_row(rows, std::string_view(carry).substr(at, kTicketSize), ++seq_);
    }
    carry.erase(0, at);
    if (rows.size() >= kPiece) {
      answer = db_.copy_put(rows, deadline_);
      rows.clear();
    }
    return answer.ok();
  });
  put(rows, 0xFFFF, 2);
  if (answer.ok()) answer = db_.copy_put(rows, deadline_);
  if (answer.ok()) answer = db_.copy_end(deadline_);
  if (!read.ok()) return failed(named(folder, book.file) + " could not be read: " + read.reason());
  if (!answer.ok()) return failed(answer);
  if (carry.empty()) return {};
  // What stood behind the last whole ticket: kept where nothing follows it, as a file keeps it.
  if (!last) {
    report_ += named(folder, book.file) + " ends in " + std::to_string(carry.size()) +
               " bytes that are no whole ticket; they are not imported\n";
    return {};
  }
  answer = db_.run(
      "INSERT INTO railway_tails (book, bytes) VALUES ($1, $2::bytea) "
      "ON CONFLICT (book) DO UPDATE SET bytes = excluded.bytes",
      {Param::text(book.name), Param::bytes(carry)}, deadline_);
  return answer.ok() ? Outcome{} : failed(answer);
}

// The seat counts from the seats stored, the seats and numbers stored more than once, and the
// totals.
Outcome Import::totals(std::size_t folders) {
  Answer answer = db_.run(
      "INSERT INTO railway_seats (tr_no, yy, mm, dd, high) "
      "SELECT tr_no, yy, mm, dd, least(max(seat_no), $1::smallint) FROM railway_reserved "
      "GROUP BY tr_no, yy, mm, dd HAVING max(seat_no) >= 1 "
      "ON CONFLICT (tr_no, yy, mm, dd) DO UPDATE "
      "SET high = greatest(railway_seats.high, excluded.high)",
      {Param::number(kSeats)}, deadline_);
  for (const BookFile& book : kBooks) {
    Rows twice;
    if (answer.ok()) {
      answer =
          db_.run(std::string("SELECT tr_no, dd, mm, yy, seat_no, count(*) FROM ") + book.table +
                      " GROUP BY tr_no, yy, mm, dd, seat_no HAVING count(*) > 1 "
                      "ORDER BY min(id)",
                  {}, deadline_, &twice);
    }
    const bool reserved = std::string_view(book.name) == "reserved";
    for (int i = 0; answer.ok() && i < twice.count(); ++i) {
      report_ += "train " + console::visible(twice.bytes(i, 0)) + ", " +
                 std::to_string(twice.integer(i, 1)) + "/" + std::to_string(twice.integer(i, 2)) +
                 "/" + std::to_string(twice.integer(i, 3)) +
                 (reserved ? ", seat " : ", waiting number ") +
                 std::to_string(twice.integer(i, 4)) + ": " + std::to_string(twice.integer(i, 5)) +
                 " " + book.name + " tickets\n";
    }
  }
  Rows counted;
  if (answer.ok()) {
    answer = db_.run(
        "SELECT (SELECT count(*) FROM railway_trains), (SELECT count(*) FROM railway_reserved), "
        "(SELECT count(*) FROM railway_waiting)",
        {}, deadline_, &counted);
  }
  if (!answer.ok()) return failed(answer);
  report_ += "imported " + std::to_string(folders) + (folders == 1 ? " folder: " : " folders: ") +
             std::to_string(counted.integer(0, 0)) + " trains, " +
             std::to_string(counted.integer(0, 1)) + " reserved and " +
             std::to_string(counted.integer(0, 2)) + " waiting tickets\n";
  return {};
}

Outcome Import::run(const std::vector<std::string>& folders) {
  Answer answer = shared_.connect(deadline_);
  if (answer.ok()) {
    answer = db_.run("SELECT set_config('statement_timeout', '0', false)", {}, deadline_);
  }
  if (answer.ok()) answer = db_.run("BEGIN", {}, deadline_);
  // No counter saves a ticket while the store is filled; the emptiness is looked at after that.
  if (answer.ok()) {
    answer = db_.run(
        "LOCK TABLE railway_reserved, railway_waiting, railway_trains, railway_tails, "
        "railway_seats IN SHARE ROW EXCLUSIVE MODE",
        {}, deadline_);
  }
  Rows held;
  if (answer.ok()) {
    answer = db_.run(
        "SELECT EXISTS (SELECT 1 FROM railway_reserved) OR EXISTS (SELECT 1 FROM railway_waiting)",
        {}, deadline_, &held);
  }
  if (!answer.ok()) return failed(answer);
  if (held.boolean(0, 0)) {
    return failed(
        std::string("the store holds tickets already; --import fills only a store "
                    "that holds none"));
  }
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const std::string& folder = folders[i];
    const bool last = i + 1 == folders.size();
    if (records::Status opened = records::open_folders(folder.c_str()); !opened.ok()) {
      return failed(console::visible(folder) +
                    ": this folder could not be opened: " + opened.reason());
    }
    // As a counter of the files locks it, so that none runs there while it is read.
    if (records::Status locked = records::lock_folders(); !locked.ok()) {
      records::leave_folders();
      return failed(console::visible(folder) + ": " + locked.reason());
    }
    Outcome done = trains(folder, i == 0);
    for (const BookFile& each : kBooks) {
      if (done.ok()) done = book(folder, each, last);
    }
    records::leave_folders();
    if (!done.ok()) return done;
  }
  if (Outcome counted = totals(folders.size()); !counted.ok()) return counted;
  answer = db_.run("COMMIT", {}, deadline_);
  return answer.ok() ? Outcome{} : failed(answer);
}

}  // namespace

Outcome import_folders(SharedStore& shared, const std::vector<std::string>& folders,
                       std::string& report) {
  return Import(shared, report).run(folders);
}

Outcome export_folder(SharedStore& shared, const std::string& folder) {
  const Deadline deadline = postgres::Clock::now() + kTransferBound;
  postgres::Connection& db = shared.database();
  auto failed = [&](Outcome outcome) {
    if (db.is_open()) db.run("ROLLBACK", {}, deadline);
    records::leave_folders();
    return outcome;
  };
  if (records::Status opened = records::open_folders(folder.c_str()); !opened.ok()) {
    return Outcome::failed(console::visible(folder) +
                           ": this folder could not be opened: " + opened.reason());
  }
  if (records::Status locked = records::lock_folders(); !locked.ok()) {
    return failed(Outcome::failed(console::visible(folder) + ": " + locked.reason()));
  }
  Answer answer = shared.connect(deadline);
  if (answer.ok()) {
    answer = db.run("SELECT set_config('statement_timeout', '0', false)", {}, deadline);
  }
  // One snapshot for the three files.
  if (answer.ok()) answer = db.run("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", {}, deadline);
  if (!answer.ok()) return failed(SharedStore::failure(answer));
  const BookFile files[] = {
      {records::kTrainFile, "railway_trains", "trains", records::kTrainNew},
      kBooks[0],
      kBooks[1],
  };
  for (const BookFile& file : files) {
    // A book the store holds nothing of is written only over a file that stands there: a folder
    // whose counter never saved one has no such file.
    Rows held;
    answer = db.run(std::string("SELECT EXISTS (SELECT 1 FROM ") + file.table +
                        ") OR EXISTS (SELECT 1 FROM railway_tails WHERE book = $1)",
                    {Param::text(file.name)}, deadline, &held);
    if (!answer.ok()) return failed(SharedStore::failure(answer));
    records::Status looked;
    if (!held.boolean(0, 0) && file.table != std::string_view("railway_trains") &&
        records::kind_of(file.file, looked) == records::Kind::Missing) {
      continue;
    }
    records::Status written =
        records::replace_whole(file.file, file.stem, [&](records::io::Writer& out) {
          CopyReader copy(out);
          answer = db.copy_out(
              std::string("COPY (SELECT record FROM ") + file.table +
                  " ORDER BY id) TO STDOUT (FORMAT binary)",
              [&](std::string_view piece) { copy.take(piece); }, deadline);
          Rows tail;
          if (answer.ok()) {
            answer = db.run("SELECT bytes FROM railway_tails WHERE book = $1",
                            {Param::text(file.name)}, deadline, &tail);
          }
          if (!answer.ok()) return records::Status::failure(SharedStore::failure(answer).reason);
          if (!copy.whole()) return records::Status::failure("the store's copy came broken");
          if (tail.count() == 1) out.write(tail.bytes(0, 0).data(), tail.bytes(0, 0).size());
          return records::Status{};
        });
    if (!written.ok()) {
      return failed(
          Outcome::failed(named(folder, file.file) + " could not be written: " + written.reason()));
    }
  }
  answer = db.run("COMMIT", {}, deadline);
  records::leave_folders();
  return answer.ok() ? Outcome{} : SharedStore::failure(answer);
}

}  // namespace store
