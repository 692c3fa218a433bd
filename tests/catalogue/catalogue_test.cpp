/*
 * Exercises the train catalogue, whose shared state is the file TRAIN.DAT: ADDITION seeds it,
 * TRAIN_LIST draws it and FOUND_TRAIN searches it. A test lets ADDITION create the file or writes
 * the bytes itself, then checks the file, the headless screen or the match result. Records are 25
 * raw bytes, so damaged and cut files can be made by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "catalogue/train.hpp"
#include "tests/support/support.hpp"

using namespace testing_support;

namespace {

// Builds one record as the file stores it. The struct starts zeroed, so bytes a short text leaves
// over are NUL, and the copy stops at the field's width: "2021" leaves one NUL in the five bytes
// of train_no, while a five-character number leaves none. The explicit length keeps the NULs in
// the returned string.
std::string train_record(const char* number, const char* name) {
  TRAIN train{};
  std::memcpy(train.train_no, number, std::min(std::strlen(number), sizeof train.train_no));
  std::memcpy(train.train_name, name, std::min(std::strlen(name), sizeof train.train_name));
  return std::string(reinterpret_cast<const char*>(&train), sizeof train);
}

class Catalogue : public ::testing::Test {
 protected:
  // Declared first, so the folder is constructed before the console and the train and destroyed
  // after them.
  TempDir dir;
  Headless console;
  TRAIN train{};
};

TEST_F(Catalogue, FirstStartSeedsFiveTrainsInOrderAndASecondStartLeavesThem) {
  train.ADDITION();
  std::string seeded = read_file("TRAIN.DAT");
  ASSERT_EQ(seeded.size(), 125U);
  EXPECT_EQ(seeded, train_record("2021", "MORVATHI EXPRESS") + train_record("2023", "ZOR EXPRESS") +
                        train_record("2025", "KIRVA EXPRESS") + train_record("2027", "TESMO MAIL") +
                        train_record("2029", "SOLVEGA EXPRESS"));
  // The first train as the file holds it: train_no[5], then train_name[20], NUL-padded.
  EXPECT_EQ(seeded.substr(0, 25), std::string("2021\0"
                                              "MORVATHI EXPRESS\0\0\0\0",
                                              25));
  train.ADDITION();
  EXPECT_EQ(read_file("TRAIN.DAT"), seeded);
}

TEST_F(Catalogue, AnEmptyFileStaysEmptyListsOnlyTheHeadingAndMatchesNothing) {
  // A file of no bytes still counts as existing, so ADDITION must not seed it.
  write_file("TRAIN.DAT", "");
  train.ADDITION();
  EXPECT_EQ(read_file("TRAIN.DAT"), "");
  train.TRAIN_LIST();
  EXPECT_EQ(console.row(5), std::string(53, '*'));
  EXPECT_EQ(console.row(7), "");
  EXPECT_EQ(console.con.screen().cursor_x(), 54);  // right behind the asterisks
  EXPECT_EQ(console.con.screen().cursor_y(), 5);
  EXPECT_EQ(train.FOUND_TRAIN("2021"), 0);
}

TEST_F(Catalogue, FoundTrainComparesWholeNumbers) {
  train.ADDITION();
  // The comparison is of text, not of values: "02021" misses although it equals 2021 as a number,
  // and "202" misses although it is a prefix.
  struct Case {
    const char* typed;
    int found;
  } cases[] = {{"2021", 1}, {"2029", 1}, {"2022", 0}, {"02021", 0}, {"202", 0}, {"", 0}};
  for (const Case& c : cases) EXPECT_EQ(train.FOUND_TRAIN(c.typed), c.found) << c.typed;
}

TEST_F(Catalogue, ATrailingFragmentIsNeitherListedNorMatched) {
  // The eight bytes behind the first record are less than the 25 a record needs. They begin with a
  // well-formed "9999", which would match if a short read were taken for a record.
  write_file("TRAIN.DAT", train_record("2021", "MORVATHI EXPRESS") + std::string("9999\0ABC", 8));
  train.TRAIN_LIST();
  EXPECT_EQ(console.row(7), "   2021            MORVATHI EXPRESS");
  EXPECT_EQ(console.row(8), "");
  EXPECT_EQ(train.FOUND_TRAIN("9999"), 0);
  EXPECT_EQ(train.FOUND_TRAIN("2021"), 1);
}

TEST_F(Catalogue, FieldsWithoutANulAreShownUpToTheirWidth) {
  std::string damaged(25, 'N');
  damaged.replace(0, 5, "12345");
  write_file("TRAIN.DAT", damaged);
  train.TRAIN_LIST();
  EXPECT_EQ(console.row(7), "   12345           " + std::string(20, 'N'));
  EXPECT_EQ(train.FOUND_TRAIN("12345"), 1);
  // With no NUL after the number, a comparison that ran past train_no into the name would match
  // this text.
  EXPECT_EQ(train.FOUND_TRAIN("12345NNNN"), 0);
}

TEST_F(Catalogue, TheCursorStaysBehindTheLastName) {
  train.ADDITION();
  train.TRAIN_LIST();
  // Names start in column 20 and "SOLVEGA EXPRESS" has 15 characters, so the cursor stands in
  // column 35. The fifth train is on row 11, as the first is on row 7.
  EXPECT_EQ(console.con.screen().cursor_x(), 20 + 15);
  EXPECT_EQ(console.con.screen().cursor_y(), 11);
}

TEST_F(Catalogue, MoreThan19TrainsRunOnBehindTheTextOfRow25) {
  std::string file;
  // Starts as the 22 characters of train 19's row. Trains 20 to 30 add seven each, such as
  // "3020T20", which makes 99: 80 fill the row and 19 go on to the next.
  std::string tail = "   3019            T19";
  for (int i = 1; i <= 30; ++i) {
    std::string number = std::to_string(3000 + i);
    std::string name = "T";
    name += std::to_string(i);
    file += train_record(number.c_str(), name.c_str());
    if (i > 19) {
      tail += number;
      tail += name;
    }
  }
  write_file("TRAIN.DAT", file);
  train.TRAIN_LIST();
  // Rows 7 to 25 took trains 1 to 19; the rest ran on behind the text of row 25 until its 80
  // columns were full, which scrolled the screen up one row.
  ASSERT_GT(tail.size(), 80U);
  EXPECT_EQ(console.row(6), "   3001            T1");
  EXPECT_EQ(console.row(23), "   3018            T18");
  EXPECT_EQ(console.row(24), tail.substr(0, 80));
  EXPECT_EQ(console.row(25), tail.substr(80));
}

}  // namespace
