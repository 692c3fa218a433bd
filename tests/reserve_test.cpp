/*
 * Plays whole reservation dialogues as strings of keys and checks the rows left on the screen and
 * the records stored in TICKET.DAT and WLIST.DAT. Helpers supply the keys of one stage each and
 * are joined in the order the program asks; a script that stops early leaves the screen of that
 * moment to be examined. Runs in the same folder share its files, but the seat count starts again
 * with each run, so tests that depend on counting put their keys into one run. Failed saves are
 * staged by a FaultySystem that is alive during the run.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "tests/faulty_system.hpp"
#include "tests/scripted.hpp"
#include "tests/support.hpp"

using namespace testing_support;

namespace {

class Reservation : public ::testing::Test {
 protected:
  // Each test gets a folder of its own; tests that need several clean starts create further ones
  // inside.
  TempDir dir;
};

TEST_F(Reservation, SavedTicketsGetSeatOneThenTwoWithEveryField) {
  run_program(reserve("2021", 1, "RAVI KUMAR", "26", "f", "3") + save("Y") +
              reserve("2021", 1, "ANU", "40", "M", "1") + save("y"));
  std::string stored = read_file("TICKET.DAT");
  ASSERT_EQ(stored.size(), 152U);
  // The fare is three quarters of the distance with the fraction dropped: 5967 km gives 4475.25,
  // stored as 4475. The sex is stored in the case it was typed.
  EXPECT_EQ(stored.substr(0, 76),
            bytes(make(1, "2021", 5, 3, 2024, "RAVI KUMAR", 26, 'f', "gwalior", 5967, 4475)));
  EXPECT_EQ(stored.substr(76),
            bytes(make(2, "2021", 5, 3, 2024, "ANU", 40, 'M', "mumbai", 10000, 7500)));
}

TEST_F(Reservation, TheScreensOfOneReservation) {
  // The keys end after the train number, so the date question is still open on the screen.
  Result dates = run_program("2 2025\n");
  EXPECT_EQ(row(dates.screen, 1),
            "You can reserve ticket only for 3 days, following the current date.");
  EXPECT_EQ(row(dates.screen, 3).substr(0, 14), "1: 5/3/2024   ");
  EXPECT_EQ(row(dates.screen, 5), "Enter sno. of the date for Reservation -");

  // The "k" is the key press that leads from the route's distance to the ticket card; save()
  // includes that key itself, which is why it follows reserve() directly elsewhere.
  Result card = run_program(reserve("2025", 2, "MEERA", "33", "F", "2") + "k");
  EXPECT_EQ(row(card.screen, 9), "         SEAT NO. 1" + std::string(29, ' ') + "Date : 6/3/2024");
  EXPECT_EQ(row(card.screen, 12), std::string(34, ' ') + "From : delhi  To : bhopal");
  EXPECT_EQ(row(card.screen, 13), std::string(34, ' ') + "Kms. 6588");
  EXPECT_EQ(row(card.screen, 18), "         Total Fair : 4941");
  EXPECT_EQ(row(card.screen, 23), "Do you want to save ticket (y/n)");

  // An answer that is neither yes nor no repeats the question on the next row; the "y" that
  // follows then saves exactly one ticket.
  Result asked_again = run_program(reserve("2025", 2) + save("q") + "y\n");
  EXPECT_EQ(tickets_in("TICKET.DAT").size(), 1U);
  Result repeat = run_program(reserve("2025", 2) + save("q"));
  EXPECT_EQ(row(repeat.screen, 23), "Do you want to save ticket (y/n) q");
  EXPECT_EQ(row(repeat.screen, 24), "Do you want to save ticket (y/n)");
  EXPECT_EQ(row(asked_again.screen, 6, 29).substr(0, 22), "** KARVENDOLIMASTRE **");
}

// The count belongs to a pair of train and date choice. In the second case 2023 on date 1 gets 1,
// 2 and later 3, while 2023 on date 2 and 2025 on date 1 each start at 1. In the third, seat 1 is
// cancelled and the next ticket still gets 2, so only 2 remains in the file.
TEST_F(Reservation, SeatsAreCountedPerTrainAndDateChoice) {
  struct Case {
    const char* name;
    std::string keys;
    std::vector<std::int16_t> seats;
  } cases[] = {
      {"N gives the seat back",
       reserve("2021", 1) + save("n") + reserve("2021", 1) + save("y"),
       {1}},
      {"per train and per date",
       reserve("2023", 1) + save("y") + reserve("2023", 1) + save("y") + reserve("2023", 2) +
           save("y") + reserve("2025", 1) + save("y") + reserve("2023", 1) + save("y"),
       {1, 2, 1, 1, 3}},
      {"a cancellation gives no number back",
       saved("2027", 4) + cancel("2027", 4, "1") + "y\n" + saved("2027", 4),
       {2}},
  };
  for (const Case& c : cases) {
    // Tickets of an earlier case would show up in the seats read below, so each case starts in an
    // empty folder.
    TempDir fresh;
    run_program(c.keys);
    std::vector<std::int16_t> seats;
    for (const TICKET& ticket : tickets_in("TICKET.DAT")) seats.push_back(ticket.seat_no);
    EXPECT_EQ(seats, c.seats) << c.name;
  }
}

// The count is kept by the running program and not derived from TICKET.DAT, so the third ticket
// has seat 1 although the file already holds one. Waiting numbers, in contrast, do run on from
// their file.
TEST_F(Reservation, ARestartCountsFromOneAgain) {
  run_program(reserve("2029", 1) + save("y") + reserve("2029", 1) + save("y"));
  run_program(reserve("2029", 1) + save("y"));
  std::vector<TICKET> tickets = tickets_in("TICKET.DAT");
  ASSERT_EQ(tickets.size(), 3U);
  EXPECT_EQ(tickets[2].seat_no, 1);
}

TEST_F(Reservation, AgesOfFiveOrLessNeedNoTicket) {
  // Text that is not a number, such as "x", is handled like an age of five or less.
  for (const std::string age : {"5", "0", "-3", "x"}) {
    std::string keys = reserve_date("2021", 1) + "KID\n" + age + "\n";
    Result run = run_program(keys);
    EXPECT_EQ(row(run.screen, 7), " No ticket is required upto age of 5") << age;
    EXPECT_EQ(row(run_program(keys + "k").screen, 6, 29).substr(0, 22), "** KARVENDOLIMASTRE **")
        << age;
  }
  EXPECT_FALSE(file_exists("TICKET.DAT"));
  // Six is the lowest age that gets a ticket.
  run_program(reserve("2021", 1, "SIX", "6") + save("y"));
  EXPECT_EQ(tickets_in("TICKET.DAT").at(0).seat_no, 1);  // nothing was counted before
}

TEST_F(Reservation, TheSexQuestionRepeatsUntilMOrF) {
  // The argument "x\nf" holds two answers: the first is refused and the question comes again two
  // rows further down.
  Result asked = run_program(reserve_date("2021", 1) + passenger("RAVI", "30", "x\nf"));
  EXPECT_EQ(row(asked.screen, 7), " Enter sex (M/F) : x");
  EXPECT_EQ(row(asked.screen, 9), " Enter sex (M/F) : f");
  EXPECT_EQ(row(asked.screen, 10), " DELHI-MUMBAI EXPRESS");  // the route menu follows
  Result card = run_program(reserve("2021", 1, "RAVI", "30", "x\nf") + "k");
  EXPECT_EQ(row(card.screen, 16, 10), "Passenger age : 30             Sex : f");
  run_program(reserve("2021", 1, "RAVI", "30", "x\nf") + save("y"));
  EXPECT_EQ(tickets_in("TICKET.DAT").at(0).sex, 'f');
}

TEST_F(Reservation, AWrongRouteChoiceStaysUntilAKeyAndCountsNothing) {
  Result shown = run_program(reserve("2021", 1, "RAVI", "30", "m", "4"));
  EXPECT_EQ(row(shown.screen, 14), "Wrong choice!!!");
  // Choices run from 1 to 3, so 4 and 0 test both sides. The "k" leaves the message, and the valid
  // reservation in the same run still gets seat 1.
  run_program(reserve("2021", 1, "RAVI", "30", "m", "0") + "k" + reserve("2021", 1) + save("y"));
  std::vector<TICKET> tickets = tickets_in("TICKET.DAT");
  ASSERT_EQ(tickets.size(), 1U);
  EXPECT_EQ(tickets[0].seat_no, 1);
}

TEST_F(Reservation, ATrainWithoutRoutesIsInvalid) {
  // A 25-byte train record made by hand: the number at offset 0 with its NUL, the name from offset
  // 5, the rest zero.
  std::string train(25, '\0');
  train.replace(0, 4, "3001");
  train.replace(5, 5, "LOCAL");
  write_file("TRAIN.DAT", train);
  Result run = run_program(reserve_date("3001", 1) + passenger());
  EXPECT_EQ(row(run.screen, 10), "Train no. is invalid");
  EXPECT_EQ(row(run.screen, 8), "");  // no route menu
  EXPECT_FALSE(file_exists("TICKET.DAT"));
}

TEST_F(Reservation, AFailedSaveIsReportedAndGivesTheSeatBack) {
  // A fresh file: its write, its flush and the flush of the folder can each fail.
  for (const Fault& fault :
       {Fault{Call::Write, "TICKET.DAT", ENOSPC}, Fault{Call::Sync, "TICKET.DAT", ENOSPC},
        Fault{Call::Sync, kFolder, ENOSPC}}) {
    TempDir fresh;
    run_program("7");  // the catalogue is seeded before the fault is in place
    {
      // Even when only the folder's flush fails, with the ticket already written, the new file has
      // to be gone again.
      FaultySystem failing({fault});
      Result run = run_program(reserve("2021", 1) + save("y"));
      EXPECT_EQ(row(run.screen, 25), std::string("Ticket not saved: ") + std::strerror(ENOSPC));
      EXPECT_FALSE(file_exists("TICKET.DAT"));
    }
    FaultySystem failing({fault});
    // The fault strikes only the first save. The "k" leaves the error message, and the second
    // save, in the same run, must succeed with seat 1, which shows that the failed one gave its
    // number back.
    run_program(reserve("2021", 1) + save("y") + "k" + reserve("2021", 1) + save("y"));
    std::vector<TICKET> tickets = tickets_in("TICKET.DAT");
    ASSERT_EQ(tickets.size(), 1U);
    EXPECT_EQ(tickets[0].seat_no, 1);
  }
}

// fifty() has to be part of the same run as the next reservation, because the count would not
// survive a restart.
TEST_F(Reservation, The51stOffersTheWaitingList) {
  Result asked = run_program(fifty() + reserve("2021", 1));
  EXPECT_EQ(row(asked.screen, 15), " No. of  Kms. : 10000No more seats available!!!");
  EXPECT_EQ(row(asked.screen, 16), " We can reserve tickets on basis of waiting list");
  EXPECT_EQ(row(asked.screen, 17), " Do you still want to reserve (y/n):");

  // "n": no registration; the card shows 51; N gives the number back.
  Result card = run_program(fifty() + reserve("2021", 1) + "n\nk");
  EXPECT_EQ(row(card.screen, 9).substr(0, 20), "         SEAT NO. 51");
  {
    TempDir fresh;
    // Declining the waiting list goes on with an ordinary ticket. The first 51 is refused at the
    // save question, so the second attempt gets 51 again and the file ends with 51 tickets.
    run_program(fifty() + reserve("2021", 1) + "n\n" + save("n") + reserve("2021", 1) + "n\n" +
                save("y"));
    std::vector<TICKET> tickets = tickets_in("TICKET.DAT");
    EXPECT_EQ(tickets.size(), 51U);
    EXPECT_EQ(tickets.back().seat_no, 51);
    EXPECT_FALSE(file_exists("WLIST.DAT"));
  }

  // "Y" is not yes.
  Result upper = run_program(fifty("2023", 2) + reserve("2023", 2) + "Y\nk");
  // At the ticket's save question a capital "Y" does save; here it counts as a no, so the card
  // appears and nobody is registered.
  EXPECT_EQ(row(upper.screen, 9).substr(0, 20), "         SEAT NO. 51");
  EXPECT_FALSE(file_exists("WLIST.DAT"));
}

TEST_F(Reservation, YesAtTheWaitingListQuestionRegistersAndThenGoesOn) {
  std::string full = fifty();
  Result card = run_program(full + reserve("2021", 1) + "y\n" + waiting());
  // The reservation in progress keeps 51, so the first waiting number is 52.
  EXPECT_EQ(row(card.screen, 9).substr(0, 20), "         SEAT NO. 52");
  EXPECT_EQ(row(card.screen, 23), "Do you want to save the ticket for waiting list(y/n):");

  Result more = run_program(full + reserve("2021", 1) + "y\n" + waiting() + "y\n");
  EXPECT_EQ(row(more.screen, 24), "Do you want to reserve more tickets(y/n):");

  // Saved, no more; then the reservation's own card with 51 and its save question.
  TempDir fresh;
  // A waiting ticket left by the run before would make this one 53 and the file longer than 76
  // bytes, hence the separate folder.
  Result back = run_program(full + reserve("2021", 1) + "y\n" + waiting() + "y\nn\nk");
  EXPECT_EQ(row(back.screen, 9).substr(0, 20), "         SEAT NO. 51");
  EXPECT_EQ(row(back.screen, 23), "Do you want to save ticket (y/n)");
  std::string stored = read_file("WLIST.DAT");
  ASSERT_EQ(stored.size(), 76U);
  EXPECT_EQ(stored, bytes(make(52, "2021", 5, 3, 2024, "WAITER", 40, 'F', "jaipur", 3528, 2646)));
}

// Numbers continue per train and date, starting at 52 when there are none. In the seeded case 60
// belongs to another train and 70 to another date, so 53 is followed by 54, appended at the end of
// the file.
TEST_F(Reservation, WaitingNumbersRunOnFromTheWaitingFile) {
  struct Case {
    const char* name;
    std::string wlist;
    std::string answers;  // after the first registration's save answer
    std::vector<std::int16_t> stored;
  } cases[] = {
      {"empty file: 52", "", "n\n", {52}},
      {"the seeded example: 54",
       bytes(std::vector{make(52, "2021", 5, 3, 2024), make(53, "2021", 5, 3, 2024),
                         make(60, "2023", 5, 3, 2024), make(70, "2021", 6, 3, 2024)}),
       "n\n",
       {52, 53, 60, 70, 54}},
      {"a series of two", "", "y\n" + waiting("SECOND") + "y\nn\n", {52, 53}},
      {"Y ends the series", "", "Y\n", {52}},
      {"N at the save question asks nothing more", "", "", {}},
  };
  for (const Case& c : cases) {
    TempDir fresh;
    if (!c.wlist.empty()) write_file("WLIST.DAT", c.wlist);
    // The case's name decides the answer: one that starts with "N at" refuses the save, any other
    // accepts it. Renaming a case can change what it tests.
    std::string first_save = std::string(c.name).find("N at") == 0 ? "N\n" : "y\n";
    Result run =
        run_program(fifty() + reserve("2021", 1) + "y\n" + waiting() + first_save + c.answers);
    std::vector<std::int16_t> numbers;
    for (const TICKET& ticket : tickets_in("WLIST.DAT")) numbers.push_back(ticket.seat_no);
    EXPECT_EQ(numbers, c.stored) << c.name;
    // Whatever the series did, the reservation's card comes next and waits for its key.
    EXPECT_EQ(row(run.screen, 5), "    " + std::string(72, '*')) << c.name;
    // The seat number on row 9 is drawn only after the key, so an empty row shows that the card is
    // still waiting.
    EXPECT_EQ(row(run.screen, 9), "") << c.name;
  }
}

TEST_F(Reservation, YesTypedAtTheSaveQuestionSavesAndEndsTheSeries) {
  Result run = run_program(fifty() + reserve("2021", 1) + "y\n" + waiting() + "yes\n");
  // No key came after "yes": the further question took the leftover "e" as its no, and the
  // reservation's card stands waiting for its key.
  EXPECT_EQ(row(run.screen, 5), "    " + std::string(72, '*'));
  // The rest of the word after the "e" does not serve as the key the card waits for.
  EXPECT_EQ(row(run.screen, 9), "");
  EXPECT_EQ(tickets_in("WLIST.DAT").size(), 1U);
}

// Either way out shows a message until a key is pressed, stores nothing and returns to the
// reservation's own card.
TEST_F(Reservation, TheRegistrationEndsOnAYoungPassengerOrAWrongRoute) {
  for (const std::string& keys :
       {waiting("KID", "5") + "k", waiting("LOST", "40", "m", "7") + "k"}) {
    Result run = run_program(fifty() + reserve("2021", 1) + "y\n" + keys);
    EXPECT_FALSE(file_exists("WLIST.DAT")) << keys;
    EXPECT_EQ(row(run.screen, 5), "    " + std::string(72, '*')) << keys;
  }
  Result wrong =
      run_program(fifty() + reserve("2021", 1) + "y\n" + waiting("LOST", "40", "m", "7"));
  EXPECT_EQ(row(wrong.screen, 14), "Wrong choice!!!");
  EXPECT_EQ(row(wrong.screen, 8), "         DELHI-MUMBAI EXPRESS");
}

// 32767 is the largest value a 16-bit seat number can hold, so there is no next number for this
// train and date. The registration is refused and the file stays as it was.
TEST_F(Reservation, AWaitingListThatCannotCountFurtherIsFull) {
  write_file("WLIST.DAT", bytes(make(32767, "2021", 5, 3, 2024)));
  Result run = run_program(fifty() + reserve("2021", 1) + "y\n");
  EXPECT_EQ(row(run.screen, 20), "Waiting list is full");
  EXPECT_EQ(read_file("WLIST.DAT"), bytes(make(32767, "2021", 5, 3, 2024)));
}

}  // namespace
