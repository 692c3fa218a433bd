#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/menu.hpp"
#include "tests/support/faulty_system.hpp"
#include "tests/support/scripted.hpp"
#include "tests/support/support.hpp"
#include "ticketing/ticketing.hpp"

using namespace testing_support;

namespace {

class Reservation : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(Reservation, SavedTicketsGetSeatOneThenTwoWithEveryField) {
  run_program(reserve("2021", 1, "RAVI KUMAR", "26", "f", "3") + save("Y") +
              reserve("2021", 1, "ANU", "40", "M", "1") + save("y"));
  std::string stored = read_file("TICKET.DAT");
  ASSERT_EQ(stored.size(), 152U);
  // The first ticket as the file holds it, field by field: integers little-endian, texts
  // NUL-padded to their widths.
  const std::string first(
      "\x01\x00"                                    // seat_no 1
      "\x4f\x17"                                    // kms 5967
      "RAVI KUMAR\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"  // name[26]
      "f"                                           // sex
      "2021\0"                                      // tr_no[5]
      "\x1a\x00"                                    // age 26
      "\x7b\x11"                                    // fair 4475
      "\x05\x00"                                    // dd 5
      "\x03\x00"                                    // mm 3
      "\xe8\x07"                                    // yy 2024
      "delhi\0\0\0\0\0\0\0\0\0\0"                   // from[15]
      "gwalior\0\0\0\0\0\0\0\0",                    // to[15]
      76);
  EXPECT_EQ(stored.substr(0, 76), first);
  EXPECT_EQ(stored.substr(76),
            bytes(make(2, "2021", 5, 3, 2024, "ANU", 40, 'M', "mumbai", 10000, 7500)));
}

TEST_F(Reservation, TheScreensOfOneReservation) {
  Result dates = run_program("2 2025\n");
  EXPECT_EQ(row(dates.screen, 1),
            "You can reserve ticket only for 3 days, following the current date.");
  EXPECT_EQ(row(dates.screen, 3).substr(0, 14), "1: 5/3/2024   ");
  EXPECT_EQ(row(dates.screen, 5), "Enter sno. of the date for Reservation -");

  Result card = run_program(reserve("2025", 2, "MEERA", "33", "F", "2") + "k");
  EXPECT_EQ(row(card.screen, 9), "         SEAT NO. 1" + std::string(29, ' ') + "Date : 6/3/2024");
  EXPECT_EQ(row(card.screen, 12), std::string(34, ' ') + "From : delhi  To : bhopal");
  EXPECT_EQ(row(card.screen, 13), std::string(34, ' ') + "Kms. 6588");
  EXPECT_EQ(row(card.screen, 18), "         Total Fair : 4941");
  EXPECT_EQ(row(card.screen, 23), "Do you want to save ticket (y/n)");

  Result asked_again = run_program(reserve("2025", 2) + save("q") + "y\n");
  EXPECT_EQ(tickets_in("TICKET.DAT").size(), 1U);
  Result repeat = run_program(reserve("2025", 2) + save("q"));
  EXPECT_EQ(row(repeat.screen, 23), "Do you want to save ticket (y/n) q");
  EXPECT_EQ(row(repeat.screen, 24), "Do you want to save ticket (y/n)");
  EXPECT_EQ(row(asked_again.screen, 6, 29).substr(0, 22), "** KARVENDOLIMASTRE **");
}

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
    TempDir fresh;
    run_program(c.keys);
    std::vector<std::int16_t> seats;
    for (const TICKET& ticket : tickets_in("TICKET.DAT")) seats.push_back(ticket.seat_no);
    EXPECT_EQ(seats, c.seats) << c.name;
  }
}

TEST_F(Reservation, ARestartGoesOnAfterTheSeatsOfTheFirstRun) {
  run_program(reserve("2029", 1) + save("y") + reserve("2029", 1) + save("y"));
  run_program(reserve("2029", 1) + save("y"));
  std::vector<std::int16_t> seats;
  for (const TICKET& ticket : tickets_in("TICKET.DAT")) seats.push_back(ticket.seat_no);
  EXPECT_EQ(seats, (std::vector<std::int16_t>{1, 2, 3}));
}

bool at_menu(const Result& run) {
  return row(run.screen, 6, 29).substr(0, 22) == "** KARVENDOLIMASTRE **";
}

// What TICKET.DAT holds when the run starts decides the next seat: the highest stored one of the
// same train and travel date, whatever else the file holds, and never beyond the train's fifty.
TEST_F(Reservation, TheNextSeatGoesOnAfterTheHighestStoredOne) {
  struct Case {
    const char* name;
    std::vector<TICKET> stored;
    std::string keys;
    std::vector<std::int16_t> added;  // the seats of the tickets the run appends
  } cases[] = {
      {"gaps; other trains, dates and numbers do not count",
       {make(1, "2029", 5, 3, 2024), make(5, "2029", 5, 3, 2024), make(3, "2029", 5, 3, 2024),
        make(9, "2029", 6, 3, 2024), make(9, "2029", 5, 4, 2024), make(9, "2029", 5, 3, 2025),
        make(20, "2021", 5, 3, 2024), make(30, "202", 5, 3, 2024)},
       saved("2029", 1) + saved("2029", 1),
       {6, 7}},
      {"N gives back the seat after the stored ones",
       {make(1, "2029", 5, 3, 2024), make(2, "2029", 5, 3, 2024)},
       reserve("2029", 1) + save("n") + saved("2029", 1),
       {3}},
      {"another day's tickets of the train do not count",
       {make(4, "2029", 5, 3, 2024)},
       saved("2029", 2),
       {1}},
      {"a seat above fifty counts as the fiftieth",
       {make(32767, "2029", 5, 3, 2024)},
       reserve("2029", 1) + "n\n" + stray_blanks(26) + saved(" 2029 ", 2),
       {1}},
      {"fifty stored: the 51st, then a seat of another train",
       fifty_stored(),
       reserve("2021", 1) + "n\n" + stray_blanks(31) + saved(" 2023 ", 1),
       {1}},
  };
  for (const Case& c : cases) {
    TempDir fresh;
    write_file("TICKET.DAT", bytes(c.stored));
    run_program(c.keys);
    std::vector<TICKET> tickets = tickets_in("TICKET.DAT");
    ASSERT_GE(tickets.size(), c.stored.size()) << c.name;
    std::vector<std::int16_t> added;
    for (std::size_t i = c.stored.size(); i < tickets.size(); ++i) {
      added.push_back(tickets[i].seat_no);
    }
    EXPECT_EQ(added, c.added) << c.name;
  }
  // The stored seat beyond fifty offers the waiting list with 51: the first waiting number is 52.
  write_file("TICKET.DAT", bytes(make(32767, "2029", 5, 3, 2024)));
  Result full = run_program(reserve("2029", 1));
  EXPECT_EQ(row(full.screen, 15), " No. of  Kms. : 5890No more seats available!!!");
  run_program(reserve("2029", 1) + "y\n" + waiting() + "y\nn\n");
  ASSERT_EQ(tickets_in("WLIST.DAT").size(), 1U);
  EXPECT_EQ(tickets_in("WLIST.DAT")[0].seat_no, 52);
}

// A device whose clock passes midnight once `before` keys have been read.
class MidnightDevice : public console::ScriptedDevice {
 public:
  MidnightDevice(const std::string& keys, std::size_t before)
      : console::ScriptedDevice(keys), before_(before) {}
  int read_byte(int wait_ms, const console::Screen& screen) override {
    if (read_++ == before_) testing_support::fix_today({6, 3, 2024});
    return console::ScriptedDevice::read_byte(wait_ms, screen);
  }

 private:
  std::size_t before_;
  std::size_t read_ = 0;
};

TEST_F(Reservation, ARunThatPassesMidnightCountsTheNewDateByItself) {
  // Before midnight: seats 1 and 2 of 5/3, and one of 6/3 declined, so that no file holds it.
  const std::string before =
      saved("2021", 1) + saved("2021", 1) + saved("2021", 2) + reserve("2021", 2) + save("n");
  // After it, date choice 1 is 6/3: its count goes on from that date's one seat.
  const std::string after = saved("2021", 1) + saved("2021", 4);
  run_program("7");
  MidnightDevice device(before + after, before.size());
  console::Console screen(device);
  console::OnScreen use(screen);
  testing_support::fix_today(kToday);
  ticketing::reset_run_state();
  try {
    app::run_menu();
  } catch (const console::EndOfInput&) {
  }
  std::vector<TICKET> tickets = tickets_in("TICKET.DAT");
  ASSERT_EQ(tickets.size(), 5U);
  struct Seat {
    std::int16_t seat, day;
    bool operator==(const Seat&) const = default;
  };
  std::vector<Seat> seats;
  for (const TICKET& ticket : tickets) seats.push_back({ticket.seat_no, ticket.dd});
  EXPECT_EQ(seats, (std::vector<Seat>{{1, 5}, {2, 5}, {1, 6}, {2, 6}, {1, 9}}));
}

// Past midnight at the save question: a ticket for the day gone by is not stored, nor is its
// waiting-list twin, and the seat goes back.
TEST_F(Reservation, ATravelDateThatPassedWhileTheCardWasShownIsNotSaved) {
  const std::string card = reserve("2021", 1) + "k";
  auto midnight = [] { testing_support::fix_today({6, 3, 2024}); };
  Result run = run_program(card + "y\n", card.size(), midnight);
  EXPECT_EQ(row(run.screen, 25), "The travel date 5/3/2024 has passed");
  EXPECT_FALSE(file_exists("TICKET.DAT"));
  // The next day's seat 1 is sold next, the day gone by has none.
  run_program(card + "y\nk" + saved("2021", 1), card.size(), midnight);
  std::vector<TICKET> tickets = tickets_in("TICKET.DAT");
  ASSERT_EQ(tickets.size(), 1U);
  EXPECT_EQ(tickets[0].seat_no, 1);
  EXPECT_EQ(tickets[0].dd, 6);

  write_file("TICKET.DAT", bytes(fifty_stored()));
  const std::string waiting_card = reserve("2021", 1) + "y\n" + waiting();
  Result waited = run_program(waiting_card + "y\n", waiting_card.size(), midnight);
  EXPECT_EQ(row(waited.screen, 25), "The travel date 5/3/2024 has passed");
  EXPECT_FALSE(file_exists("WLIST.DAT"));
}

TEST_F(Reservation, AgesOfFiveOrLessNeedNoTicket) {
  for (const std::string age : {"5", "0", "-3", "x"}) {
    std::string keys = reserve_date("2021", 1) + "KID\n" + age + "\n";
    Result run = run_program(keys);
    EXPECT_EQ(row(run.screen, 7), " No ticket is required upto age of 5") << age;
    EXPECT_EQ(row(run_program(keys + "k").screen, 6, 29).substr(0, 22), "** KARVENDOLIMASTRE **")
        << age;
  }
  EXPECT_FALSE(file_exists("TICKET.DAT"));
  run_program(reserve("2021", 1, "SIX", "6") + save("y"));
  EXPECT_EQ(tickets_in("TICKET.DAT").at(0).seat_no, 1);  // nothing was counted before
}

TEST_F(Reservation, TheSexQuestionRepeatsUntilMOrF) {
  Result asked =
      run_program(reserve_date("2021", 1) + passenger("RAVI", "30", kWrongAnswer + "\nf"));
  EXPECT_EQ(row(asked.screen, 7), " Enter sex (M/F) : x");
  EXPECT_EQ(row(asked.screen, 9), " Enter sex (M/F) : f");
  EXPECT_EQ(row(asked.screen, 10), " DELHI-MUMBAI EXPRESS");  // the route menu follows
  Result card = run_program(reserve("2021", 1, "RAVI", "30", kWrongAnswer + "\nf") + "k");
  EXPECT_EQ(row(card.screen, 16, 10), "Passenger age : 30             Sex : f");
  run_program(reserve("2021", 1, "RAVI", "30", kWrongAnswer + "\nf") + save("y"));
  EXPECT_EQ(tickets_in("TICKET.DAT").at(0).sex, 'f');
}

TEST_F(Reservation, AWrongRouteChoiceStaysUntilAKeyAndCountsNothing) {
  Result shown = run_program(reserve("2021", 1, "RAVI", "30", "m", "4"));
  EXPECT_EQ(row(shown.screen, 14), "Wrong choice!!!");
  run_program(reserve("2021", 1, "RAVI", "30", "m", "0") + "k" + reserve("2021", 1) + save("y"));
  std::vector<TICKET> tickets = tickets_in("TICKET.DAT");
  ASSERT_EQ(tickets.size(), 1U);
  EXPECT_EQ(tickets[0].seat_no, 1);
}

TEST_F(Reservation, ATrainWithoutRoutesIsInvalid) {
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
      FaultySystem failing({fault});
      Result run = run_program(reserve("2021", 1) + save("y"));
      EXPECT_EQ(row(run.screen, 25),
                std::string("Ticket not saved: TICKET.DAT: ") + std::strerror(ENOSPC));
      EXPECT_FALSE(file_exists("TICKET.DAT"));
    }
    FaultySystem failing({fault});
    run_program(reserve("2021", 1) + save("y") + "k" + reserve("2021", 1) + save("y"));
    std::vector<TICKET> tickets = tickets_in("TICKET.DAT");
    ASSERT_EQ(tickets.size(), 1U);
    EXPECT_EQ(tickets[0].seat_no, 1);
  }
}

TEST_F(Reservation, The51stOffersTheWaitingListAndSellsNoSeat) {
  Result asked = run_program(fifty() + reserve("2021", 1));
  EXPECT_EQ(row(asked.screen, 15), " No. of  Kms. : 10000No more seats available!!!");
  EXPECT_EQ(row(asked.screen, 16), " We can reserve tickets on basis of waiting list");
  EXPECT_EQ(row(asked.screen, 17), " Do you still want to reserve (y/n):");

  // Whatever the answer, and whatever the registration did: back at the menu with no card and
  // nothing saved, and the next reservation of the train and date is again the 51st.
  const std::string full = bytes(fifty_stored());
  for (const std::string& answers :
       {std::string("n\n"), std::string("Y\n"), "y\n" + waiting() + "y\nn\n",
        "y\n" + waiting() + "y\ny\n" + waiting("SECOND") + "y\nn\n", "y\n" + waiting() + "N\n",
        std::string("y\nKID\n5\nk"), "y\n" + waiting("LOST", "40", "m", "7") + "k"}) {
    TempDir fresh;
    write_file("TICKET.DAT", full);
    Result back = run_program(reserve("2021", 1) + answers);
    EXPECT_TRUE(at_menu(back)) << answers;
    EXPECT_EQ(read_file("TICKET.DAT"), full) << answers;
    Result again = run_program(reserve("2021", 1) + answers + reserve("2021", 1));
    EXPECT_EQ(row(again.screen, 15), " No. of  Kms. : 10000No more seats available!!!") << answers;
    EXPECT_EQ(read_file("TICKET.DAT"), full) << answers;
  }
  // "Y" is not yes: no registration.
  write_file("TICKET.DAT", full);
  EXPECT_TRUE(at_menu(run_program(reserve("2021", 1) + "Y\n")));
  EXPECT_FALSE(file_exists("WLIST.DAT"));
}

TEST_F(Reservation, YesAtTheWaitingListQuestionRegisters) {
  std::string full = fifty();
  Result card = run_program(full + reserve("2021", 1) + "y\n" + waiting());
  EXPECT_EQ(row(card.screen, 9).substr(0, 20), "         SEAT NO. 52");
  EXPECT_EQ(row(card.screen, 23), "Do you want to save the ticket for waiting list(y/n):");

  Result more = run_program(full + reserve("2021", 1) + "y\n" + waiting() + "y\n");
  EXPECT_EQ(row(more.screen, 24), "Do you want to reserve more tickets(y/n):");

  TempDir fresh;
  Result back = run_program(full + reserve("2021", 1) + "y\n" + waiting() + "y\nn\n");
  EXPECT_TRUE(at_menu(back));
  EXPECT_EQ(tickets_in("TICKET.DAT").size(), 50U);
  std::string stored = read_file("WLIST.DAT");
  ASSERT_EQ(stored.size(), 76U);
  EXPECT_EQ(stored, bytes(make(52, "2021", 5, 3, 2024, "WAITER", 40, 'F', "jaipur", 3528, 2646)));
}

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
      {"a number put back by hand: one above the highest, not the last",
       bytes(std::vector{make(52, "2021", 5, 3, 2024), make(60, "2021", 5, 3, 2024),
                         make(53, "2021", 5, 3, 2024), make(0, "2021", 5, 3, 2024)}),
       "n\n",
       {52, 60, 53, 0, 61}},
      {"a series of two", "", "y\n" + waiting("SECOND") + "y\nn\n", {52, 53}},
      {"Y ends the series", "", "Y\n", {52}},
      {"N at the save question asks nothing more", "", "", {}},
  };
  for (const Case& c : cases) {
    TempDir fresh;
    write_file("TICKET.DAT", bytes(fifty_stored()));
    if (!c.wlist.empty()) write_file("WLIST.DAT", c.wlist);
    std::string first_save = std::string(c.name).find("N at") == 0 ? "N\n" : "y\n";
    Result run = run_program(reserve("2021", 1) + "y\n" + waiting() + first_save + c.answers);
    std::vector<std::int16_t> numbers;
    for (const TICKET& ticket : tickets_in("WLIST.DAT")) numbers.push_back(ticket.seat_no);
    EXPECT_EQ(numbers, c.stored) << c.name;
    // Whatever the series did, the reservation ends with it.
    EXPECT_TRUE(at_menu(run)) << c.name;
  }
}

TEST_F(Reservation, YesTypedAtTheSaveQuestionSavesAndEndsTheSeries) {
  Result run = run_program(fifty() + reserve("2021", 1) + "y\n" + waiting() + "yes\n");
  // No key came after "yes": the further question took the leftover "e" as its no, and the
  // reservation ended with the series.
  EXPECT_TRUE(at_menu(run));
  EXPECT_EQ(tickets_in("WLIST.DAT").size(), 1U);
}

TEST_F(Reservation, TheRegistrationEndsOnAYoungPassengerOrAWrongRoute) {
  for (const std::string& keys :
       {std::string("KID\n5\nk"), waiting("LOST", "40", "m", "7") + "k"}) {
    Result run = run_program(fifty() + reserve("2021", 1) + "y\n" + keys);
    EXPECT_FALSE(file_exists("WLIST.DAT")) << keys;
    EXPECT_TRUE(at_menu(run)) << keys;
  }
  Result wrong =
      run_program(fifty() + reserve("2021", 1) + "y\n" + waiting("LOST", "40", "m", "7"));
  EXPECT_EQ(row(wrong.screen, 14), "Wrong choice!!!");
  EXPECT_EQ(row(wrong.screen, 8), "         DELHI-MUMBAI EXPRESS");
}

// Another writer that keeps to the locks (a second counter through a bind mount, any program
// that takes the lock) stores a ticket while this counter waits at its card: the save finds it
// under its own lock, says so, and counts again.
TEST_F(Reservation, ASeatStoredMeanwhileIsCountedAgainAtTheSave) {
  const std::vector<TICKET> fifty = fifty_stored();
  const std::vector<TICKET> first49(fifty.begin(), fifty.end() - 1);
  struct Case {
    const char* name;
    std::vector<TICKET> tickets;    // TICKET.DAT at the start
    std::string keys;               // up to the save answer, which is "y"
    const char* file;               // where the other writer stores...
    TICKET other;                   // ...this ticket, meanwhile
    std::string shown;              // the keys that show what follows the message
    std::vector<std::string> rows;  // rows 1 and 9 then
    std::string then;               // the keys after that
    std::vector<TICKET> added;      // to TICKET.DAT, the other writer's ticket included
    std::vector<TICKET> wlist;      // WLIST.DAT at the end
  } cases[] = {
      {"a seat: the card of the next one",
       {},
       reserve("2021", 1, "ANU") + "k",
       "TICKET.DAT",
       make(1, "2021", 5, 3, 2024, "OTHER"),
       "kk",  // the message's key, then the card's pause
       {"", "         SEAT NO. 2" + std::string(29, ' ') + "Date : 5/3/2024"},
       "y\n",
       {make(1, "2021", 5, 3, 2024, "OTHER"), make(2, "2021", 5, 3, 2024, "ANU", 30, 'm')},
       {}},
      {"the fiftieth: the waiting list's lines and question on a cleared screen",
       first49,
       reserve("2021", 1, "ANU") + "k",
       "TICKET.DAT",
       make(50, "2021", 5, 3, 2024, "OTHER"),
       "k",
       {"No more seats available!!!", ""},
       "n\n",
       {make(50, "2021", 5, 3, 2024, "OTHER")},
       {}},
      {"a waiting number: the card of the next one",
       fifty,
       reserve("2021", 1) + "y\n" + waiting("ANU"),
       "WLIST.DAT",
       make(52, "2021", 5, 3, 2024, "OTHER"),
       "k",
       {"", "         SEAT NO. 53" + std::string(28, ' ') + "Date : 5/3/2024"},
       "y\nn\n",
       {},
       {make(52, "2021", 5, 3, 2024, "OTHER"),
        make(53, "2021", 5, 3, 2024, "ANU", 40, 'F', "jaipur", 3528, 2646)}},
  };
  for (Case& c : cases) {
    TempDir fresh;
    write_file("TICKET.DAT", bytes(c.tickets));
    auto other = [&c] {
      std::string was = read_file(c.file);
      write_file(c.file, was + bytes(c.other));
    };
    Result told = run_program(c.keys + "y\n", c.keys.size(), other);
    EXPECT_EQ(row(told.screen, 25),
              "Seat " + std::to_string(c.other.seat_no) + " was sold meanwhile")
        << c.name;
    TempDir again;
    write_file("TICKET.DAT", bytes(c.tickets));
    Result next = run_program(c.keys + "y\n" + c.shown, c.keys.size(), other);
    EXPECT_EQ(row(next.screen, 1), c.rows[0]) << c.name;
    EXPECT_EQ(row(next.screen, 9), c.rows[1]) << c.name;

    TempDir whole;
    write_file("TICKET.DAT", bytes(c.tickets));
    Result done = run_program(c.keys + "y\n" + c.shown + c.then, c.keys.size(), other);
    EXPECT_TRUE(at_menu(done)) << c.name;
    EXPECT_EQ(read_file("TICKET.DAT"), bytes(c.tickets) + bytes(c.added)) << c.name;
    EXPECT_EQ(read_file("WLIST.DAT"), bytes(c.wlist)) << c.name;
  }
}

// The bytes the file code reads through the system, counted.
class ReadCounter : public PassingSystem {
 public:
  ssize_t read(int fd, void* buffer, std::size_t size, off_t offset) override {
    ssize_t n = PassingSystem::read(fd, buffer, size, offset);
    if (n > 0) bytes += static_cast<std::size_t>(n);
    return n;
  }
  std::size_t bytes = 0;
};

// The save's check reads what was added since the count, where the file is the one the count
// read, ending on the record the count read last; any other file it reads whole. So a seat
// stored meanwhile is found however the file changed.
TEST_F(Reservation, TheSaveReadsWhatWasAddedSinceTheCountOrTheWholeFileWhereItChanged) {
  std::vector<TICKET> others;
  for (int i = 0; i < 100; ++i) others.push_back(make(1 + i % 50, "2023", 5, 3, 2024, "OTHER"));
  const TICKET taken = make(1, "2021", 5, 3, 2024, "MEANWHILE");
  const std::string keys = reserve("2021", 1, "ANU") + "k";
  struct Case {
    const char* name;
    std::function<void()> change;  // between the count and the save
    bool sold;                     // the save finds seat 1 stored
  } cases[] = {
      {"grew by the seat", [&] { write_file("TICKET.DAT", bytes(others) + bytes(taken)); }, true},
      {"grew by another seat",
       [&] { write_file("TICKET.DAT", bytes(others) + bytes(make(2, "2021", 5, 3, 2024))); },
       false},
      {"replaced by a file with the seat first",
       [&] {
         write_file("NEW.DAT", bytes(taken) + bytes(others));
         std::filesystem::rename("NEW.DAT", "TICKET.DAT");
       },
       true},
      {"cut, the seat stored within what is left",
       [&] {
         std::vector<TICKET> half(others.begin(), others.begin() + 50);
         half[10] = taken;
         write_file("TICKET.DAT", bytes(half));
       },
       true},
      {"cut and grown again, the seat first",
       [&] {
         std::vector<TICKET> more(others.begin(), others.end());
         for (TICKET& ticket : more) ticket.name[0] = 'X';
         more.push_back(make(3, "2023", 5, 3, 2024));
         write_file("TICKET.DAT", bytes(taken) + bytes(more));
       },
       true},
  };
  for (const Case& c : cases) {
    TempDir fresh;
    write_file("TICKET.DAT", bytes(others));
    run_program(keys + "y\n" + "kk" + "y\n", keys.size(), c.change);
    const std::vector<TICKET> stored = tickets_in("TICKET.DAT");
    ASSERT_FALSE(stored.empty()) << c.name;
    // Seat 1 once, and the passenger on the next free seat when it was taken.
    EXPECT_EQ(stored.back().seat_no, c.sold ? 2 : 1) << c.name;
    EXPECT_EQ(std::string(stored.back().name), "ANU") << c.name;
  }
  // Where the file only grew, the save reads the record the count read last and what came after
  // it, not the hundred the count read.
  write_file("TICKET.DAT", bytes(others));
  std::unique_ptr<ReadCounter> counted;
  run_program(keys + "y\n", keys.size(), [&] {
    write_file("TICKET.DAT", bytes(others) + bytes(make(2, "2021", 5, 3, 2024)));
    counted = std::make_unique<ReadCounter>();
  });
  ASSERT_NE(counted, nullptr);
  EXPECT_LE(counted->bytes, 2 * sizeof(TICKET));
  EXPECT_EQ(tickets_in("TICKET.DAT").size(), 102U);
}

TEST_F(Reservation, AWaitingListThatCannotCountFurtherIsFull) {
  write_file("WLIST.DAT", bytes(make(32767, "2021", 5, 3, 2024)));
  Result run = run_program(fifty() + reserve("2021", 1) + "y\n");
  EXPECT_EQ(row(run.screen, 20), "Waiting list is full");
  EXPECT_EQ(read_file("WLIST.DAT"), bytes(make(32767, "2021", 5, 3, 2024)));
}

}  // namespace
