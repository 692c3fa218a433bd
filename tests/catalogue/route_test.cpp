/*
 * Checks ROUTE_MENU against a table of fifteen routes, and fare against that table and a few edge
 * values. The option goes in as scripted input to a Headless console, and the outcome is read
 * twice: from the returned RouteChoice and from the rows on the screen. Choices that name no route
 * and a train without routes are tested for what they leave unread and unwritten as well.
 */
#include "catalogue/route.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/support.hpp"

using namespace testing_support;

namespace {

// One expected route, with its screen lines spelled out in full because the wording is not
// uniform: options 1 and 2 print "Kms.", option 3 prints "kms.".
struct RouteCase {
  const char* train;
  int option;
  const char* option_line;
  const char* distance_line;  // the line the distance message writes
  std::int16_t km;
  const char* to;
  std::int16_t fare;
};

// The fares are written as numbers, so the table does not depend on the function it tests. Each is
// three quarters of the distance with the fraction dropped: 5967 km gives 4475.25, hence 4475.
const RouteCase kAll[] = {
    {"2021", 1, "ENTER 1 TO TRAVEL FROM DELHI TO MUMBAI", " No. of  Kms. : 10000", 10000, "mumbai",
     7500},
    {"2021", 2, "ENTER 2 TO TRAVEL FROM DELHI TO JAIPUR", " No. of  Kms. : 3528", 3528, "jaipur",
     2646},
    {"2021", 3, "ENTER 3 TO TRAVEL FROM DELHI TO GWALIOR", " No. of  kms. : 5967", 5967, "gwalior",
     4475},
    {"2023", 1, "ENTER 1 TO TRAVEL FROM DELHI TO DISPUR", " No. of  Kms. : 16000", 16000, "dispur",
     12000},
    {"2023", 2, "ENTER 2 TO TRAVEL FROM DELHI TO KANPUR", " No. of  Kms. : 4566", 4566, "kanpur",
     3424},
    {"2023", 3, "ENTER 3 TO TRAVEL FROM DELHI TO JALPAIGUDI", " No. of  kms. : 8967", 8967,
     "jalpaigudi", 6725},
    {"2025", 1, "ENTER 1 TO TRAVEL FROM DELHI TO CHENNAI", " No. of  Kms. : 12000", 12000,
     "chennai", 9000},
    {"2025", 2, "ENTER 2 TO TRAVEL FROM DELHI TO BHOPAL", " No. of  Kms. : 6588", 6588, "bhopal",
     4941},
    {"2025", 3, "ENTER 3 TO TRAVEL FROM DELHI TO HYDERABAD", " No. of  kms. : 8967", 8967,
     "hyderabad", 6725},
    {"2027", 1, "ENTER 1 TO TRAVEL FROM DELHI TO TRIVANDRUM", " No. of  Kms. : 20000", 20000,
     "trivandrum", 15000},
    {"2027", 2, "ENTER 2 TO TRAVEL FROM DELHI TO NAGPUR", " No. of  Kms. : 6789", 6789, "nagpur",
     5091},
    {"2027", 3, "ENTER 3 TO TRAVEL FROM DELHI TO BHOPAL", " No. of  kms. : 5967", 5967, "bhopal",
     4475},
    {"2029", 1, "ENTER 1 TO TRAVEL FROM DELHI TO SRINAGAR", " No. of  Kms. : 5890", 5890,
     "srinagar", 4417},
    {"2029", 2, "ENTER 2 TO TRAVEL FROM DELHI TO CHANDIGARH", " No. of  Kms. : 3528", 3528,
     "chandigarh", 2646},
    {"2029", 3, "ENTER 3 TO TRAVEL FROM DELHI TO SHIMLA", " No. of  kms. : 1967", 1967, "shimla",
     1475},
};

TEST(RouteMenu, EveryRouteOfTheTable) {
  for (const RouteCase& c : kAll) {
    SCOPED_TRACE(std::string(c.train) + " option " + std::to_string(c.option));
    // A new console for each route starts with a blank screen, so no row can be left over from the
    // route before. The line feed ends the typed number.
    Headless console(std::to_string(c.option) + "\n");
    RouteChoice route = ROUTE_MENU(c.train, MenuFor::WaitingList);
    EXPECT_TRUE(route.chosen);
    EXPECT_EQ(route.km, c.km);
    EXPECT_STREQ(route.from, "delhi");
    EXPECT_STREQ(route.to, c.to);
    EXPECT_EQ(fare(route.km), c.fare);
    // The three options stand on rows 3 to 5, so option 1 is looked for on row 3.
    EXPECT_EQ(console.row(2 + c.option), c.option_line);
    EXPECT_EQ(console.row(6), "ENTER YOUR CHOICE: " + std::to_string(c.option));
    EXPECT_EQ(console.row(8), c.distance_line);
    // The cursor stays behind the number, on the same line.
    EXPECT_EQ(console.con.screen().cursor_y(), 8);
    // Columns count from 1, so the cursor is one past the length: " No. of  Kms. : 3528" has 20
    // characters and leaves it in column 21.
    EXPECT_EQ(console.con.screen().cursor_x(), static_cast<int>(std::strlen(c.distance_line)) + 1);
  }
}

TEST(RouteMenu, WrongChoicesChooseNothing) {
  // 0 and 4 lie just outside the valid options 1 to 3; the others are a negative number and text
  // that is no number at all.
  for (const char* typed : {"0", "4", "-1", "a"}) {
    Headless console(std::string(typed) + "\n");
    RouteChoice route = ROUTE_MENU("2029", MenuFor::Reservation);
    // The train is identified even when the option is wrong. The index counts from 1, so "2029",
    // the fifth train, gives 5, and 0 is left to mean a train without routes.
    EXPECT_EQ(route.train_index, 5) << typed;
    EXPECT_FALSE(route.chosen) << typed;
    EXPECT_EQ(console.row(6), std::string("ENTER YOUR CHOICE: ") + typed) << typed;
    EXPECT_EQ(console.row(7), "Wrong choice!!!") << typed;
    EXPECT_EQ(console.row(8), "") << typed;
    EXPECT_TRUE(console.device.exhausted()) << typed;  // no key wait of its own
  }
}

TEST(RouteMenu, ATrainWithoutRoutesWritesAndReadsNothing) {
  Headless console("1\n");
  RouteChoice route = ROUTE_MENU("3001", MenuFor::Reservation);
  EXPECT_EQ(route.train_index, 0);
  EXPECT_FALSE(route.chosen);
  EXPECT_EQ(console.row(1), "");
  // The "1" is still waiting in the input, which shows that the menu returned without reading a
  // key.
  EXPECT_FALSE(console.device.exhausted());
}

// The fraction is dropped towards zero, for negative distances too: -5 gives -3.75 and so -3, not
// -4. The largest 16-bit distance, 32767, gives 24575.25 and so 24575.
TEST(Fare, TruncatesInSinglePrecision) {
  struct Case {
    std::int16_t km, fare;
  } cases[] = {{4566, 3424}, {6789, 5091}, {20000, 15000}, {1, 0},
               {3, 2},       {0, 0},       {32767, 24575}, {-5, -3}};
  for (const Case& c : cases) EXPECT_EQ(fare(c.km), c.fare) << c.km;
}

}  // namespace
