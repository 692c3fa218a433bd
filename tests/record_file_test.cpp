/*
 * Checks append, scan and replace on real files of 76-byte TICKET records, mostly by comparing
 * whole file contents byte for byte. Failures are staged by arming a fault on a numbered step of
 * the next operation, after which the file must be as it was before. Scans have two ways to stop,
 * the end and an error, and the tests keep them apart through failed().
 */
#include "records/record_file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "records/fault.hpp"
#include "tests/support.hpp"

using namespace testing_support;

namespace {

class RecordFile : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so no test sees another's TICKET.DAT or
  // TEMP.DAT.
  TempDir dir;
};

TEST_F(RecordFile, ARecordGoesInAndComesOutUnchanged) {
  // Day 10 and age 26 put 0x0A and 0x1A into the record, 0x0D comes from the seat.
  TICKET written = make(13, "2021", 10, 3, 2024, "ABCDEFGHIJKLMNOPQRSTUVWXY", 26, 'f');
  ASSERT_TRUE(records::append("TICKET.DAT", &written, sizeof written).ok());
  std::string stored = read_file("TICKET.DAT");
  ASSERT_EQ(stored.size(), 76U);
  EXPECT_EQ(stored, bytes(written));
  // These three values are line feed, Ctrl-Z and carriage return, which a Windows text-mode stream
  // would translate or take for the end of the file. The records must therefore be written and
  // read as binary.
  EXPECT_EQ(stored[40], '\x0a');
  EXPECT_EQ(stored[36], '\x1a');
  EXPECT_EQ(stored[0], '\x0d');
  // The length 26 is passed so that the comparison includes the NUL after the 25 letters.
  EXPECT_EQ(stored.substr(4, 26), std::string("ABCDEFGHIJKLMNOPQRSTUVWXY\0", 26));

  records::Scan<TICKET> scan("TICKET.DAT");
  TICKET read{};
  ASSERT_TRUE(scan.next(read));
  EXPECT_EQ(bytes(read), stored);
  EXPECT_FALSE(scan.next(read));
  EXPECT_FALSE(scan.failed());
}

TEST_F(RecordFile, TwoAppendsMake152BytesWithTheSecondAtByte76) {
  TICKET first = make(1, "2021", 5, 3, 2024, "A");
  TICKET second = make(2, "2023", 6, 3, 2024, "B");
  records::append("TICKET.DAT", &first, sizeof first);
  records::append("TICKET.DAT", &second, sizeof second);
  std::string stored = read_file("TICKET.DAT");
  ASSERT_EQ(stored.size(), 152U);
  EXPECT_EQ(stored.substr(76), bytes(second));
}

TEST_F(RecordFile, AMissingFileScansAsEmptyAndIsNotCreated) {
  records::Scan<TICKET> scan("TICKET.DAT");
  TICKET read{};
  EXPECT_FALSE(scan.next(read));
  EXPECT_FALSE(scan.failed());
  EXPECT_FALSE(file_exists("TICKET.DAT"));
}

TEST_F(RecordFile, ATrailingFragmentIsIgnoredAndKeptByScans) {
  TICKET whole = make(1, "2021", 5, 3, 2024);
  // The file is 76 + 30 = 106 bytes: one whole record and a rest too short to be a second.
  std::string content = bytes(whole) + std::string(30, 'z');
  write_file("TICKET.DAT", content);
  records::Scan<TICKET> scan("TICKET.DAT");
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
  ASSERT_TRUE(records::append("TICKET.DAT", &second, sizeof second).ok());
  // The 30 stray bytes are gone, so the file is 152 bytes and the new record starts at 76, not at
  // 106.
  EXPECT_EQ(read_file("TICKET.DAT"), bytes(std::vector{first, second}));
}

// A successful append drops a fragment, but a failed one must leave it in place: with "frag"
// behind the old record the file has to be 80 bytes again.
TEST_F(RecordFile, AFailedAppendLeavesTheFileExactlyAsItWas) {
  TICKET old = make(1, "2021", 5, 3, 2024);
  TICKET added = make(2, "2021", 5, 3, 2024);
  struct Case {
    const char* name;
    std::string before;
    int step;
    bool partial;
  } cases[] = {
      {"write fails at once", bytes(old), 1, false},
      {"write stops half-way", bytes(old), 1, true},
      {"flush fails", bytes(old), 2, false},
      {"behind a fragment, write half-way", bytes(old) + "frag", 1, true},
      {"behind a fragment, flush fails", bytes(old) + "frag", 2, false},
  };
  for (const Case& c : cases) {
    write_file("TICKET.DAT", c.before);
    records::fault::arm(c.step, ENOSPC, c.partial);
    records::Status status = records::append("TICKET.DAT", &added, sizeof added);
    records::fault::clear();
    EXPECT_FALSE(status.ok()) << c.name;
    EXPECT_EQ(status.reason(), std::strerror(ENOSPC)) << c.name;
    EXPECT_EQ(read_file("TICKET.DAT"), c.before) << c.name;
  }
}

TEST_F(RecordFile, AFailedFirstAppendLeavesNoFile) {
  TICKET added = make(1, "2021", 5, 3, 2024);
  for (int step = 1; step <= 3; ++step) {  // the write, the flush, the directory flush
    records::fault::arm(step, EIO, true);
    EXPECT_FALSE(records::append("WLIST.DAT", &added, sizeof added).ok()) << step;
    EXPECT_FALSE(file_exists("WLIST.DAT")) << step;
  }
  // A new file takes three steps, so a fault armed on the fourth is not reached and the append
  // succeeds.
  records::fault::arm(4, EIO);
  EXPECT_TRUE(records::append("WLIST.DAT", &added, sizeof added).ok());
}

TEST_F(RecordFile, AReadErrorIsToldApartFromTheEnd) {
  write_file("TICKET.DAT", bytes(make(1, "2021", 5, 3, 2024)));
  records::fault::arm_read(1, EIO, "TICKET.DAT");
  records::Scan<TICKET> scan("TICKET.DAT");
  TICKET read{};
  // next() returns false for an error as well as for the end, so a caller has to ask failed()
  // before trusting the count.
  EXPECT_FALSE(scan.next(read));
  EXPECT_TRUE(scan.failed());
  EXPECT_EQ(scan.status().error, EIO);
}

TEST_F(RecordFile, ReplaceSwapsInACompleteCopyOrLeavesTheTargetAlone) {
  std::string old_file =
      bytes(std::vector{make(1, "2021", 5, 3, 2024), make(2, "2021", 5, 3, 2024)});
  std::string new_file = bytes(make(2, "2021", 5, 3, 2024));
  write_file("TEMP.DAT", new_file);

  // Steps: the copy's write, its flush, the rename, the directory flush.
  for (int step = 1; step <= 4; ++step) {
    write_file("TICKET.DAT", old_file);
    records::fault::arm(step, EIO);
    records::Status status =
        records::replace("TICKET.DAT", "TEMP.DAT", "TICKET.NEW", "TICKET.OLD", sizeof(TICKET));
    EXPECT_FALSE(status.ok()) << step;
    // At step 4 the rename has already been done, so here the old contents have to be put back,
    // not merely left alone.
    EXPECT_EQ(read_file("TICKET.DAT"), old_file) << step;
    EXPECT_FALSE(file_exists("TICKET.NEW")) << step;
    EXPECT_FALSE(file_exists("TICKET.OLD")) << step;
  }
  records::fault::arm(5, EIO);
  // A stale TICKET.NEW must neither stop the replacement nor end up in the result.
  write_file("TICKET.NEW", "left by a killed run");
  ASSERT_TRUE(
      records::replace("TICKET.DAT", "TEMP.DAT", "TICKET.NEW", "TICKET.OLD", sizeof(TICKET)).ok());
  EXPECT_EQ(read_file("TICKET.DAT"), new_file);
  // The source is copied, not moved, so TEMP.DAT is still there afterwards.
  EXPECT_EQ(read_file("TEMP.DAT"), new_file);
  EXPECT_FALSE(file_exists("TICKET.NEW"));
  EXPECT_FALSE(file_exists("TICKET.OLD"));
}

}  // namespace
