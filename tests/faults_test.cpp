#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tests/faulty_system.hpp"
#include "tests/support.hpp"

using namespace testing_support;

namespace {

const std::string kReserve = "2 2021\n1\nRAVI\n30\nm\n1\nky\n";
const std::string kCancel = "3 2021\n1\n7\ny\n";

std::string fifty_reservations() {
  std::string keys;
  for (int i = 0; i < 50; ++i) keys += kReserve;
  return keys;
}
// The 51st reservation, one registration saved on the waiting list, its card declined.
const std::string kRegister = "2 2021\n1\nRAVI\n30\nm\n1\ny\nWAITER\n40\nf\n2\ny\n";

bool scratch_left() {
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    std::string name = entry.path().filename().string();
    if (name.rfind("TICKET.NEW", 0) == 0 || name.rfind("TICKET.OLD", 0) == 0) return true;
  }
  return false;
}

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    run_program("7");  // TRAIN.DAT is seeded before any fault is in place
    tickets = bytes(std::vector{make(6, "2021", 5, 3, 2024, "FIRST"),
                                make(7, "2021", 5, 3, 2024, "SECOND"),
                                make(8, "2023", 5, 3, 2024, "THIRD")}) +
              "frag";
    waiting = bytes(make(52, "2021", 5, 3, 2024, "WAITING"));
    restore();
  }
  void restore() {
    write_file("TICKET.DAT", tickets);
    write_file("WLIST.DAT", waiting);
  }
  TempDir dir;
  std::string tickets, waiting;
};

// Each failing call of a save: the record's write (at once or half-way), its flush, its close
// (the `close`th close of the file, after the closes of its scans).
std::vector<Fault> save_faults(const std::string& file, int error, int close = 1) {
  return {{Call::Write, file, error},
          {Call::Write, file, error, 1, true},
          {Call::Sync, file, error},
          {Call::Close, file, error, close}};
}

TEST_F(Faults, EveryFailingStepOfASaveIsReportedAndLosesNothing) {
  for (const Fault& fault : save_faults("TICKET.DAT", ENOSPC)) {
    SCOPED_TRACE(static_cast<int>(fault.call) + (fault.partial ? 100 : 0));
    {
      FaultySystem failing({fault});
      Result failed = run_program(kReserve);
      EXPECT_EQ(failing.struck(), 1);
      EXPECT_EQ(row(failed.screen, 25), std::string("Ticket not saved: ") + std::strerror(ENOSPC));
      EXPECT_EQ(read_file("TICKET.DAT"), tickets);
    }
    // The program goes on: the next reservation is saved, with the seat given back.
    FaultySystem failing({fault});
    run_program(kReserve + "k" + kReserve);
    std::vector<TICKET> now = tickets_in("TICKET.DAT");
    ASSERT_EQ(now.size(), 4U);
    EXPECT_EQ(now[3].seat_no, 1);
    restore();
  }
}

TEST_F(Faults, EveryFailingStepOfAWaitingListSaveIsReportedAndLosesNothing) {
  const std::string before = fifty_reservations();
  // The registration reads WLIST.DAT once before it saves.
  for (const Fault& fault : save_faults("WLIST.DAT", EIO, 2)) {
    SCOPED_TRACE(static_cast<int>(fault.call) + (fault.partial ? 100 : 0));
    {
      FaultySystem failing({fault});
      Result failed = run_program(before + kRegister);
      EXPECT_EQ(row(failed.screen, 25), std::string("Ticket not saved: ") + std::strerror(EIO));
      EXPECT_EQ(read_file("WLIST.DAT"), waiting);
    }
    // One key, and the reservation goes on with its own card.
    restore();
    FaultySystem failing({fault});
    Result card = run_program(before + kRegister + "k");
    EXPECT_EQ(row(card.screen, 5), "    " + std::string(72, '*'));
    restore();
  }
}

TEST_F(Faults, EveryFailingStepOfACancellationLeavesTicketDatAsItWas) {
  // TEMP.DAT cut (before the ticket is shown: the message stands under the seat prompt), written
  // and flushed; the new TICKET.DAT made, written, flushed, swapped in, and the folder flushed.
  const struct {
    Fault fault;
    int row = 25;
  } steps[] = {
      {{Call::Truncate, "TEMP.DAT", ENOSPC}, 9},      {{Call::Write, "TEMP.DAT", ENOSPC}},
      {{Call::Write, "TEMP.DAT", ENOSPC, 1, true}},   {{Call::Sync, "TEMP.DAT", ENOSPC}},
      {{Call::Open, "TICKET.NEW", ENOSPC}},           {{Call::Write, "TICKET.NEW", ENOSPC}},
      {{Call::Write, "TICKET.NEW", ENOSPC, 1, true}}, {{Call::Sync, "TICKET.NEW", ENOSPC}},
      {{Call::Rename, "TICKET.NEW", ENOSPC}},         {{Call::Sync, kFolder, ENOSPC}},
  };
  for (const auto& step : steps) {
    const Fault& fault = step.fault;
    SCOPED_TRACE(fault.file + " " + std::to_string(static_cast<int>(fault.call)) +
                 (fault.partial ? ", partial" : ""));
    const std::string keys = step.row == 25 ? kCancel : "3 2021\n1\n7\n";
    {
      FaultySystem failing({fault});
      Result failed = run_program(keys);
      EXPECT_EQ(failing.struck(), 1);
      EXPECT_EQ(row(failed.screen, step.row),
                std::string("Ticket not cancelled: ") + std::strerror(ENOSPC));
      EXPECT_EQ(read_file("TICKET.DAT"), tickets);
      EXPECT_FALSE(scratch_left());
    }
    // The program goes on: the same cancellation then succeeds.
    FaultySystem failing({fault});
    run_program(keys + "k" + kCancel);
    EXPECT_EQ(tickets_in("TICKET.DAT").size(), 2U);
    EXPECT_FALSE(scratch_left());
    restore();
  }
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
       "Ticket not cancelled: Input/output error",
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
    EXPECT_FALSE(scratch_left());
  }
}

TEST_F(Faults, AReadErrorInTheFirstPassStopsTheCancellation) {
  // Read 1 fails before any ticket is seen; read 2 fails after the card and its answer.
  for (int n = 1; n <= 2; ++n) {
    FaultySystem failing({{Call::Read, "TICKET.DAT", EIO, n}});
    Result failed = run_program(n == 1 ? "3 2021\n1\n7\n" : kCancel);
    EXPECT_EQ(row(failed.screen, n == 1 ? 9 : 25),
              std::string("Ticket not cancelled: ") + std::strerror(EIO))
        << n;
    EXPECT_EQ(read_file("TICKET.DAT"), tickets) << n;
  }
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
  EXPECT_EQ(row(saved.screen, 25), std::string("Ticket not saved: ") + std::strerror(ENOSPC));
  Result cancelled = run_program(kCancel);
  EXPECT_EQ(row(cancelled.screen, 25),
            std::string("Ticket not cancelled: ") + std::strerror(ENOSPC));
  EXPECT_EQ(read_file("TICKET.DAT"), full_tickets);
  // With room again, both work.
  std::filesystem::remove("FILLER");
  run_program(kCancel + kReserve);
  EXPECT_EQ(tickets_in("TICKET.DAT").size(), 53U);
}

}  // namespace
