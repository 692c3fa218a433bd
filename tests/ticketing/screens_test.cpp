// The main screens compared whole, cell by cell, with the pictures in tests/screens/: 25 rows of
// text between bars, the cursor, and a picture of the colours, one letter a cell. A failing case
// names the first row that differs. RAILWAY_WRITE_SCREENS=1 writes the pictures anew from what the
// program shows; read the difference in git before committing it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <vector>

#include "catalogue/route.hpp"
#include "console/cp437.hpp"
#include "tests/support/support.hpp"
#include "ticketing/ticketing.hpp"

using namespace testing_support;

namespace {

// Indexed by parts of an attribute byte: text colours use all 16 names, while a background, masked
// to three bits, reaches just the first eight, black to light gray.
const char* const kColourNames[16] = {"black",     "blue",          "green",       "cyan",
                                      "red",       "magenta",       "brown",       "light gray",
                                      "dark gray", "light blue",    "light green", "light cyan",
                                      "light red", "light magenta", "yellow",      "white"};

// The low four bits give the text colour, the next three the background and the top bit blinking:
// 0x1E reads as yellow on blue, and 0x9E adds the blinking.
std::string colour_name(std::uint8_t attr) {
  std::string name =
      std::string(kColourNames[attr & 0x0F]) + " on " + kColourNames[(attr >> 4) & 0x07];
  if (attr & 0x80) name += ", blinking";
  return name;
}

// The screen as its picture file holds it.
std::string picture(const console::Screen& screen) {
  std::ostringstream out;
  const std::string rule = "+" + std::string(console::kColumns, '-') + "+\n";
  out << "text, one glyph a cell\n" << rule;
  std::map<std::uint8_t, char> letters;  // each colour its letter, in order of first use
  for (int y = 1; y <= console::kRows; ++y) {
    std::string text;
    for (int x = 1; x <= console::kColumns; ++x) {
      const console::Cell& cell = screen.at(x, y);
      // A NUL is shown as a blank on the terminal; here it stays apart from one.
      console::append_utf8(text, cell.ch == 0 ? U'\u2400' : console::glyph(cell.ch));
      // emplace leaves the map alone when the colour is already there, so only a new colour uses
      // up a letter: the first gets 'a', the next new one 'b', and a repeat changes nothing.
      letters.emplace(cell.attr, static_cast<char>('a' + letters.size()));
    }
    out << "|" << text << "|\n";
  }
  out << rule << "cursor at column " << screen.cursor_x() << ", row " << screen.cursor_y()
      << "\n\ncolours, one letter a cell\n"
      << rule;
  for (int y = 1; y <= console::kRows; ++y) {
    std::string colours;
    // The first pass gave each cell's colour a letter, so at() finds one here and cannot throw.
    for (int x = 1; x <= console::kColumns; ++x) colours += letters.at(screen.at(x, y).attr);
    out << "|" << colours << "|\n";
  }
  out << rule;
  // The map is ordered by attribute, so the legend runs by colour value and its letters may stand
  // out of order.
  for (const auto& [attr, letter] : letters) out << letter << " " << colour_name(attr) << "\n";
  return out.str();
}

std::string screen_file(const std::string& name) {
  return std::string(RAILWAY_SCREENS) + "/" + name + ".txt";
}

struct ScreenCase {
  const char* name;
  // A function rather than a finished screen, so that the screen is made inside the test body,
  // once the fixture's TempDir exists, and not while kScreens is being initialised.
  std::function<console::Screen()> shown;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ScreenCase; a parameter then prints as its name instead of raw bytes.
void PrintTo(const ScreenCase& screen_case, std::ostream* out) { *out << screen_case.name; }

console::Screen route_menu(const char* train, MenuFor caller) {
  Headless console("1\n");
  ROUTE_MENU(train, caller);
  // Returned by value, so the screen outlives the local console.
  return console.con.screen();
}

console::Screen list_of(const char* file, const char* key, const std::vector<TICKET>& tickets) {
  write_file(file, bytes(tickets));
  return run_program(key).screen;
}

// The name of 25 letters is the longest that ask_passenger's 26-byte buffer holds with its NUL;
// the rows also mix one- and two-digit seats, days and ages.
const std::vector<TICKET> kListed = {
    make(1, "2021", 5, 3, 2024, "RAVI KUMAR", 30, 'M', "mumbai"),
    make(2, "2023", 6, 3, 2024, "ABCDEFGHIJKLMNOPQRSTUVWXY", 61, 'f', "jalpaigudi"),
    make(50, "2029", 10, 12, 2024, "SITA", 7, 'F', "shimla")};

// Each name serves as picture file and as test name, so it must be unique and keep to letters,
// digits and underscores.
const ScreenCase kScreens[] = {
    {"menu", [] { return run_program("").screen; }},
    {"train_list", [] { return run_program("1").screen; }},
    {"card",
     [] {
       Headless console;
       console.con.screen().write("earlier screen");  // cleared by the card
       SHOW_TICKET(make(7, "2021", 5, 3, 2024, "ABCDEFGHIJKLMNOPQRSTUVWXY", 30, 'm', "mumbai"),
                   false);
       return console.con.screen();
     }},
    {"route_2021_reservation", [] { return route_menu("2021", MenuFor::Reservation); }},
    {"route_2021_waiting_list", [] { return route_menu("2021", MenuFor::WaitingList); }},
    {"route_2023_reservation", [] { return route_menu("2023", MenuFor::Reservation); }},
    {"route_2025_waiting_list", [] { return route_menu("2025", MenuFor::WaitingList); }},
    {"route_2027_reservation", [] { return route_menu("2027", MenuFor::Reservation); }},
    {"route_2029_reservation", [] { return route_menu("2029", MenuFor::Reservation); }},
    {"reserved_list", [] { return list_of("TICKET.DAT", "5", kListed); }},
    {"waiting_list", [] { return list_of("WLIST.DAT", "4", kListed); }},
};

class Screens : public ::testing::TestWithParam<ScreenCase> {
 protected:
  TempDir dir;
};

TEST_P(Screens, AreAsTheirPictures) {
  const std::string shown = picture(GetParam().shown());
  const std::string file = screen_file(GetParam().name);
  const char* write = std::getenv("RAILWAY_WRITE_SCREENS");
  if (write != nullptr && std::string(write) == "1") {
    // The temporary stream closes at the end of this statement, so the read below gets the
    // complete new picture.
    std::ofstream(file, std::ios::binary) << shown;
  }
  std::ifstream in(file, std::ios::binary);
  ASSERT_TRUE(in) << file << " is missing";
  std::ostringstream expected;
  expected << in.rdbuf();
  if (shown == expected.str()) return;
  std::istringstream want(expected.str()), got(shown);
  std::string want_line, got_line;
  for (int line = 1;; ++line) {
    bool more_wanted = static_cast<bool>(std::getline(want, want_line));
    bool more_got = static_cast<bool>(std::getline(got, got_line));
    if (!more_wanted && !more_got) break;
    if (!more_wanted || !more_got || want_line != got_line) {
      ADD_FAILURE() << file << ", line " << line << ":\n  expected " << want_line << "\n  shown    "
                    << got_line;
      return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Whole, Screens, ::testing::ValuesIn(kScreens),
                         [](const ::testing::TestParamInfo<ScreenCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
