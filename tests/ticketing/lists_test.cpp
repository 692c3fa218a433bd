/*
 * Checks the reserved list (key 5, TICKET.DAT) and the waiting list (key 4, WLIST.DAT) as they
 * appear on the 25-row screen. Tests write the records first, run the program with the list's key
 * and compare rows; each further k passes one pause. The first ticket stands in row 8 and a page
 * takes seventeen, so the counts 1, 17, 18 and 34 cover a short page, a full one, the step to the
 * next and two full ones. The last tests fix the columns, also for values wider than their column.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/support.hpp"

using namespace testing_support;

namespace {

const char* kHeading = "  SEAT NO.  PASSENGER NAME    FROM       TO        DATE   TRAIN NO";

class Lists : public ::testing::Test {
 protected:
  // Seats run from 1 to count and the names follow them, P1, P2 and so on, so that line(i) can
  // predict each row.
  void write_tickets(const char* file, int count) {
    std::vector<TICKET> tickets;
    for (int i = 1; i <= count; ++i) {
      tickets.push_back(make(static_cast<std::int16_t>(i), "2023", 6, 3, 2024,
                             ("P" + std::to_string(i)).c_str(), 30, 'M', "kanpur"));
    }
    write_file(file, bytes(tickets));
  }
  // Builds the expected row by padding to fixed offsets: seat at 3, name at 14, origin at 28,
  // destination at 37, date at 48 and train at 64. The origin, destination, date and train must
  // agree with what write_tickets stores.
  static std::string line(int seat) {
    std::string text = "   " + std::to_string(seat);
    text.resize(14, ' ');
    text += "P" + std::to_string(seat);
    text.resize(28, ' ');
    text += "delhi    kanpur     6/3/2024        2023";
    return text;
  }
  TempDir dir;
};

TEST_F(Lists, NoTicketsReportsNoReservationOnBothScreens) {
  struct Case {
    const char* key;
    const char* title;
  } cases[] = {{"5", "RESERVED LIST OF THE PASSENGERS"}, {"4", "WAITING LIST OF THE PASSENGERS"}};
  for (const Case& c : cases) {
    // The missing file has to come first, since the empty one stays in the folder once it is
    // written.
    for (bool empty_file : {false, true}) {
      if (empty_file) write_file(c.key[0] == '5' ? "TICKET.DAT" : "WLIST.DAT", "");
      Result run = run_program(c.key);
      EXPECT_EQ(row(run.screen, 1), std::string(24, ' ') + c.title);
      EXPECT_EQ(row(run.screen, 2), std::string(24, ' ') + std::string(30, '*'));
      EXPECT_EQ(row(run.screen, 3), "");
      EXPECT_EQ(row(run.screen, 5), kHeading);
      EXPECT_EQ(row(run.screen, 6), std::string(72, '*'));
      EXPECT_EQ(row(run.screen, 11), " No reservation in this category.");
    }
  }
  EXPECT_FALSE(file_exists("TICKET.DAT") && read_file("TICKET.DAT") != "");
}

TEST_F(Lists, OneTicket) {
  write_tickets("TICKET.DAT", 1);
  Result run = run_program("5");
  EXPECT_EQ(row(run.screen, 8), line(1));
  EXPECT_EQ(row(run.screen, 9), "");
  // The closing prompt stands two rows below the last ticket; with one ticket in row 8 that is row
  // 10.
  EXPECT_EQ(row(run.screen, 10), "Press any key to continue...");
  EXPECT_EQ(row(run_program("5k").screen, 6, 29).substr(0, 22), "** KARVENDOLIMASTRE **");
}

TEST_F(Lists, SeventeenTicketsFillAPageThatPausesWithoutAPrompt) {
  write_tickets("TICKET.DAT", 17);
  Result page = run_program("5");
  // Seventeen tickets fill rows 8 to 24, which leaves only row 25 free.
  for (int i = 1; i <= 17; ++i) EXPECT_EQ(row(page.screen, 7 + i), line(i)) << i;
  EXPECT_EQ(row(page.screen, 25), "");
  EXPECT_EQ(row(page.screen, 7), "");

  // One key: the table is cleared, and the closing message's second line feed scrolls.
  Result end = run_program("5k");
  // One row higher than on the page before, because of the scroll.
  EXPECT_EQ(row(end.screen, 4), kHeading);
  EXPECT_EQ(row(end.screen, 5), std::string(72, '*'));
  for (int y = 6; y <= 24; ++y) EXPECT_EQ(row(end.screen, y), "") << y;
  EXPECT_EQ(row(end.screen, 25), "Press any key to continue...");
  // The menu title is not there yet: the first key only ended the page, and the closing message
  // waits for another.
  EXPECT_EQ(row(end.screen, 6, 29).substr(0, 1), "");
  EXPECT_EQ(row(run_program("5kk").screen, 6, 29).substr(0, 22), "** KARVENDOLIMASTRE **");
}

TEST_F(Lists, EighteenTicketsGoOnOnASecondPage) {
  write_tickets("TICKET.DAT", 18);
  Result second = run_program("5k");
  EXPECT_EQ(row(second.screen, 5), kHeading);
  // The second page starts again at row 8, so ticket 18 takes the place ticket 1 had.
  EXPECT_EQ(row(second.screen, 8), line(18));
  EXPECT_EQ(row(second.screen, 9), "");
  EXPECT_EQ(row(second.screen, 10), "Press any key to continue...");
}

TEST_F(Lists, ThirtyFourTicketsPauseTwice) {
  write_tickets("WLIST.DAT", 34);
  Result first = run_program("4");
  EXPECT_EQ(row(first.screen, 24), line(17));
  Result second = run_program("4k");
  EXPECT_EQ(row(second.screen, 8), line(18));
  EXPECT_EQ(row(second.screen, 24), line(34));
  // The second page is full as well, so it needs its own key before the closing message comes.
  Result end = run_program("4kk");
  EXPECT_EQ(row(end.screen, 25), "Press any key to continue...");
  EXPECT_EQ(row(end.screen, 23), "");
}

TEST_F(Lists, ValuesStartAtTheirColumnsAndOverwriteEachOther) {
  std::vector<TICKET> tickets = {
      make(52, "2021", 5, 3, 2024, "ABCDEFGHIJKLMNOPQRST", 30, 'M', "gwalior"),
      make(7, "2029", 10, 12, 2024, "SHORT", 30, 'F', "shimla")};
  write_file("WLIST.DAT", bytes(tickets));
  Result run = run_program("4");
  // The 20-character name is overwritten from column 29 by the origin; its last letter stays.
  EXPECT_EQ(row(run.screen, 8),
            "   52         ABCDEFGHIJKLMNdelhiT   gwalior    5/3/2024        2021");
  // 10/12/2024 is two characters longer than 5/3/2024, yet the train number starts at the same
  // column, since values are placed and not strung together.
  EXPECT_EQ(row(run.screen, 9),
            "   7          SHORT         delhi    shimla     10/12/2024      2029");
  EXPECT_EQ(run.screen.row(8).substr(48, 8), "5/3/2024");
}

TEST_F(Lists, ADamagedRecordShowsItsFieldsUpToTheirWidth) {
  TICKET damaged = make(-3, "2021", 5, 3, 2024);
  // Filling the whole array leaves no terminating NUL, so only the field's width can end the text.
  std::memset(damaged.name, 'N', sizeof damaged.name);
  std::memset(damaged.from, 'F', sizeof damaged.from);
  std::memset(damaged.to, '\x1b', sizeof damaged.to);
  std::memset(damaged.tr_no, 'T', sizeof damaged.tr_no);
  // The four extra bytes are no full record; the prompt in row 10 shows that just one ticket was
  // listed.
  write_file("TICKET.DAT", bytes(damaged) + "tail");
  Result run = run_program("5");
  std::string shown = run.screen.row(8);
  EXPECT_EQ(shown.substr(3, 2), "-3");
  // The name is longer than these 14 characters; the origin, drawn later at offset 28, covers the
  // rest.
  EXPECT_EQ(shown.substr(14, 14), std::string(14, 'N'));
  EXPECT_EQ(shown.substr(28, 9), std::string(9, 'F'));
  EXPECT_EQ(shown.substr(37, 11), std::string(11, '\x1b'));  // drawn as glyphs, never acted on
  EXPECT_EQ(shown.substr(48, 8), "5/3/2024");
  // Five letters and then a blank: the output stops at the width of tr_no and does not run on into
  // the next field.
  EXPECT_EQ(shown.substr(64, 6), "TTTTT ");
  EXPECT_EQ(row(run.screen, 10), "Press any key to continue...");
}

}  // namespace
