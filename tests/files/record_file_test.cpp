/*
 * Exercises appending, scanning and replacing 76-byte TICKET records on real files, and compares
 * the bytes left on disk. Tests build records with make(), pass them to files::append, files::Scan
 * or files::Replacement, and read the file back as a whole. For the failure cases a FaultySystem
 * object makes a chosen system call fail for as long as it lives, so its scope decides which
 * operations see the fault. Relative names work because the fixture's temporary folder is the
 * working folder.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "files/append.hpp"
#include "files/files.hpp"
#include "files/replace.hpp"
#include "files/scan.hpp"
#include "tests/support/faulty_system.hpp"
#include "tests/support/support.hpp"

using namespace testing_support;

namespace {

class RecordFile : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so files of one test never reach the next.
  TempDir dir;
};

TEST_F(RecordFile, ARecordGoesInAndComesOutUnchanged) {
  // Day 10 and age 26 put 0x0A and 0x1A into the record, 0x0D comes from the seat.
  TICKET written = make(13, "2021", 10, 3, 2024, "ABCDEFGHIJKLMNOPQRSTUVWXY", 26, 'f');
  ASSERT_TRUE(files::append("TICKET.DAT", &written, sizeof written).ok());
  std::string stored = read_file("TICKET.DAT");
  ASSERT_EQ(stored.size(), 76U);
  EXPECT_EQ(stored, bytes(written));
  // Day 10 is 0x0A at byte 40, age 26 is 0x1A at byte 36 and seat 13 is 0x0D at byte 0. Text-mode
  // I/O on some platforms alters or stops at these values, so they show that the file is treated
  // as binary.
  EXPECT_EQ(stored[40], '\x0a');
  EXPECT_EQ(stored[36], '\x1a');
  EXPECT_EQ(stored[0], '\x0d');
  // The 25 letters and their terminator fill the 26-byte name field from byte 4. The explicit
  // length keeps the final NUL, which the plain string constructor would drop.
  EXPECT_EQ(stored.substr(4, 26), std::string("ABCDEFGHIJKLMNOPQRSTUVWXY\0", 26));

  files::Scan<TICKET> scan("TICKET.DAT");
  TICKET read{};
  ASSERT_TRUE(scan.next(read));
  EXPECT_EQ(bytes(read), stored);
  EXPECT_FALSE(scan.next(read));
  EXPECT_FALSE(scan.failed());
}

TEST_F(RecordFile, TwoAppendsMake152BytesWithTheSecondAtByte76) {
  TICKET first = make(1, "2021", 5, 3, 2024, "A");
  TICKET second = make(2, "2023", 6, 3, 2024, "B");
  files::append("TICKET.DAT", &first, sizeof first);
  files::append("TICKET.DAT", &second, sizeof second);
  std::string stored = read_file("TICKET.DAT");
  ASSERT_EQ(stored.size(), 152U);
  EXPECT_EQ(stored.substr(76), bytes(second));
}

TEST_F(RecordFile, AMissingFileScansAsEmptyAndIsNotCreated) {
  files::Scan<TICKET> scan("TICKET.DAT");
  TICKET read{};
  EXPECT_FALSE(scan.next(read));
  EXPECT_FALSE(scan.failed());
  EXPECT_FALSE(file_exists("TICKET.DAT"));
}

TEST_F(RecordFile, ATrailingFragmentIsIgnoredAndKeptByScans) {
  TICKET whole = make(1, "2021", 5, 3, 2024);
  // 76 + 30 = 106 bytes: one whole record and a tail too short to be a second.
  std::string content = bytes(whole) + std::string(30, 'z');
  write_file("TICKET.DAT", content);
  files::Scan<TICKET> scan("TICKET.DAT");
  TICKET read{};
  int count = 0;
  while (scan.next(read)) ++count;
  EXPECT_EQ(count, 1);
  EXPECT_FALSE(scan.failed());
  EXPECT_EQ(read_file("TICKET.DAT"), content);
}

TEST_F(RecordFile, AnAppendAfterAFragmentLandsOnTheRecordBoundary) {
  TICKET first = make(1, "2021", 5, 3, 2024);
  TICKET second = make(2, "2021", 5, 3, 2024);
  write_file("TICKET.DAT", bytes(first) + std::string(30, 'z'));
  ASSERT_TRUE(files::append("TICKET.DAT", &second, sizeof second).ok());
  // The 30 stray bytes began at byte 76, so the new record starts there and covers them all,
  // giving 152 bytes and not 182.
  EXPECT_EQ(read_file("TICKET.DAT"), bytes(std::vector{first, second}));
}

// Every call of an append that can fail, on a new file and on an existing one with and without
// a fragment at its end: the file is as it was (or not there), byte for byte, and the reason is
// the failure's own.
TEST_F(RecordFile, EveryFailingStepOfAnAppendIsUndone) {
  const TICKET old = make(1, "2021", 5, 3, 2024);
  const TICKET added = make(2, "2021", 5, 3, 2024);
  struct Failure {
    const char* name;
    Fault fault;
    // Such a row is skipped where the file already exists: struck() must be 1, so a fault that the
    // append never reaches would fail the test.
    bool new_file_only = false;
  };
  const std::vector<Failure> failures = {
      {"open", {Call::Open, "", EIO}},
      {"write", {Call::Write, "", ENOSPC}},
      {"write half-way", {Call::Write, "", ENOSPC, 1, true}},
      {"flush", {Call::Sync, "", EIO}},
      {"folder flush", {Call::Sync, kFolder, EIO}, true},
      {"close", {Call::Close, "", EIO}},
  };
  struct Start {
    const char* name;
    bool exists;
    std::string bytes;
    bool dangling = false;  // TICKET.DAT a link to GONE.DAT, which the append would make
  };
  const std::vector<Start> starts = {
      {"new file", false, ""},
      {"new file behind a dangling link", false, "", true},
      {"existing file", true, bytes(old)},
      {"file ending in a fragment", true, bytes(old) + "fragment"},
  };
  for (const Failure& failure : failures) {
    for (const Start& start : starts) {
      if (failure.new_file_only && start.exists) continue;
      SCOPED_TRACE(std::string(failure.name) + ", " + start.name);
      // Removing a symbolic link leaves its target, and the successful append that ends a round
      // creates GONE.DAT through the link. Both names must go, or the next start would not be the
      // one its row describes.
      std::filesystem::remove("TICKET.DAT");
      std::filesystem::remove("GONE.DAT");
      if (start.exists) write_file("TICKET.DAT", start.bytes);
      if (start.dangling) std::filesystem::create_symlink("GONE.DAT", "TICKET.DAT");
      files::Status status;
      {
        // The inner scope ends the fault before the checks and the second append, which need
        // working calls. A count of 1 proves that the append really met the failure.
        FaultySystem failing({failure.fault});
        status = files::append("TICKET.DAT", &added, sizeof added);
        EXPECT_EQ(failing.struck(), 1);
      }
      EXPECT_FALSE(status.ok());
      EXPECT_EQ(status.reason(), std::strerror(failure.fault.error));
      EXPECT_EQ(file_exists("TICKET.DAT"), start.exists);
      // The undo must take away the file made behind the link but keep the link itself.
      EXPECT_EQ(std::filesystem::is_symlink("TICKET.DAT"), start.dangling);
      if (start.exists) {
        EXPECT_EQ(read_file("TICKET.DAT"), start.bytes);
      }
      // Nothing was lost on the way: the next append lands where it should.
      ASSERT_TRUE(files::append("TICKET.DAT", &added, sizeof added).ok());
      // Rounds down to whole records: 84 bytes with the fragment give 84 - 8 = 76, while 0 and 76
      // stay as they are.
      std::string whole = start.bytes.substr(0, start.bytes.size() - start.bytes.size() % 76);
      EXPECT_EQ(read_file("TICKET.DAT"), whole + bytes(added));
    }
  }
}

// A write-only file cannot give back a fragment that a failed append wrote over: the reason
// says so, and says nothing when the write was refused before it reached the fragment.
TEST_F(RecordFile, AFragmentThatCannotBePutBackIsNamedInTheReason) {
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const std::string before = bytes(make(1, "2021", 5, 3, 2024)) + "fragment";
  for (bool partial : {false, true}) {
    SCOPED_TRACE(partial ? "half-way" : "at once");
    write_file("TICKET.DAT", before);
    ASSERT_EQ(chown("TICKET.DAT", 65534, 65534), 0);
    // Owner may write but not read, so the append cannot learn what the fragment held.
    ASSERT_EQ(chmod("TICKET.DAT", 0200), 0);
    int reason[2];
    ASSERT_EQ(pipe(reason), 0);
    // Root bypasses the mode bits, so the append runs in a child that gives up root. The group is
    // changed first, since after setuid the child may no longer change it. Leaving through _exit
    // skips the destructors and exit handlers inherited from the test process.
    pid_t child = fork();
    if (child == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
      TICKET added = make(2, "2021", 5, 3, 2024);
      FaultySystem failing({{Call::Write, "TICKET.DAT", ENOSPC, 1, partial}});
      std::string text = files::append("TICKET.DAT", &added, sizeof added).reason();
      ssize_t ignored = write(reason[1], text.data(), text.size());
      (void)ignored;
      _exit(0);
    }
    // With the parent's write end closed, a child that dies without writing gives end of file and
    // n = 0, instead of blocking the read for ever.
    close(reason[1]);
    char text[256] = {};
    ssize_t n = read(reason[0], text, sizeof text - 1);
    close(reason[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_GT(n, 0);
    if (partial) {
      EXPECT_EQ(std::string(text), std::string(std::strerror(ENOSPC)) +
                                       "; the last 8 bytes of the file could not be put back");
      // The half-written record is cut off together with the 8-byte fragment it overwrote: 84
      // bytes become 76, and the whole record survives.
      EXPECT_EQ(read_file("TICKET.DAT"), before.substr(0, 76));
    } else {
      EXPECT_EQ(std::string(text), std::strerror(ENOSPC));
      EXPECT_EQ(read_file("TICKET.DAT"), before);
    }
  }
}

TEST_F(RecordFile, AFailedFirstAppendLeavesNoFile) {
  TICKET added = make(1, "2021", 5, 3, 2024);
  for (const Fault& fault : {Fault{Call::Write, "WLIST.DAT", EIO, 1, true},
                             Fault{Call::Sync, "WLIST.DAT"}, Fault{Call::Sync, kFolder}}) {
    FaultySystem failing({fault});
    EXPECT_FALSE(files::append("WLIST.DAT", &added, sizeof added).ok());
    EXPECT_FALSE(file_exists("WLIST.DAT"));
  }
  // Outside the loop no fault is active, so this shows that the failed attempts left nothing that
  // blocks a first append.
  EXPECT_TRUE(files::append("WLIST.DAT", &added, sizeof added).ok());
}

TEST_F(RecordFile, AReadErrorIsToldApartFromTheEnd) {
  write_file("TICKET.DAT", bytes(make(1, "2021", 5, 3, 2024)));
  FaultySystem failing({{Call::Read, "TICKET.DAT"}});
  files::Scan<TICKET> scan("TICKET.DAT");
  TICKET read{};
  // next() returns false both at the end and on an error, so callers need failed() to tell a short
  // list from an unreadable one.
  EXPECT_FALSE(scan.next(read));
  EXPECT_TRUE(scan.failed());
  EXPECT_EQ(scan.status().error, EIO);
}

TEST_F(RecordFile, AReplacementSwapsInACompleteCopyOrLeavesTheTargetAlone) {
  const std::string old_file =
      bytes(std::vector{make(1, "2021", 5, 3, 2024), make(2, "2021", 5, 3, 2024)});
  const TICKET kept = make(2, "2021", 5, 3, 2024);
  // Writes the one kept record to TEMP.DAT and commits only when finish() succeeded; otherwise the
  // status of finish() is returned and the target is not touched.
  auto replace = [&] {
    files::Replacement files("TICKET.DAT", "TEMP.DAT", {}, files::kTicketNew, files::kTicketOld,
                             sizeof(TICKET));
    files.via().write(&kept, sizeof kept);
    files::Status status = files.via().finish();
    return status.ok() ? files.commit() : status;
  };
  // The copy in the kernel falls back to a write, which fails as a full disk does.
  const std::vector<Fault> failed_copy = {{Call::Copy, "TICKET.NEW", EXDEV},
                                          {Call::Write, "TICKET.NEW", ENOSPC}};
  // The faults hit the copy, its flush, the rename and the folder flush in turn. After any of them
  // the target must still hold both old records, with no scratch file left behind.
  for (const std::vector<Fault>& faults : {failed_copy,
                                           {{Call::Sync, "TICKET.NEW"}},
                                           {{Call::Rename, "TICKET.NEW"}},
                                           {{Call::Sync, kFolder}}}) {
    write_file("TICKET.DAT", old_file);
    FaultySystem failing(faults);
    EXPECT_FALSE(replace().ok());
    EXPECT_EQ(read_file("TICKET.DAT"), old_file);
    EXPECT_TRUE(scratch_files().empty());
  }
  // A scratch file a killed run of this user left is removed; a file of the operator's own that
  // merely has a scratch name is not.
  write_file("TICKET.NEW.Ab12Cd", "left by a killed run");
  write_file("TICKET.OLD", "the operator's backup");
  ASSERT_TRUE(replace().ok());
  EXPECT_EQ(read_file("TICKET.DAT"), bytes(kept));
  // TEMP.DAT keeps its content after the commit, because the target receives a copy of it.
  EXPECT_EQ(read_file("TEMP.DAT"), bytes(kept));
  EXPECT_FALSE(file_exists("TICKET.NEW.Ab12Cd"));
  EXPECT_EQ(read_file("TICKET.OLD"), "the operator's backup");
  // scratch_files() goes by name, so it lists the operator's TICKET.OLD too; any other entry would
  // be a leftover of the replacement.
  EXPECT_EQ(scratch_files(), std::vector<std::string>{"TICKET.OLD"});
}

}  // namespace
