#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "files/io.hpp"
#include "tests/support/faulty_system.hpp"
#include "tests/support/scripted.hpp"
#include "tests/support/support.hpp"

using namespace testing_support;

namespace {

const TICKET kFirst = make(6, "2021", 5, 3, 2024, "FIRST");
const TICKET kSecond = make(7, "2021", 5, 3, 2024, "SECOND");
const TICKET kThird = make(8, "2021", 5, 3, 2024, "THIRD");
const TICKET kTwin = make(7, "2021", 5, 3, 2024, "TWIN");
const std::string kThree = bytes(std::vector{kFirst, kSecond, kThird});
const std::string kAbsent = "<no file>";

std::string contents(const char* name) { return file_exists(name) ? read_file(name) : kAbsent; }

TEST(Cancellation, FileEffectsOfEveryOutcome) {
  struct Case {
    const char* name;
    std::string ticket_before;
    std::string temp_before;
    std::string keys;
    std::string ticket_after;
    std::string temp_after;
    const char* message;  // " Ticket not found" on row 9, or "" for none
  } cases[] = {
      {"three tickets, Y", kThree, kAbsent, "y\n", bytes(std::vector{kFirst, kThird}),
       bytes(std::vector{kFirst, kThird}), ""},
      {"three tickets, N", kThree, kAbsent, "N\n", kThree, bytes(std::vector{kFirst, kThird}), ""},
      {"the only ticket", bytes(kSecond), "old", "Y\n", "", "", ""},
      {"x, then y", kThree, kAbsent, kWrongAnswer + "\ny\n", bytes(std::vector{kFirst, kThird}),
       bytes(std::vector{kFirst, kThird}), ""},
      {"a fragment stays with N", kThree + "frag", kAbsent, "n\n", kThree + "frag",
       bytes(std::vector{kFirst, kThird}), ""},
      {"a fragment goes with Y", kThree + "frag", kAbsent, "y\n",
       bytes(std::vector{kFirst, kThird}), bytes(std::vector{kFirst, kThird}), ""},
      {"two matches, both Y", bytes(std::vector{kSecond, kFirst, kTwin}), kAbsent, "y\ny\n",
       bytes(kFirst), bytes(kFirst), ""},
      {"two matches, Y then N", bytes(std::vector{kSecond, kFirst, kTwin}), kAbsent, "y\nn\n",
       bytes(std::vector{kSecond, kFirst, kTwin}), bytes(kFirst), ""},
      {"two matches, N then Y", bytes(std::vector{kSecond, kFirst, kTwin}), kAbsent, "n\ny\n",
       bytes(std::vector{kSecond, kFirst, kTwin}), bytes(kFirst), ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (c.ticket_before != kAbsent) write_file("TICKET.DAT", c.ticket_before);
    if (c.temp_before != kAbsent) write_file("TEMP.DAT", c.temp_before);
    Result run = run_program(cancel("2021", 1, "7") + c.keys);
    EXPECT_EQ(contents("TICKET.DAT"), c.ticket_after) << c.name;
    EXPECT_EQ(contents("TEMP.DAT"), c.temp_after) << c.name;
    EXPECT_FALSE(file_exists("TICKET.NEW")) << c.name;
    // Back at the menu at once: no message and no key wait.
    EXPECT_EQ(row(run.screen, 6, 29).substr(0, 22), "** KARVENDOLIMASTRE **") << c.name;
  }
}

TEST(Cancellation, NothingMatchedLeavesAFullCopyInTemp) {
  for (bool with_file : {true, false}) {
    TempDir dir;
    if (with_file) write_file("TICKET.DAT", kThree + "frag");
    Result run = run_program(cancel("2021", 1, "9"));
    EXPECT_EQ(row(run.screen, 6).find(" Enter SEAT No. of the Ticket to be Cancelled : 9"), 0U);
    EXPECT_EQ(row(run.screen, 9), " Ticket not found");
    EXPECT_EQ(contents("TICKET.DAT"), with_file ? kThree + "frag" : kAbsent);
    EXPECT_EQ(contents("TEMP.DAT"), with_file ? kThree : "");
  }
}

TEST(Cancellation, TheCardAndThePromptAtTheBottomRow) {
  TempDir dir;
  write_file("TICKET.DAT", kThree);
  Result asked = run_program(cancel("2021", 1, "7"));
  EXPECT_EQ(row(asked.screen, 15), "         Passenger name : SECOND");
  EXPECT_EQ(row(asked.screen, 25), "Do you want to Cancel ticket (y/n)");
  EXPECT_EQ(asked.screen.cursor_x(), 36);
  // After x the prompt is written at (1,25) again; the typed line had scrolled the card up.
  Result again = run_program(cancel("2021", 1, "7") + kWrongAnswer + "\n");
  EXPECT_EQ(row(again.screen, 24), "Do you want to Cancel ticket (y/n) x");
  EXPECT_EQ(row(again.screen, 25), "Do you want to Cancel ticket (y/n)");
  EXPECT_EQ(read_file("TICKET.DAT"), kThree);
}

TEST(Cancellation, AnInvalidTrainOrDateTouchesNoFile) {
  for (const char* keys : {"3 2022\nk", "3 20211\nk", "3 2021\n5\nk", "3 2021\nz\nk"}) {
    TempDir dir;
    write_file("TICKET.DAT", kThree);
    write_file("TEMP.DAT", "earlier survivors");
    Result run = run_program(keys);
    EXPECT_EQ(read_file("TICKET.DAT"), kThree) << keys;
    EXPECT_EQ(read_file("TEMP.DAT"), "earlier survivors") << keys;
    EXPECT_EQ(row(run.screen, 6, 29).substr(0, 22), "** KARVENDOLIMASTRE **") << keys;
  }
}

// The scratch files of this user's killed runs go; files that merely have such a name, and the
// scratch files of other users, stay and never block a cancellation.
TEST(Cancellation, WhatAKilledRunLeftBehindIsRemoved) {
  TempDir dir;
  write_file("TICKET.DAT", kThree);
  write_file("TICKET.NEW.x1Y2z3", "half");
  write_file("TICKET.OLD.AAAAAA", "old");
  write_file("TICKET.NEW", "the operator's own");
  write_file("TICKET.NEW.kkkkkk", "another user's");
  ASSERT_EQ(chown("TICKET.NEW.kkkkkk", 4321, 4321), 0);
  run_program(cancel("2021", 1, "7") + "y\n");
  EXPECT_FALSE(file_exists("TICKET.NEW.x1Y2z3"));
  EXPECT_FALSE(file_exists("TICKET.OLD.AAAAAA"));
  EXPECT_EQ(read_file("TICKET.NEW"), "the operator's own");
  EXPECT_EQ(read_file("TICKET.NEW.kkkkkk"), "another user's");
  EXPECT_EQ(tickets_in("TICKET.DAT").size(), 2U);
}

TEST(Cancellation, ACancelledSeatIsNotHandedOutAgain) {
  TempDir dir;
  Result run = run_program(saved("2021", 1, "A") +           // seat 1
                           saved("2021", 1, "B") +           // seat 2
                           cancel("2021", 1, "2") + "y\n" +  // seat 2 cancelled
                           reserve("2021", 1, "C") + "k");   // the card of the next reservation
  EXPECT_EQ(row(run.screen, 9).substr(0, 19), "         SEAT NO. 3");
  std::vector<TICKET> left = tickets_in("TICKET.DAT");
  ASSERT_EQ(left.size(), 1U);
  EXPECT_EQ(left[0].seat_no, 1);
}

// The copy into the new TICKET.DAT is made in the kernel where it can be; anything unexpected of
// it (a file system that cannot, a size limit, a short copy or none) goes on by reads and writes,
// and the result is the same. So is a scan whose reads come back short in the middle of a block.
TEST(Cancellation, TheCopyAndTheScanGiveTheSameResultEveryWay) {
  // Enough tickets for several blocks of reads, the one cancelled far into the file.
  std::vector<TICKET> many;
  for (int i = 0; i < 9000; ++i)
    many.push_back(make(static_cast<std::int16_t>(i + 100), "2023", 6, 3, 2024));
  many.insert(many.begin() + 7000, kSecond);
  std::vector<TICKET> left = many;
  left.erase(left.begin() + 7000);
  struct Case {
    const char* name;
    std::vector<Fault> faults;
  } cases[] = {
      {"in the kernel", {}},
      {"across file systems", {{Call::Copy, "TICKET.NEW", EXDEV}}},
      {"not for these files", {{Call::Copy, "TICKET.NEW", EINVAL}}},
      {"not supported", {{Call::Copy, "TICKET.NEW", EOPNOTSUPP}}},
      {"no such call", {{Call::Copy, "TICKET.NEW", ENOSYS}}},
      {"beyond a size limit", {{Call::Copy, "TICKET.NEW", EFBIG}}},
      {"a short copy", {{Call::Copy, "TICKET.NEW", EIO, 1, true}}},
      {"no copy at all", {{Call::Copy, "TICKET.NEW", 0}}},
      {"a short read in a block", {{Call::Read, "TICKET.DAT", EIO, 2, true}}},
      {"a short read of TEMP.DAT",
       {{Call::Copy, "TICKET.NEW", EXDEV}, {Call::Read, "TEMP.DAT", EIO, 1, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file("TICKET.DAT", bytes(many));
    FaultySystem failing(c.faults);
    run_program(cancel("2021", 1, "7") + "y\n");
    EXPECT_EQ(failing.struck(), static_cast<int>(c.faults.size()));
    EXPECT_EQ(read_file("TICKET.DAT"), bytes(left));
    EXPECT_EQ(read_file("TEMP.DAT"), bytes(left));
    EXPECT_TRUE(scratch_files().empty());
  }
}

// The hints of a file's writing, as they were given: on which file, from where, how much.
struct Hint {
  bool write_back;  // or a cache let go
  std::string file;
  off_t offset, size;
};

class HintRecorder : public PassingSystem {
 public:
  int write_back(int fd, off_t offset, off_t size) override {
    hints.push_back({true, name_of(fd), offset, size});
    return PassingSystem::write_back(fd, offset, size);
  }
  int drop_cache(int fd, off_t offset, off_t size) override {
    hints.push_back({false, name_of(fd), offset, size});
    return PassingSystem::drop_cache(fd, offset, size);
  }
  // The ranges of one kind given for the files whose names start with `stem`, in order.
  std::vector<std::pair<off_t, off_t>> ranges(bool write_back, const std::string& stem) const {
    std::vector<std::pair<off_t, off_t>> found;
    for (const Hint& hint : hints) {
      if (hint.write_back == write_back && hint.file.starts_with(stem)) {
        found.emplace_back(hint.offset, hint.size);
      }
    }
    return found;
  }
  std::vector<Hint> hints;

 private:
  static std::string name_of(int fd) {
    char target[PATH_MAX] = {};
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    std::string path(target, n > 0 ? static_cast<std::size_t>(n) : 0);
    return path.substr(path.rfind('/') + 1);
  }
};

// Steps of `step` bytes one after another from 0, each at least `step` long, ending within
// `step` of `size` (or, `exact`, at `size` itself).
void expect_steps(const std::vector<std::pair<off_t, off_t>>& ranges, off_t step, off_t size,
                  bool exact) {
  ASSERT_FALSE(ranges.empty());
  off_t at = 0;
  for (const auto& [offset, length] : ranges) {
    EXPECT_EQ(offset, at);
    if (&length != &ranges.back().second || !exact) {
      EXPECT_GE(length, exact ? 1 : step);
    }
    at = offset + length;
  }
  if (exact) {
    EXPECT_EQ(at, size);
  } else {
    EXPECT_LE(at, size);
    EXPECT_GT(at, size - step);
  }
}

// A large file is written to the disk as it grows: TEMP.DAT in the first pass and the new
// TICKET.DAT in the copy, each a step at a time and never past what it holds; TEMP.DAT's cached
// pages are let go as they are copied, and no other file's. These are hints, and one that is
// refused changes nothing.
TEST(Cancellation, TheDiskIsAskedToWriteAsTheFilesGrowAndARefusalChangesNothing) {
  const off_t step = files::io::kWriteBackStep;
  std::vector<TICKET> many(static_cast<std::size_t>(step * 5 / 2) / sizeof(TICKET),
                           make(9, "2023", 6, 3, 2024));
  many.insert(many.begin() + 1000, kSecond);
  std::vector<TICKET> left = many;
  left.erase(left.begin() + 1000);
  const std::string before = bytes(many), after = bytes(left);
  const off_t size = static_cast<off_t>(after.size());
  for (bool in_kernel : {true, false}) {
    SCOPED_TRACE(in_kernel ? "copied in the kernel" : "copied through a buffer");
    TempDir dir;
    write_file("TICKET.DAT", before);
    std::vector<Fault> no_copy;
    if (!in_kernel) no_copy.push_back({Call::Copy, "TICKET.NEW", EXDEV});
    FaultySystem failing(no_copy);
    HintRecorder recorder;
    run_program(cancel("2021", 1, "7") + "y\n");
    ASSERT_EQ(read_file("TICKET.DAT"), after);
    expect_steps(recorder.ranges(true, "TEMP.DAT"), step, size, false);
    expect_steps(recorder.ranges(true, "TICKET.NEW."), step, size, false);
    if (in_kernel) {
      // A step is copied, then written back whole.
      for (const auto& [offset, length] : recorder.ranges(true, "TICKET.NEW.")) {
        EXPECT_EQ(length, step);
      }
    }
    expect_steps(recorder.ranges(false, "TEMP.DAT"), step, size, true);
    for (const Hint& hint : recorder.hints) {
      EXPECT_TRUE(hint.file == "TEMP.DAT" || hint.file.starts_with("TICKET.NEW.")) << hint.file;
    }
  }
  struct Case {
    const char* name;
    std::vector<Fault> faults;
  } cases[] = {
      {"TEMP.DAT not written early", {{Call::WriteBack, "TEMP.DAT", EIO, 1, false, true}}},
      {"the new file not written early", {{Call::WriteBack, "TICKET.NEW", EIO, 1, false, true}}},
      {"no cache let go", {{Call::DropCache, "TEMP.DAT", EINVAL, 1, false, true}}},
      {"through a buffer, neither",
       {{Call::Copy, "TICKET.NEW", EXDEV},
        {Call::WriteBack, "", EIO, 1, false, true},
        {Call::DropCache, "", ESPIPE, 1, false, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file("TICKET.DAT", before);
    FaultySystem failing(c.faults);
    Result run = run_program(cancel("2021", 1, "7") + "y\n");
    EXPECT_GE(failing.struck(), static_cast<int>(c.faults.size()));
    EXPECT_EQ(read_file("TICKET.DAT"), after);
    EXPECT_EQ(read_file("TEMP.DAT"), after);
    EXPECT_TRUE(scratch_files().empty());
    for (int y = 1; y <= console::kRows; ++y) {
      EXPECT_EQ(row(run.screen, y).find("not cancelled"), std::string::npos) << row(run.screen, y);
    }
  }
}

}  // namespace
