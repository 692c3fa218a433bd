#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "files/lock.hpp"
#include "tests/support/faulty_system.hpp"
#include "tests/support/scripted.hpp"
#include "tests/support/support.hpp"

using namespace testing_support;

namespace {

// The keys of the three dialogues that write: a reservation saved, the 51st reservation's
// registration of one waiting passenger (saved, then no more), a cancellation.
const std::string kReserve = saved();
const std::string kRegister = reserve("2029", 1) + "y\n" + waiting("WAITER", "40", "f") + "y\n";
const std::string kCancel = cancel("2021", 1, "7") + "y\n";

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    run_program("7");  // TRAIN.DAT is seeded before any fault is in place
    tickets = bytes(std::vector{make(6, "2021", 5, 3, 2024, "FIRST"),
                                make(7, "2021", 5, 3, 2024, "SECOND"),
                                make(8, "2023", 5, 3, 2024, "THIRD")}) +
              "frag";
    waiters = bytes(make(52, "2021", 5, 3, 2024, "WAITING"));
    restore();
  }
  void restore() {
    write_file("TICKET.DAT", tickets);
    write_file("WLIST.DAT", waiters);
  }
  TempDir dir;
  std::string tickets, waiters;
};

// One call that fails, and the row its message stands on: after the card (25), or under the
// seat prompt (9) when it fails before any ticket is shown.
struct Step {
  Fault fault;
  int row = 25;
  // The file the message names, for a dialogue that uses several ("TEMP.DAT: ").
  std::string named;
  // A call that fails first, such as a copy in the kernel that falls back to writes.
  std::vector<Fault> before{};
};

// A file system that cannot copy in the kernel: the copy goes on through writes.
const Fault kNoCopy{Call::Copy, "TICKET.NEW", EXDEV};

// Each failing call of a save: the record's write (at once or half-way), its flush, its close
// (the `close`th close of the file, after the closes of its scans).
std::vector<Step> save_steps(const std::string& file, int error, int close = 1) {
  std::vector<Step> steps;
  for (const Fault& fault :
       {Fault{Call::Write, file, error}, Fault{Call::Write, file, error, 1, true},
        Fault{Call::Sync, file, error}, Fault{Call::Close, file, error, close}}) {
    steps.push_back(Step{fault, 25, file + ": ", {}});
  }
  return steps;
}

// Each failing call of a cancellation: TEMP.DAT cut (before any ticket is shown), written and
// flushed; the new TICKET.DAT made, written (where the copy in the kernel cannot be made),
// flushed, swapped in, and the folder flushed. Each names the file it failed on.
std::vector<Step> cancel_steps() {
  std::vector<Step> steps;
  auto step = [&steps](const Fault& fault, const char* named, int row = 25, bool no_copy = false) {
    Step made{fault, row, named, {}};
    if (no_copy) made.before.push_back(kNoCopy);
    steps.push_back(made);
  };
  step({Call::Truncate, "TEMP.DAT", ENOSPC}, "TEMP.DAT: ", 9);
  step({Call::Write, "TEMP.DAT", ENOSPC}, "TEMP.DAT: ");
  step({Call::Write, "TEMP.DAT", ENOSPC, 1, true}, "TEMP.DAT: ");
  step({Call::Sync, "TEMP.DAT", ENOSPC}, "TEMP.DAT: ");
  step({Call::Open, "TICKET.NEW", ENOSPC}, "TICKET.DAT: ");
  step({Call::Write, "TICKET.NEW", ENOSPC}, "TICKET.DAT: ", 25, true);
  step({Call::Write, "TICKET.NEW", ENOSPC, 1, true}, "TICKET.DAT: ", 25, true);
  step({Call::Sync, "TICKET.NEW", ENOSPC}, "TICKET.DAT: ");
  step({Call::Rename, "TICKET.NEW", ENOSPC}, "TICKET.DAT: ");
  step({Call::Sync, kFolder, ENOSPC}, "TICKET.DAT: ");
  return steps;
}

// Every failing call of each dialogue that writes: the failure is reported, the file it writes
// is as it was and no scratch file is left; and the program goes on, the same dialogue working
// after the key.
TEST_F(Faults, EveryFailingStepOfEveryWriteIsReportedAndLosesNothing) {
  struct Dialogue {
    const char* name;
    std::string before;  // keys run first, in the same run
    std::string keys;    // the dialogue, up to its message
    std::string early;   // the same, for a failure before the card
    std::vector<Step> steps;
    std::string message;
    const char* file;        // the file it writes
    std::string then;        // after the message's key: the dialogue again, or what follows it
    int left;                // records in the file after `then`
    std::string then_shows;  // or what row 5 shows then, instead of a count
  };
  const Dialogue dialogues[] = {
      // The reservation reads TICKET.DAT once before it saves.
      {"reservation", "", kReserve, kReserve, save_steps("TICKET.DAT", ENOSPC, 2),
       std::string("Ticket not saved: ") + std::strerror(ENOSPC), "TICKET.DAT", kReserve, 4, ""},
      // The registration reads WLIST.DAT once before it saves; after its failure the
      // reservation ends too.
      {"waiting list", fifty("2029"), kRegister, kRegister, save_steps("WLIST.DAT", EIO, 2),
       std::string("Ticket not saved: ") + std::strerror(EIO), "WLIST.DAT", "", 1,
       " \xDF\xDC" + std::string(74, ' ') + "\xDF\xDC"},
      {"cancellation", "", kCancel, cancel("2021", 1, "7"), cancel_steps(),
       std::string("Ticket not cancelled: ") + std::strerror(ENOSPC), "TICKET.DAT", kCancel, 2, ""},
  };
  for (const Dialogue& d : dialogues) {
    for (const Step& step : d.steps) {
      const Fault& fault = step.fault;
      SCOPED_TRACE(std::string(d.name) + ": " + fault.file + " " +
                   std::to_string(static_cast<int>(fault.call)) +
                   (fault.partial ? ", partial" : ""));
      const std::string keys = d.before + (step.row == 25 ? d.keys : d.early);
      std::vector<Fault> faults = step.before;
      faults.push_back(fault);
      std::string message = d.message;
      message.insert(message.find(": ") + 2, step.named);
      restore();
      const std::string kept = read_file(d.file);
      {
        FaultySystem failing(faults);
        Result failed = run_program(keys);
        EXPECT_EQ(failing.struck(), static_cast<int>(faults.size()));
        EXPECT_EQ(row(failed.screen, step.row), message);
        EXPECT_EQ(read_file(d.file), kept);
        EXPECT_TRUE(scratch_files().empty());
        // What a failed cancellation wrote to TEMP.DAT is whole records only.
        if (file_exists("TEMP.DAT")) {
          EXPECT_EQ(read_file("TEMP.DAT").size() % sizeof(TICKET), 0U);
        }
      }
      restore();
      FaultySystem failing(faults);
      Result went_on = run_program(keys + "k" + d.then);
      if (d.then_shows.empty()) {
        EXPECT_EQ(tickets_in(d.file).size(), static_cast<std::size_t>(d.left));
      } else {
        EXPECT_EQ(row(went_on.screen, 5), d.then_shows);
      }
      EXPECT_TRUE(scratch_files().empty());
    }
  }
  // A reservation saved after a failed one has the seat that failed.
  restore();
  FaultySystem failing({{Call::Write, "TICKET.DAT", ENOSPC}});
  run_program(kReserve + "k" + kReserve);
  EXPECT_EQ(tickets_in("TICKET.DAT").back().seat_no, 8);
}

TEST_F(Faults, AFolderThatCannotBeFlushedAfterTheSwapIsToldAsItIs) {
  struct Case {
    const char* name;
    std::vector<Fault> faults;
    std::string shown;
    bool cancelled;
  } cases[] = {
      {"no swap: the old file is kept under a second name and put back",
       {{Call::Rename, "TICKET.NEW", EINVAL}, {Call::Sync, kFolder}},
       "Ticket not cancelled: TICKET.DAT: Input/output error",
       false},
      {"no swap and no hard links: the new file stays",
       {{Call::Rename, "TICKET.NEW", EINVAL},
        {Call::Link, "TICKET.DAT", EPERM},
        {Call::Sync, kFolder}},
       "Ticket cancelled, but the folder could not be flushed: Input/output error",
       true},
      {"the swap back fails too",
       {{Call::Sync, kFolder}, {Call::Rename, "TICKET.NEW", EIO, 2}},
       "Ticket cancelled, but the folder could not be flushed: Input/output error",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restore();
    FaultySystem failing(c.faults);
    Result run = run_program(kCancel);
    EXPECT_EQ(failing.struck(), static_cast<int>(c.faults.size()));
    EXPECT_EQ(row(run.screen, 25), c.shown);
    EXPECT_EQ(tickets_in("TICKET.DAT").size(), c.cancelled ? 2U : 3U);
    EXPECT_TRUE(scratch_files().empty());
  }
}

TEST_F(Faults, AReadErrorInTheFirstPassStopsTheCancellation) {
  // Read 1 fails before any ticket is seen; read 2 fails after the card and its answer.
  for (int n = 1; n <= 2; ++n) {
    FaultySystem failing({{Call::Read, "TICKET.DAT", EIO, n}});
    Result failed = run_program(n == 1 ? cancel("2021", 1, "7") : kCancel);
    EXPECT_EQ(row(failed.screen, n == 1 ? 9 : 25),
              std::string("Ticket not cancelled: TICKET.DAT: ") + std::strerror(EIO))
        << n;
    EXPECT_EQ(read_file("TICKET.DAT"), tickets) << n;
  }
}

// A failure is told as what it is, never taken for something harmless: an access list that
// cannot be read is not "no list", a catalogue that cannot be read is not "no such train", and a
// lock that fails is no file system without locks.
TEST_F(Faults, EveryFailureIsNamedForWhatItIs) {
  const std::string eio = std::strerror(EIO);
  struct Case {
    const char* name;
    std::vector<Fault> faults;
    std::string keys;
    int row;
    std::string shown;
    std::size_t tickets_after;
  } cases[] = {
      {"an access list that cannot be read",
       {{Call::GetAttribute, "TICKET.DAT"}},
       cancel("2021", 1, "7"),
       9,
       "Ticket not cancelled: the access list of TICKET.DAT could not be read: " + eio,
       3},
      // Where the list of the trains would stand, before any train number is asked for.
      {"a catalogue that cannot be read",
       {{Call::Read, "TRAIN.DAT", EIO, 1, false, true}},
       "2",
       7,
       "Trains could not be read: " + eio,
       3},
      // The first lock of TICKET.DAT is the seat count's, the second the save's.
      {"a save's lock that fails",
       {{Call::Lock, "TICKET.DAT", EIO, 2}},
       kReserve,
       25,
       "Ticket not saved: TICKET.DAT could not be locked: " + eio,
       3},
      {"a count's lock that fails",
       {{Call::Lock, "TICKET.DAT", EIO}},
       reserve("2021", 1),
       17,
       "Tickets could not be read: TICKET.DAT could not be locked: " + eio,
       3},
      {"a folder's lock that fails",
       {{Call::Lock, kFolder, EIO}},
       kReserve,
       25,
       "Ticket not saved: TICKET.DAT could not be locked: " + eio,
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restore();
    FaultySystem failing(c.faults);
    Result run = run_program(c.keys);
    EXPECT_GE(failing.struck(), 1);
    if (!c.shown.empty()) {
      // A message longer than a row goes on on the next one, broken at a blank.
      std::string seen = row(run.screen, c.row);
      while (!seen.empty() && seen.back() == ' ') seen.pop_back();
      if (c.row < 25) seen += " " + row(run.screen, c.row + 1);
      EXPECT_EQ(seen.substr(0, c.shown.size()), c.shown);
    }
    EXPECT_EQ(tickets_in("TICKET.DAT").size(), c.tickets_after);
  }
  // The start's own lock.
  FaultySystem failing({{Call::Lock, kFolder}});
  EXPECT_EQ(files::lock_folders().reason(), "this folder could not be locked: " + eio);
}

// A folder whose file system keeps no locks (its lock calls answer ENOLCK): two counters there
// would sell one seat and one waiting number, and two saves at one moment overwrite each other.
// The start refuses, and so does a write that reaches such a folder; reads go on.
// RAILWAY_UNLOCKED=1 runs it unlocked, as the only counter.
TEST_F(Faults, AFolderWithoutLocksIsNotWrittenUnlessTheOperatorSaysSo) {
  struct Case {
    const char* name;
    std::vector<Fault> faults;
    std::string keys;
    std::string shown;
    std::size_t tickets_after;
  } cases[] = {
      {"a save, the file without locks",
       {{Call::Lock, "TICKET.DAT", ENOLCK, 1, false, true}},
       kReserve,
       "Ticket not saved: TICKET.DAT has no file locks",
       3},
      {"a save, the folder without locks",
       {{Call::Lock, kFolder, ENOLCK, 1, false, true}},
       kReserve,
       "Ticket not saved: this folder has no file locks",
       3},
      {"a cancellation",
       {{Call::Lock, kFolder, ENOLCK, 1, false, true}},
       cancel("2021", 1, "7"),
       "Ticket not cancelled: this folder has no file locks",
       3},
  };
  auto all_rows = [](const Result& run) {
    std::string rows;
    for (int y = 1; y <= 25; ++y) rows += run.screen.row(y);
    return rows;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restore();
    {
      FaultySystem failing(c.faults);
      Result run = run_program(c.keys);
      EXPECT_NE(all_rows(run).find(c.shown), std::string::npos) << all_rows(run);
      EXPECT_EQ(tickets_in("TICKET.DAT").size(), c.tickets_after);
    }
    // The operator's word that this is the only counter: as before, unlocked.
    setenv("RAILWAY_UNLOCKED", "1", 1);
    {
      FaultySystem failing(c.faults);
      run_program(c.keys + (c.keys == kReserve ? "" : "y\n"));
    }
    unsetenv("RAILWAY_UNLOCKED");
    EXPECT_NE(tickets_in("TICKET.DAT").size(), c.tickets_after);
  }
  // A save through a link into a folder without locks names that folder as the link spells it.
  restore();
  std::filesystem::create_directory("mid");
  std::filesystem::rename("TICKET.DAT", "mid/TICKET.DAT");
  std::filesystem::create_symlink("mid/TICKET.DAT", "TICKET.DAT");
  {
    FaultySystem failing({{Call::Lock, kFolder, ENOLCK, 1, false, true}});
    Result run = run_program(kReserve);
    EXPECT_NE(all_rows(run).find("Ticket not saved: mid has no file locks"), std::string::npos)
        << all_rows(run);
  }
  EXPECT_EQ(read_file("mid/TICKET.DAT"), tickets);
  std::filesystem::remove("TICKET.DAT");
  // A lookup only reads: it goes on without locks.
  restore();
  {
    FaultySystem failing({{Call::Lock, "", ENOLCK, 1, false, true}});
    Result looked = run_program(look_up("2021", 1, "6"));
    EXPECT_EQ(row(looked.screen, 9).substr(0, 19), "         SEAT NO. 6");
  }
  // The start: refused, and with RAILWAY_UNLOCKED=1 run, said so.
  FaultySystem failing({{Call::Lock, kFolder, ENOLCK, 1, false, true}});
  EXPECT_EQ(files::lock_folders().reason(),
            "this folder has no file locks; two counters could sell one seat "
            "(RAILWAY_UNLOCKED=1 runs it as the only counter)");
  setenv("RAILWAY_UNLOCKED", "1", 1);
  EXPECT_TRUE(files::lock_folders().ok());
  EXPECT_TRUE(files::ran_unlocked());
  unsetenv("RAILWAY_UNLOCKED");
}

TEST_F(Faults, AFullDiskFailsEverySaveAndCancellation) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  std::filesystem::create_directory("full");
  if (mount("tmpfs", "full", "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << std::strerror(errno);
  struct Unmount {
    ~Unmount() {
      std::filesystem::current_path(parent);
      umount("full");
    }
    std::filesystem::path parent = std::filesystem::current_path();
  } unmount;
  std::filesystem::current_path("full");
  run_program("7");
  // 53 tickets fill 4028 bytes: the next record needs a page that the full disk lacks.
  std::vector<TICKET> many = tickets_in("../TICKET.DAT");
  while (many.size() < 53) many.push_back(make(1, "2029", 6, 3, 2024));
  std::string full_tickets = bytes(many);
  write_file("TICKET.DAT", full_tickets);
  FILE* filler = std::fopen("FILLER", "wb");
  std::string page(4096, 'x');
  while (std::fwrite(page.data(), 1, page.size(), filler) == page.size() &&
         std::fflush(filler) == 0) {
  }
  std::fclose(filler);

  Result saved = run_program(kReserve);
  EXPECT_EQ(row(saved.screen, 25),
            std::string("Ticket not saved: TICKET.DAT: ") + std::strerror(ENOSPC));
  Result cancelled = run_program(kCancel);
  EXPECT_EQ(row(cancelled.screen, 25),
            std::string("Ticket not cancelled: TEMP.DAT: ") + std::strerror(ENOSPC));
  EXPECT_EQ(read_file("TICKET.DAT"), full_tickets);
  // With room again, both work.
  std::filesystem::remove("FILLER");
  run_program(kCancel + kReserve);
  EXPECT_EQ(tickets_in("TICKET.DAT").size(), 53U);
}

}  // namespace
