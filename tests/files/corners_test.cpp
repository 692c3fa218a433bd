#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/train.hpp"
#include "files/file_store.hpp"
#include "files/folders.hpp"
#include "files/lock.hpp"
#include "tests/support/faulty_system.hpp"
#include "tests/support/scripted.hpp"
#include "tests/support/support.hpp"

using namespace testing_support;

namespace {

// True when the screen holds `text`, also where it wraps from one row to the next.
bool shows(const Result& run, const std::string& text) {
  // The rows as one text: a message longer than a row is broken at a blank.
  std::string rows;
  for (int y = 1; y <= 25; ++y) {
    std::string line = run.screen.row(y);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    rows += line + " ";
  }
  return rows.find(text) != std::string::npos;
}

// Two data files that are one file (a link from one to the other) are never written: a save to
// one would store a seat among the waiting numbers, a cut of TEMP.DAT would empty a book.
TEST(Corners, DataFilesThatAreOneFileAreNeverWritten) {
  struct Case {
    const char* name;
    const char* link;  // this data file...
    const char* to;    // ...leads to this one
    std::string keys;
    std::string message;
  } cases[] = {
      {"a save to a TICKET.DAT that is WLIST.DAT", "TICKET.DAT", "WLIST.DAT", saved(),
       "Ticket not saved: TICKET.DAT is the same file as WLIST.DAT"},
      {"a registration to a WLIST.DAT that is TICKET.DAT", "WLIST.DAT", "TICKET.DAT",
       reserve("2021", 1) + "y\n" + waiting() + "y\n",
       "Ticket not saved: WLIST.DAT is the same file as TICKET.DAT"},
      {"a cancellation whose TEMP.DAT is WLIST.DAT", "TEMP.DAT", "WLIST.DAT",
       cancel("2029", 1, "1"), "Ticket not cancelled: TEMP.DAT is the same file as WLIST.DAT"},
      {"a cancellation whose TICKET.DAT is WLIST.DAT", "TICKET.DAT", "WLIST.DAT",
       cancel("2029", 1, "1"), "Ticket not cancelled: TICKET.DAT is the same file as WLIST.DAT"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    run_program("7");
    // The waiting list holds a ticket of its own; the reserved book, where it is a file of its
    // own, fifty of a train, so that the registration is reached.
    if (std::string(c.link) != "WLIST.DAT") {
      write_file("WLIST.DAT", bytes(make(1, "2029", 5, 3, 2024, "WAITING")));
    }
    if (std::string(c.link) != "TICKET.DAT") {
      write_file("TICKET.DAT", bytes(std::vector<TICKET>(50, make(50, "2021", 5, 3, 2024))));
    }
    ASSERT_EQ(symlink(c.to, c.link), 0) << c.name;
    auto before = folder_state();
    Result run = run_program(c.keys);
    EXPECT_TRUE(shows(run, c.message)) << c.name;
    auto after = folder_state();
    for (const auto& [name, held] : after) {
      EXPECT_EQ(before.count(name) ? before[name] : "(missing)", held) << c.name << ": " << name;
    }
    EXPECT_EQ(after.size(), before.size()) << c.name;
  }
}

// A process of its own that holds a lock on `name` (a file, or "." for the folder) until the
// object goes: a flock, exclusive or shared, or a POSIX read lock; named `command`.
class Holder {
 public:
  enum class Kind { Flock, SharedFlock, PosixRead };
  Holder(const std::string& name, Kind kind, const std::string& command = "holder") {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_NAME, command.c_str());
      int fd = open(name.c_str(), O_RDONLY);
      bool locked = false;
      if (kind == Kind::PosixRead) {
        struct flock region {};
        region.l_type = F_RDLCK;
        region.l_whence = SEEK_SET;
        locked = fcntl(fd, F_SETLK, &region) == 0;
      } else {
        locked = flock(fd, kind == Kind::Flock ? LOCK_EX : LOCK_SH) == 0;
      }
      char done = locked ? 1 : 0;
      if (write(ready[1], &done, 1) != 1) _exit(1);
      pause();
      _exit(0);
    }
    close(ready[1]);
    char done = 0;
    locked_ = read(ready[0], &done, 1) == 1 && done == 1;
    close(ready[0]);
  }
  ~Holder() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  bool locked() const { return locked_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool locked_ = false;
};

// The process named is one whose lock stands in the way: a POSIX read lock of another process
// on the same file does not, whatever /proc/locks lists first.
TEST(Corners, TheHolderNamedIsOneWhoseLockConflicts) {
  TempDir dir;
  run_program("7");
  write_file("TICKET.DAT", "");
  // The reader comes last, so that /proc/locks, newest first, lists it before the writer.
  Holder writing("TICKET.DAT", Holder::Kind::Flock, "writer");
  Holder reading("TICKET.DAT", Holder::Kind::PosixRead, "reader");
  ASSERT_TRUE(reading.locked());
  ASSERT_TRUE(writing.locked());
  // The reservation reads TICKET.DAT, locked shared, before it counts the seat.
  Result run = run_program(reserve("2021", 1));
  EXPECT_TRUE(shows(run, "Tickets could not be read: TICKET.DAT is locked by process " +
                             std::to_string(writing.pid()) + " (writer) of user " +
                             user_called(getuid())));
  EXPECT_EQ(read_file("TICKET.DAT"), "");
}

// A command name that holds escape codes reaches the message escaped, never raw: it would
// clear the operator's screen and set the window's title.
TEST(Corners, AHoldersCommandNameIsShownEscaped) {
  TempDir dir;
  Holder folder(".", Holder::Kind::Flock, "\x1b]0;x\x07\x1b[2J");
  ASSERT_TRUE(folder.locked());
  ASSERT_TRUE(files::open_folders().ok());
  files::Status locked = files::lock_folders();
  EXPECT_EQ(locked.reason(), "this folder is locked by process " + std::to_string(folder.pid()) +
                                 " (\\x1b]0;x\\x07\\x1b[2J) of user " + user_called(getuid()));
  files::leave_folders();
}

// Failures that leave nothing new behind, and say what failed.
TEST(Corners, AFailureLeavesNothingNewAndNamesWhatFailed) {
  const std::string eio = std::strerror(EIO);
  const std::string tickets = bytes(
      std::vector{make(1, "2021", 5, 3, 2024, "FIRST"), make(2, "2021", 5, 3, 2024, "SECOND")});
  {
    // A first save that fails after its open made the file: no empty TICKET.DAT stays.
    TempDir dir;
    run_program("7");
    {
      FaultySystem failing({{Call::Open, "TICKET.DAT", EIO, 2}});
      Result run = run_program(saved());
      EXPECT_EQ(row(run.screen, 25), "Ticket not saved: TICKET.DAT: " + eio);
    }
    EXPECT_FALSE(file_exists("TICKET.DAT"));
  }
  {
    // The old file that cannot be removed after the swap: the cancellation is made, the name
    // that stays is said, and the next save removes it.
    TempDir dir;
    run_program("7");
    write_file("TICKET.DAT", tickets);
    {
      FaultySystem failing({{Call::Unlink, "TICKET.NEW", EIO}});
      Result run = run_program(cancel("2021", 1, "1") + "y\n");
      EXPECT_TRUE(shows(run, "Ticket cancelled, but TICKET.NEW."));
      EXPECT_TRUE(shows(run, " could not be removed: " + eio));
    }
    EXPECT_EQ(tickets_in("TICKET.DAT").size(), 1U);
    EXPECT_EQ(scratch_files().size(), 1U);
    run_program(saved());
    EXPECT_TRUE(scratch_files().empty());
    EXPECT_EQ(tickets_in("TICKET.DAT").size(), 2U);
  }
  {
    // A run that ends at the cancellation's question, after a write of TEMP.DAT failed half-way:
    // TEMP.DAT holds whole records only.
    TempDir dir;
    run_program("7");
    write_file("TICKET.DAT", bytes(std::vector{make(9, "2021", 5, 3, 2024, "OTHER"),
                                               make(1, "2021", 5, 3, 2024, "ASKED")}));
    {
      FaultySystem failing({{Call::Write, "TEMP.DAT", ENOSPC, 1, true}});
      Result run = run_program(cancel("2021", 1, "1"));
      EXPECT_EQ(row(run.screen, 25).rfind("Do you want to Cancel ticket", 0), 0U);
    }
    EXPECT_EQ(read_file("TEMP.DAT").size() % sizeof(TICKET), 0U);
    EXPECT_EQ(tickets_in("TICKET.DAT").size(), 2U);
  }
  {
    // A look at a file that fails is told as what it is, never as a file replaced meanwhile:
    // each look of a save in turn.
    TempDir dir;
    run_program("7");
    for (int nth = 1; nth <= 12; ++nth) {
      write_file("TICKET.DAT", tickets);
      FaultySystem failing({{Call::Stat, "TICKET.DAT", EIO, nth}});
      std::string rows;  // every screen the save showed
      for (const std::string& screen : screens_of(saved())) rows += screen;
      if (failing.struck() == 0) break;  // past the last look
      EXPECT_EQ(rows.find("was replaced"), std::string::npos) << nth << ": " << rows;
      EXPECT_TRUE(rows.find(eio) != std::string::npos || tickets_in("TICKET.DAT").size() == 3)
          << nth;
    }
  }
  {
    // The train list that cannot be read: said where the list stands, one key, and the
    // operation ends there, at the menu as at the start of a reservation.
    TempDir dir;
    run_program("7");
    FaultySystem failing({{Call::Read, "TRAIN.DAT", EIO, 1, false, true}});
    for (const std::string& keys : {std::string("1"), std::string("2")}) {
      Result shown = run_program(keys);
      EXPECT_EQ(row(shown.screen, 7), "Trains could not be read: " + eio) << keys;
      Result back = run_program(keys + "k");
      EXPECT_EQ(row(back.screen, 18, 29).rfind("Enter your choice ::", 0), 0U) << keys;
    }
  }
}

}  // namespace

namespace {

// A file store whose one door refuses every write.
class RefusingStore : public store::FileStore {
 public:
  store::Outcome check(const store::Write& /*write*/) const override {
    return {store::Outcome::Kind::Refused, "Refused at the door"};
  }
};

// Every write of the file store passes its check first: a check that refuses leaves every file
// as it was, the leftovers of an earlier run included, which only a write would remove.
TEST(OneDoor, ACheckThatRefusesLeavesEveryFileAsItWas) {
  struct Case {
    const char* name;
    std::string keys;
    std::string shown;
  } cases[] = {
      {"a save", saved(), "Refused at the door"},
      {"a registration", reserve("2021", 1) + "y\n" + waiting() + "y\n", "Refused at the door"},
      {"a cancellation", cancel("2021", 1, "1"), "Ticket not cancelled: Refused at the door"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    run_program("7");
    write_file("TICKET.DAT", bytes(std::vector<TICKET>(50, make(1, "2021", 5, 3, 2024))));
    write_file("WLIST.DAT", bytes(make(52, "2021", 5, 3, 2024, "WAITING")));
    write_file("TEMP.DAT", "what the last cancellation kept");
    // Leftovers of this user's interrupted runs.
    write_file("TICKET.NEW.aB3dE9", "a cut-off replacement");
    write_file("TRAIN.NEW.Zz9Yy8", "a cut-off catalogue");
    // In the save's case the train has a seat: its tickets are of another date.
    if (std::string(c.name) == "a save") {
      write_file("TICKET.DAT", bytes(make(1, "2021", 6, 3, 2024)));
    }
    auto before = folder_state();
    RefusingStore refusing;
    store::UsingStore use(refusing);
    Result run = run_program(c.keys);
    EXPECT_TRUE(shows(run, c.shown));
    EXPECT_EQ(folder_state(), before);
  }
  // The first start: no catalogue is made, and the leftover stays.
  TempDir dir;
  write_file("TRAIN.NEW.Zz9Yy8", "a cut-off catalogue");
  auto before = folder_state();
  RefusingStore refusing;
  store::UsingStore use(refusing);
  EXPECT_THROW(run_program("7"), CatalogueUnusable);
  EXPECT_EQ(folder_state(), before);
}

}  // namespace
