#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "tests/support/process.hpp"
#include "tests/support/scripted.hpp"
#include "tests/support/support.hpp"

using namespace testing_support;

namespace {

namespace fs = std::filesystem;
constexpr int kRecords = 100000;

// A valid TICKET.DAT of kRecords tickets of today, seats 1 up, trains in turn.
std::string big_ticket_file() {
  const char* trains[] = {"2021", "2023", "2025", "2027", "2029"};
  std::string out;
  out.reserve(static_cast<std::size_t>(kRecords) * sizeof(TICKET));
  for (int i = 0; i < kRecords; ++i) {
    out +=
        bytes(make(static_cast<std::int16_t>(i / 5 + 1), trains[i % 5], 5, 3, 2024, "PASSENGER"));
  }
  return out;
}

// Runs `keys` through the binary and kills it after `after` (if it still runs by then).
void run_and_kill(const std::string& keys, std::chrono::microseconds after) {
  Child child(program_argv());
  child.write(keys);
  child.close_input();
  std::this_thread::sleep_for(after);
  child.signal(SIGKILL);
  child.wait();
  // libfaketime leaves its shared memory behind when its process is killed.
  std::error_code ignored;
  fs::remove("/dev/shm/faketime_shm_" + std::to_string(child.pid()), ignored);
  fs::remove("/dev/shm/sem.faketime_sem_" + std::to_string(child.pid()), ignored);
}

std::chrono::microseconds timed(const std::string& keys) {
  auto start = std::chrono::steady_clock::now();
  Child child(program_argv());
  child.write(keys);
  EXPECT_EQ(child.wait().status, 0);
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

bool whole_records_starting_with(const std::string& file, const std::string& prefix) {
  return file.size() % sizeof(TICKET) == 0 && file.compare(0, prefix.size(), prefix) == 0;
}

TEST(Kill, ACancellationKilledAtAnyMomentLeavesTheOldOrTheNewFile) {
  TempDir dir;
  run_program("7");
  const std::string old_file = big_ticket_file();
  // Seat 2 of train 2021 is record 5; the cancellation removes it.
  const std::string new_file = old_file.substr(0, 5 * 76) + old_file.substr(6 * 76);
  const std::string keys = cancel("2021", 1, "2") + "y\n";

  std::chrono::microseconds full{0};
  for (int i = 0; i < 3; ++i) {  // in the same conditions as the trials: the file just written
    write_file("TICKET.DAT", old_file);
    full = std::max(full, timed(keys));
    ASSERT_TRUE(read_file("TICKET.DAT") == new_file);
  }

  std::mt19937 random(20241222);
  // Moments from the start to well past the end, so that kills land before, during and after
  // the rename.
  std::uniform_int_distribution<long> moment(0, full.count() * 2);
  int old_seen = 0, new_seen = 0;
  for (int trial = 0; trial < 100; ++trial) {
    write_file("TICKET.DAT", old_file);
    run_and_kill(keys, std::chrono::microseconds(moment(random)));
    std::string now = read_file("TICKET.DAT");
    ASSERT_TRUE(now == old_file || now == new_file) << "trial " << trial << ", " << now.size();
    (now == old_file ? old_seen : new_seen)++;
    // Whatever a kill left behind is never taken for the tickets, and goes at the next
    // cancellation.
  }
  EXPECT_GT(old_seen, 0);
  EXPECT_GT(new_seen, 0);
}

TEST(Kill, AppendsKilledAtAnyMomentLeaveWholeRecords) {
  TempDir dir;
  run_program("7");
  const std::string tickets = big_ticket_file();
  const std::string waiters = tickets.substr(0, 20000 * 76);
  std::string keys = fifty("2021", 2) + reserve("2021", 2) + "y\n" + waiting("WAITER", "40", "f") +
                     "y\ny\n" + waiting("NEXT", "41", "m", "3") + "y\nn\n";

  write_file("TICKET.DAT", tickets);
  write_file("WLIST.DAT", waiters);
  std::chrono::microseconds full = timed(keys);
  ASSERT_EQ(read_file("TICKET.DAT").size(), tickets.size() + 50 * 76);
  ASSERT_EQ(read_file("WLIST.DAT").size(), waiters.size() + 2 * 76);

  std::mt19937 random(1222);
  std::uniform_int_distribution<long> moment(0, full.count());
  for (int trial = 0; trial < 40; ++trial) {
    write_file("TICKET.DAT", tickets);
    write_file("WLIST.DAT", waiters);
    run_and_kill(keys, std::chrono::microseconds(moment(random)));
    EXPECT_TRUE(whole_records_starting_with(read_file("TICKET.DAT"), tickets)) << trial;
    EXPECT_TRUE(whole_records_starting_with(read_file("WLIST.DAT"), waiters)) << trial;
  }
}

// Every prefix of a dialogue's keys: the input ends at that point.
TEST(EndOfInput, AtEveryPromptTheRunEndsCleanlyAndSavesNothing) {
  TempDir dir;
  run_program("7");
  const std::string tickets =
      bytes(std::vector{make(7, "2021", 5, 3, 2024), make(8, "2021", 5, 3, 2024)});

  struct Dialogue {
    const char* name;
    std::string before;  // keys run in full first
    std::string keys;    // cut at every point but the last
  } dialogues[] = {
      {"reservation", "", reserve("2021", 1, "RAVI", "30", kWrongAnswer + "\nm") + "kq\ny\n"},
      {"waiting list", fifty(), reserve("2021", 1) + "y\n" + waiting("W", "40", "f") + "y\n"},
      {"cancellation", "", cancel("2021", 1, "7") + kWrongAnswer + "\ny\n"},
      {"lookup", "", look_up("2021", 1, "7") + "k"},
      {"lists and train list", "", "5k4k1k7"},
  };
  for (const Dialogue& d : dialogues) {
    write_file("TICKET.DAT", tickets);
    std::filesystem::remove("WLIST.DAT");
    run_shell(program_at(), d.before);
    const std::string after_before = read_file("TICKET.DAT");
    for (std::size_t cut = 0; cut + 1 < d.keys.size(); ++cut) {
      write_file("TICKET.DAT", tickets);
      std::filesystem::remove("WLIST.DAT");
      Finished run = run_shell(program_at(), d.before + d.keys.substr(0, cut), 10);
      EXPECT_EQ(run.status, 0) << d.name << " cut at " << cut;
      EXPECT_EQ(run.err, "") << d.name << " cut at " << cut;
      EXPECT_TRUE(read_file("TICKET.DAT") == after_before) << d.name << " cut at " << cut;
      EXPECT_FALSE(file_exists("WLIST.DAT")) << d.name << " cut at " << cut;
    }
  }
}

}  // namespace
