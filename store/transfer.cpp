// Moving the files of counters' folders into a shared store, and a copy of the store back into
// a new folder: railway --import FOLDER... and railway --export FOLDER. Both are byte for byte:
// a folder imported and then exported holds the same TRAIN.DAT, TICKET.DAT and WLIST.DAT.

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>

#include "console/outside.hpp"
#include "console/quit_flag.hpp"
#include "postgres/connection.hpp"
#include "records/files.hpp"
#include "records/folders.hpp"
#include "records/io.hpp"
#include "records/lock.hpp"
#include "records/replace.hpp"
#include "records/scan.hpp"
#include "records/system.hpp"
#include "records/target.hpp"
#include "store/schema.hpp"
#include "store/shared_store.hpp"
#include "store/sql.hpp"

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

// A book of tickets as a folder and the store keep it: its file, the name its rows go by in the
// store's functions and tails, its scratch stem, and its statements.
struct BookFile {
  const char* file;
  const char* name;
  const char* stem;
  const char* copy_in;
  const char* copy_out;
  const char* twice;
};
constexpr BookFile kBooks[] = {
    {records::kTicketFile, schema::kReserved.name, records::kTicketNew, "copy_in_reserved",
     "copy_out_reserved", "twice_reserved"},
    {records::kWaitingFile, schema::kWaiting.name, records::kWaitingNew, "copy_in_waiting",
     "copy_out_waiting", "twice_waiting"},
};
constexpr BookFile kTrains{records::kTrainFile, "trains", records::kTrainNew, "",
                           "copy_out_trains",   ""};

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

// The row of an imported ticket, in the columns of copy_in_reserved and copy_in_waiting.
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
      ++rows_;
      at += 6 + length;
    }
    data_.erase(0, at);
  }
  // The whole copy was read: its end came, and nothing stands behind it.
  bool whole() const { return ended_ && data_.empty(); }
  std::int64_t rows() const { return rows_; }

 private:
  records::io::Writer& out_;
  std::string data_;
  bool header_ = false;
  bool ended_ = false;
  std::int64_t rows_ = 0;
};

std::string named(const std::string& folder, const char* file) {
  return console::visible(folder) + "/" + file;
}

Answer run(postgres::Connection& db, std::string_view name, const std::vector<Param>& params,
           Deadline deadline, Rows* rows = nullptr) {
  return db.run(sql::statement(name), params, deadline, rows);
}

// A folder to import, read as a write would find it: its lock held from the read to the mark,
// and each of its data files open.
struct Folder {
  std::string path;
  records::Target trains, books[2];
};

// The line of MOVED: when, and into which store.
std::string moved_line(const std::string& where) {
  std::tm now{};
  std::string when = "?";
  if (records::system().local_time(now) == 0) {
    when = std::to_string(now.tm_year + 1900) + "-" + two_digits(now.tm_mon + 1) + "-" +
           two_digits(now.tm_mday) + " " + two_digits(now.tm_hour) + ":" + two_digits(now.tm_min) +
           ":" + two_digits(now.tm_sec);
  }
  return "The tickets of this folder moved on " + when + " to the shared store " + where + "\n";
}

}  // namespace

// ---- import ----

namespace {

class Import {
 public:
  Import(postgres::Connection& db, std::string& report, const SharedStore::Progress& progress)
      : db_(db), report_(report), progress_(progress) {}

  Outcome open(const std::vector<std::string>& paths);
  Outcome copy_all();
  // Marks each folder moved, under its lock, after the commit.
  Outcome mark(const std::string& where);

 private:
  Outcome failed(const Answer& answer) {
    if (db_.is_open()) db_.run(sql::statement("rollback"), {}, deadline_);
    return SharedStore::failure(answer);
  }
  Outcome failed(std::string reason) {
    if (db_.is_open()) db_.run(sql::statement("rollback"), {}, deadline_);
    return Outcome::failed(std::move(reason));
  }
  Outcome trains(Folder& folder, bool first);
  Outcome book(Folder& folder, const BookFile& book, records::Target& file, bool last);
  Outcome totals();
  void read(std::uint64_t bytes);

  postgres::Connection& db_;
  std::string& report_;
  const SharedStore::Progress& progress_;
  const Deadline deadline_ = postgres::Clock::now() + kTransferBound;
  std::vector<std::unique_ptr<Folder>> folders_;
  std::int64_t seq_ = 0;
  std::string trains_;  // the bytes of the trains imported, to compare later folders' with
  std::uint64_t total_ = 0, read_ = 0;
};

void Import::read(std::uint64_t bytes) {
  read_ += bytes;
  if (progress_) progress_(read_ / kTicketSize, total_ / kTicketSize);
}

Outcome Import::open(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    auto folder = std::make_unique<Folder>();
    folder->path = path;
    if (records::Status opened = records::open_folders(path.c_str()); !opened.ok()) {
      return Outcome::failed(console::visible(path) +
                             ": this folder could not be opened: " + opened.reason());
    }
    records::Status looked;
    if (records::kind_of(records::kMovedFile, looked) != records::Kind::Missing) {
      return Outcome::failed(console::visible(path) +
                             " was moved to a shared store already (see MOVED)");
    }
    // As a counter of the files locks it, so that none runs there until it is marked.
    if (records::Status locked = records::lock_folders(); !locked.ok()) {
      return Outcome::failed(console::visible(path) + ": " + locked.reason());
    }
    // Read as a write would find each file: no link another user could have put there.
    records::Status status =
        folder->trains.open(records::kTrainFile, records::Purpose::Read).of(records::kTrainFile);
    for (int i = 0; i < 2 && status.ok(); ++i) {
      status = folder->books[i].open(kBooks[i].file, records::Purpose::Read).of(kBooks[i].file);
    }
    if (!status.ok()) {
      return Outcome::failed(console::visible(path) + ": " + status.reason() +
                             "; nothing was imported");
    }
    for (const records::Target* file : {&folder->trains, &folder->books[0], &folder->books[1]}) {
      if (file->exists()) total_ += static_cast<std::uint64_t>(file->info().st_size);
    }
    folders_.push_back(std::move(folder));
  }
  return {};
}

Outcome Import::trains(Folder& folder, bool first) {
  std::string bytes;
  records::Status read = records::read_bytes(folder.trains, [&](std::string_view piece) {
    bytes.append(piece);
    return true;
  });
  if (!read.ok()) {
    return failed(named(folder.path, records::kTrainFile) + " could not be read: " + read.reason());
  }
  this->read(bytes.size());
  if (!folder.trains.exists()) return {};
  if (!first) {
    if (bytes != trains_) {
      report_ += named(folder.path, records::kTrainFile) +
                 " differs from the trains imported before it; its trains are not imported\n";
    }
    return {};
  }
  trains_ = bytes;
  Answer answer = db_.script(sql::statement("import_clear_trains"), deadline_);
  std::size_t at = 0;
  for (; answer.ok() && at + kTrainRecordSize <= bytes.size(); at += kTrainRecordSize) {
    const char* record = bytes.data() + at;
    answer = store::run(
        db_, "add_train",
        {Param::bytes(text_of(record, kTrainNumberSize)),
         Param::bytes(text_of(record + kTrainNumberSize, kTrainRecordSize - kTrainNumberSize)),
         Param::bytes({record, kTrainRecordSize})},
        deadline_);
  }
  if (answer.ok() && at < bytes.size()) {
    answer = store::run(
        db_, "put_tail",
        {Param::text(kTrains.name), Param::bytes(std::string_view(bytes).substr(at))}, deadline_);
  }
  return answer.ok() ? Outcome{} : failed(answer);
}

Outcome Import::book(Folder& folder, const BookFile& book, records::Target& file, bool last) {
  Answer answer = db_.copy_start(sql::statement(book.copy_in), deadline_);
  if (!answer.ok()) return failed(answer);
  std::string rows = kCopyHeader;
  std::string carry;
  records::Status read = records::read_bytes(file, [&](std::string_view piece) {
    carry.append(piece);
    std::size_t at = 0;
    for (; at + kTicketSize <= carry.size(); at += kTicketSize) {
      ticket_row(rows, std::string_view(carry).substr(at, kTicketSize), ++seq_);
    }
    carry.erase(0, at);
    this->read(piece.size());
    if (rows.size() >= kPiece) {
      answer = db_.copy_put(rows, deadline_);
      rows.clear();
    }
    return answer.ok();
  });
  put(rows, 0xFFFF, 2);
  if (answer.ok() && read.ok()) answer = db_.copy_put(rows, deadline_);
  if (answer.ok() && read.ok()) answer = db_.copy_end(deadline_);
  if (read.error == EINTR || console::quit_requested()) return failed("the import was ended");
  if (!read.ok()) {
    return failed(named(folder.path, book.file) + " could not be read: " + read.reason());
  }
  if (!answer.ok()) return failed(answer);
  if (carry.empty()) return {};
  // What stood behind the last whole ticket: kept where nothing follows it, as a file keeps it.
  if (!last) {
    report_ += named(folder.path, book.file) + " ends in " + std::to_string(carry.size()) +
               " bytes that are no whole ticket; they are not imported\n";
    return {};
  }
  answer = store::run(db_, "put_tail", {Param::text(book.name), Param::bytes(carry)}, deadline_);
  return answer.ok() ? Outcome{} : failed(answer);
}

// The seats and numbers stored more than once, and the totals.
Outcome Import::totals() {
  Answer answer;
  for (const BookFile& book : kBooks) {
    Rows twice;
    if (answer.ok()) answer = store::run(db_, book.twice, {}, deadline_, &twice);
    const bool reserved = std::string_view(book.name) == schema::kReserved.name;
    for (int i = 0; answer.ok() && i < twice.count(); ++i) {
      report_ += "train " + console::visible(twice.bytes(i, 0)) + ", " +
                 date_text({static_cast<std::int16_t>(twice.integer(i, 1)),
                            static_cast<std::int16_t>(twice.integer(i, 2)),
                            static_cast<std::int16_t>(twice.integer(i, 3))}) +
                 (reserved ? ", seat " : ", waiting number ") +
                 std::to_string(twice.integer(i, 4)) + ": " + std::to_string(twice.integer(i, 5)) +
                 " " + book.name + " tickets\n";
    }
  }
  Rows counted;
  if (answer.ok()) answer = store::run(db_, "totals", {}, deadline_, &counted);
  if (!answer.ok()) return failed(answer);
  const std::size_t count = folders_.size();
  report_ += "imported " + std::to_string(count) + (count == 1 ? " folder: " : " folders: ") +
             std::to_string(counted.integer(0, 0)) + " trains, " +
             std::to_string(counted.integer(0, 1)) + " reserved and " +
             std::to_string(counted.integer(0, 2)) + " waiting tickets\n";
  return {};
}

Outcome Import::copy_all() {
  Answer answer = store::run(db_, "transfer_bounds", {}, deadline_);
  if (answer.ok()) answer = store::run(db_, "begin", {}, deadline_);
  if (answer.ok()) answer = store::run(db_, "import_lock", {}, deadline_);
  Rows held;
  if (answer.ok()) answer = store::run(db_, "import_empty", {}, deadline_, &held);
  if (!answer.ok()) return failed(answer);
  if (held.boolean(0, 0)) {
    return failed(
        std::string("the store holds tickets already; --import fills only a store "
                    "that holds none"));
  }
  answer = db_.script(sql::statement("import_forget_numbers"), deadline_);
  if (!answer.ok()) return failed(answer);
  for (std::size_t i = 0; i < folders_.size(); ++i) {
    Folder& folder = *folders_[i];
    const bool last = i + 1 == folders_.size();
    Outcome done = trains(folder, i == 0);
    for (int b = 0; b < 2 && done.ok(); ++b) done = book(folder, kBooks[b], folder.books[b], last);
    if (!done.ok()) return done;
  }
  if (Outcome counted = totals(); !counted.ok()) return counted;
  if (console::quit_requested()) return failed("the import was ended");
  answer = store::run(db_, "commit", {}, deadline_);
  return answer.ok() ? Outcome{} : failed(answer);
}

Outcome Import::mark(const std::string& where) {
  const std::string line = moved_line(where);
  for (const auto& folder : folders_) {
    // The folder's lock is held still: its descriptor is opened again only to name the file.
    records::Status marked = records::open_folders(folder->path.c_str());
    if (marked.ok()) marked = records::install(records::kMovedFile, records::kMovedNew, line);
    if (!marked.ok()) {
      return Outcome::failed("imported, but " + console::visible(folder->path) +
                             " could not be marked as moved: " + marked.reason() +
                             "; start no counter of the files there");
    }
  }
  return {};
}

}  // namespace

Outcome SharedStore::import_folders(const std::vector<std::string>& folders, std::string& report,
                                    const Progress& progress) {
  Import import(*db_, report, progress);
  Outcome done = import.open(folders);
  if (done.ok()) {
    Answer answer = connect(postgres::Clock::now() + kBound);
    done = answer.ok() ? import.copy_all() : failure(answer);
  }
  if (done.ok()) done = import.mark(db_->where(schema_));
  records::leave_folders();
  return done;
}

// ---- export ----

namespace {

// The export's own files and folder, to be removed again when it does not end well.
class Written {
 public:
  explicit Written(std::string folder) : folder_(std::move(folder)) {}

  void made_folder() { made_ = true; }
  void wrote(const char* file) { files_.push_back(file); }
  // Removes what the export wrote, while the folder is still the one it opened.
  void undo() {
    if (opened_) {
      for (const char* file : files_) records::system().unlink(records::working_folder(), file);
    }
    if (made_) records::system().remove_folder(AT_FDCWD, folder_.c_str());
  }
  void opened() { opened_ = true; }

 private:
  std::string folder_;
  std::vector<const char*> files_;
  bool made_ = false;
  bool opened_ = false;
};

// A folder an export may write: new (made here) or empty.
Outcome open_empty(const std::string& folder, Written& written) {
  if (records::system().make_folder(AT_FDCWD, folder.c_str(), 0777) == 0) {
    written.made_folder();
  } else if (errno != EEXIST) {
    return Outcome::failed(console::visible(folder) + ": the folder could not be made: " +
                           records::Status::from_errno().reason());
  }
  if (records::Status opened = records::open_folders(folder.c_str()); !opened.ok()) {
    return Outcome::failed(console::visible(folder) +
                           ": this folder could not be opened: " + opened.reason());
  }
  written.opened();
  if (records::Status locked = records::lock_folders(); !locked.ok()) {
    return Outcome::failed(console::visible(folder) + ": " + locked.reason());
  }
  std::vector<std::string> names;
  if (records::system().list(records::working_folder(), names) != 0) {
    return Outcome::failed(console::visible(folder) + ": the folder could not be read: " +
                           records::Status::from_errno().reason());
  }
  if (!names.empty()) {
    return Outcome::failed(console::visible(folder) +
                           " is not empty; export into a new or empty folder");
  }
  return {};
}

}  // namespace

Outcome SharedStore::export_folder(const std::string& folder, std::string& report) {
  const Deadline deadline = postgres::Clock::now() + kTransferBound;
  postgres::Connection& db = *db_;
  Written written(folder);
  auto failed = [&](Outcome outcome) {
    if (db.is_open()) run(db, "rollback", {}, deadline);
    return outcome;
  };
  Outcome opened = open_empty(folder, written);
  if (!opened.ok()) {
    // A folder that was there stays as it was; one made here goes.
    written.undo();
    records::leave_folders();
    return opened;
  }
  Answer answer = connect(deadline);
  if (answer.ok()) answer = run(db, "transfer_bounds", {}, deadline);
  // One snapshot for the three files.
  if (answer.ok()) answer = run(db, "begin_snapshot", {}, deadline);
  Outcome done = answer.ok() ? Outcome{} : failed(failure(answer));
  std::int64_t counts[3] = {};
  const BookFile* files[] = {&kTrains, &kBooks[0], &kBooks[1]};
  for (int i = 0; i < 3 && done.ok(); ++i) {
    const BookFile& file = *files[i];
    records::Status status =
        records::replace_whole(file.file, file.stem, [&](records::io::Writer& out) {
          CopyReader copy(out);
          answer = db.copy_out(
              sql::statement(file.copy_out), [&](std::string_view piece) { copy.take(piece); },
              deadline);
          Rows tail;
          if (answer.ok()) answer = run(db, "tail_of", {Param::text(file.name)}, deadline, &tail);
          if (!answer.ok()) return records::Status::failure(failure(answer).reason);
          if (!copy.whole()) return records::Status::failure("the store's copy came broken");
          if (tail.count() == 1) out.write(tail.bytes(0, 0).data(), tail.bytes(0, 0).size());
          counts[i] = copy.rows();
          if (console::quit_requested()) return records::Status{EINTR, ""};
          return records::Status{};
        });
    written.wrote(file.file);
    if (console::quit_requested()) {
      done = failed(Outcome::failed("the export was ended; nothing of it is left"));
    } else if (!status.ok()) {
      done = failed(
          Outcome::failed(named(folder, file.file) + " could not be written: " + status.reason()));
    }
  }
  if (done.ok()) {
    answer = run(db, "commit", {}, deadline);
    if (!answer.ok()) done = failure(answer);
  }
  if (!done.ok()) written.undo();
  if (done.ok()) {
    report = "exported " + std::to_string(counts[0]) + " trains, " + std::to_string(counts[1]) +
             " reserved and " + std::to_string(counts[2]) + " waiting tickets to " +
             console::visible(folder) + "\n";
  }
  records::leave_folders();
  return done;
}

}  // namespace store
