/*
 * Checks the date arithmetic of DATE and the four-day menu of CHOOSE_DATE. The first tests call
 * DATE directly; the later ones give a Headless console the typed keys, and today's date where it
 * matters, then compare the returned choice, the three output arguments and the rows of the
 * screen. Expected dates are written out as literals, so a mistake in the calendar code cannot
 * repeat itself in the expectation.
 */
#include "layouts/date.hpp"

#include <gtest/gtest.h>

#include "tests/support/support.hpp"
#include "ticketing/chooser.hpp"

using namespace testing_support;

namespace {

TEST(ExtendDate, FollowsTheGregorianCalendar) {
  struct Case {
    std::int16_t d, m, y;
    std::int16_t nd, nm, ny;
  } cases[] = {
      // Leap years: every fourth, not a century's unless a fourth century's.
      {28, 2, 2024, 29, 2, 2024}, {28, 2, 2028, 29, 2, 2028},  {28, 2, 2000, 29, 2, 2000},
      {28, 2, 1900, 1, 3, 1900},  {28, 2, 2100, 1, 3, 2100},   {28, 2, 2027, 1, 3, 2027},
      {29, 2, 2024, 1, 3, 2024},  {29, 2, 2028, 1, 3, 2028},   {29, 2, 2000, 1, 3, 2000},
      {31, 12, 2023, 1, 1, 2024}, {30, 4, 2024, 1, 5, 2024},   {30, 6, 2024, 1, 7, 2024},
      {30, 9, 2024, 1, 10, 2024}, {30, 11, 2024, 1, 12, 2024}, {30, 1, 2024, 31, 1, 2024},
      {31, 1, 2024, 1, 2, 2024},  {31, 7, 2024, 1, 8, 2024},   {27, 2, 1900, 28, 2, 1900},
      {28, 2, 2400, 29, 2, 2400}, {9, 10, 2024, 10, 10, 2024},
  };
  for (const Case& c : cases) {
    DATE date{};
    date.day = 99;  // only the arguments count
    date.EXTEND_DATE(c.d, c.m, c.y);
    EXPECT_EQ(date.day, c.nd) << c.d << "/" << c.m << "/" << c.y;
    EXPECT_EQ(date.month, c.nm) << c.d << "/" << c.m << "/" << c.y;
    EXPECT_EQ(date.year, c.ny) << c.d << "/" << c.m << "/" << c.y;
  }
}

TEST(CurrentDate, ComesFromTheClockSeam) {
  testing_support::fix_today({29, 2, 2024});
  DATE date{};
  date.CURRENT_DATE();
  EXPECT_EQ(date.day, 29);
  EXPECT_EQ(date.month, 2);
  EXPECT_EQ(date.year, 2024);
  // The fixed day outlives the DATE object, so it is lifted here. EXPECT goes on after a failure
  // where ASSERT would return, so this line is still reached and later tests do not inherit
  // 29/2/2024.
  testing_support::use_the_real_day();
  date.CURRENT_DATE();
  EXPECT_GE(date.year, 2024);
}

TEST(ChooseDate, OffersFourDaysOnOneLine) {
  struct Case {
    layouts::Day today;
    const char* line;
  } cases[] = {
      {{27, 2, 2024}, "1: 27/2/2024\t2: 28/2/2024\t3: 29/2/2024\t4: 1/3/2024"},
      {{27, 2, 2028}, "1: 27/2/2028\t2: 28/2/2028\t3: 29/2/2028\t4: 1/3/2028"},
      {{27, 2, 2100}, "1: 27/2/2100\t2: 28/2/2100\t3: 1/3/2100\t4: 2/3/2100"},
      {{26, 2, 1900}, "1: 26/2/1900\t2: 27/2/1900\t3: 28/2/1900\t4: 1/3/1900"},
      {{27, 2, 2000}, "1: 27/2/2000\t2: 28/2/2000\t3: 29/2/2000\t4: 1/3/2000"},
      {{29, 2, 2024}, "1: 29/2/2024\t2: 1/3/2024\t3: 2/3/2024\t4: 3/3/2024"},
      {{30, 12, 2023}, "1: 30/12/2023\t2: 31/12/2023\t3: 1/1/2024\t4: 2/1/2024"},
      {{29, 4, 2025}, "1: 29/4/2025\t2: 30/4/2025\t3: 1/5/2025\t4: 2/5/2025"},
  };
  for (const Case& c : cases) {
    Headless console("4\n", c.today);
    std::int16_t d = 0, m = 0, y = 0;
    // The line as the screen shows it: each tab moved the cursor to its stop.
    EXPECT_EQ(CHOOSE_DATE("\n\nprompt - ", d, m, y), 4);
    std::string expected;
    for (char ch : std::string(c.line)) {
      if (ch == '\t') {
        // Pads to the next multiple of 8 with at least one blank: "1: 27/2/2024" has 12 characters
        // and grows to 16, while a text of exactly 16 would grow to 24.
        expected.resize((expected.size() / 8 + 1) * 8, ' ');
      } else {
        expected += ch;
      }
    }
    EXPECT_EQ(console.row(1), expected) << c.line;
    std::string fourth = std::string(c.line).substr(std::string(c.line).rfind("4: ") + 3);
    EXPECT_EQ(std::to_string(d) + "/" + std::to_string(m) + "/" + std::to_string(y), fourth);
    // The prompt's first newline ends the menu's row 1 and the second leaves row 2 blank, which
    // puts the prompt and the echoed answer on row 3.
    EXPECT_EQ(console.row(3), "prompt - 4");
  }
}

TEST(ChooseDate, HandsBackTheChosenDate) {
  for (int choice = 1; choice <= 4; ++choice) {
    Headless console(std::to_string(choice) + "\n", {30, 12, 2023});
    std::int16_t d = 0, m = 0, y = 0;
    EXPECT_EQ(CHOOSE_DATE("?", d, m, y), choice);
    // From 30/12/2023 the choices cross a month and a year at once: choice 3 reads index 2, day 1,
    // and expects month 1 of 2024.
    const std::int16_t days[] = {30, 31, 1, 2};
    EXPECT_EQ(d, days[choice - 1]);
    EXPECT_EQ(m, choice <= 2 ? 12 : 1);
    EXPECT_EQ(y, choice <= 2 ? 2023 : 2024);
  }
}

TEST(ChooseDate, AnyOtherAnswerIsInvalidDataAndOneKey) {
  for (const char* typed : {"0\n", "5\n", "-1\n", "a\n", "99999\n"}) {
    Headless console(std::string(typed) + "k");
    // Starting from 7 instead of 0 reveals a refused answer that still writes to d.
    std::int16_t d = 7, m = 7, y = 7;
    EXPECT_EQ(CHOOSE_DATE("\n\nEnter sno. of the date for Reservation - ", d, m, y), 0) << typed;
    // The prompt is 41 characters long with its last blank; cutting there leaves out the echoed
    // answer, which differs in each case.
    EXPECT_EQ(console.row(3).substr(0, 41), "Enter sno. of the date for Reservation - ") << typed;
    EXPECT_EQ(console.row(6), "Invalid data") << typed;
    EXPECT_EQ(d, 7);
    EXPECT_TRUE(console.device.exhausted()) << typed;  // the key was taken
  }
}

}  // namespace
