#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "records/fault.hpp"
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

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    run_program("7");  // TRAIN.DAT is seeded before any fault is armed
    tickets = bytes(std::vector{make(6, "2021", 5, 3, 2024, "FIRST"),
                                make(7, "2021", 5, 3, 2024, "SECOND"),
                                make(8, "2023", 5, 3, 2024, "THIRD")}) +
              "frag";
    waiting = bytes(make(52, "2021", 5, 3, 2024, "WAITING"));
    write_file("TICKET.DAT", tickets);
    write_file("WLIST.DAT", waiting);
  }
  // Writes, flushes and renames that `keys` makes when nothing fails.
  int steps_of(const std::string& keys) {
    records::fault::clear();
    run_program(keys);
    int steps = records::fault::steps();
    write_file("TICKET.DAT", tickets);
    write_file("WLIST.DAT", waiting);
    std::filesystem::remove("TEMP.DAT");
    return steps;
  }
  TempDir dir;
  std::string tickets, waiting;
};

TEST_F(Faults, EveryFailingStepOfASaveIsReportedAndLosesNothing) {
  int steps = steps_of(kReserve);
  ASSERT_EQ(steps, 2);  // the record's write and its flush
  for (int n = 1; n <= steps; ++n) {
    for (bool partial : {false, true}) {
      SCOPED_TRACE("step " + std::to_string(n) + (partial ? ", partial" : ""));
      records::fault::arm(n, ENOSPC, partial);
      Result failed = run_program(kReserve);
      EXPECT_EQ(row(failed.screen, 25), std::string("Ticket not saved: ") + std::strerror(ENOSPC));
      EXPECT_EQ(read_file("TICKET.DAT"), tickets);
      // The program goes on: the next reservation is saved, with the seat given back.
      records::fault::arm(n, ENOSPC, partial);
      run_program(kReserve + "k" + kReserve);
      std::vector<TICKET> now = tickets_in("TICKET.DAT");
      ASSERT_EQ(now.size(), 4U);
      EXPECT_EQ(now[3].seat_no, 1);
      write_file("TICKET.DAT", tickets);
    }
  }
}

TEST_F(Faults, EveryFailingStepOfAWaitingListSaveIsReportedAndLosesNothing) {
  std::string before = fifty_reservations();
  int base = steps_of(before);
  int steps = steps_of(before + kRegister) - base;
  ASSERT_EQ(steps, 2);
  for (int n = 1; n <= steps; ++n) {
    SCOPED_TRACE("step " + std::to_string(n));
    write_file("TICKET.DAT", tickets);
    write_file("WLIST.DAT", waiting);
    records::fault::arm(base + n, EIO, n == 1);
    Result failed = run_program(before + kRegister);
    EXPECT_EQ(row(failed.screen, 25), std::string("Ticket not saved: ") + std::strerror(EIO));
    EXPECT_EQ(read_file("WLIST.DAT"), waiting);
    // One key, and the reservation goes on with its own card.
    write_file("TICKET.DAT", tickets);
    records::fault::arm(base + n, EIO, n == 1);
    Result card = run_program(before + kRegister + "k");
    EXPECT_EQ(row(card.screen, 5), "    " + std::string(72, '*'));
  }
}

TEST_F(Faults, EveryFailingStepOfACancellationLeavesTicketDatAsItWas) {
  int steps = steps_of(kCancel);
  ASSERT_GE(steps, 6);  // TEMP.DAT written and flushed, TICKET.NEW written, flushed, renamed, dir
  for (int n = 1; n <= steps; ++n) {
    for (bool partial : {false, true}) {
      SCOPED_TRACE("step " + std::to_string(n) + (partial ? ", partial" : ""));
      records::fault::arm(n, ENOSPC, partial);
      Result failed = run_program(kCancel);
      EXPECT_EQ(row(failed.screen, 25),
                std::string("Ticket not cancelled: ") + std::strerror(ENOSPC));
      EXPECT_EQ(read_file("TICKET.DAT"), tickets);
      EXPECT_FALSE(file_exists("TICKET.NEW"));
      EXPECT_FALSE(file_exists("TICKET.OLD"));
      // The program goes on: the same cancellation then succeeds.
      records::fault::arm(n, ENOSPC, partial);
      run_program(kCancel + "k" + kCancel);
      EXPECT_EQ(tickets_in("TICKET.DAT").size(), 2U);
      write_file("TICKET.DAT", tickets);
    }
  }
}

TEST_F(Faults, AReadErrorInTheFirstPassStopsTheCancellation) {
  // Read 1 fails before any ticket is seen; read 2 fails after the card and its answer.
  for (int n = 1; n <= 2; ++n) {
    records::fault::arm_read(n, EIO, "TICKET.DAT");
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
