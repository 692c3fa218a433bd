#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "console/conio.hpp"
#include "console/screen.hpp"
#include "layouts/date.hpp"
#include "layouts/ticket.hpp"
#include "tests/support/fixed_day.hpp"

namespace testing_support {

// A fresh directory that is the current directory for the life of the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

std::string read_file(const std::string& name);
void write_file(const std::string& name, const std::string& bytes);
bool file_exists(const std::string& name);

// A user as the program names one: its name, or its number when the machine has no name for it.
std::string user_called(uid_t uid);
// A user id, from 4321 on, that names no user on this machine.
uid_t unnamed_user();

// Every name in `folder` with what it is and holds: a link's text, a file's bytes.
std::map<std::string, std::string> folder_state(const std::string& folder = ".");
// The scratch files (TICKET.NEW..., TICKET.OLD..., TRAIN.NEW...) in `folder`.
std::vector<std::string> scratch_files(const std::string& folder = ".");

// The screen's row `y` from column `x` on, as code page 437 bytes, trailing blanks removed.
std::string row(const console::Screen& screen, int y, int x = 1);

// A console in use with a scripted keyboard, for calling one screen directly.
struct Headless {
  explicit Headless(const std::string& keys = "", layouts::Day today = {5, 3, 2024});
  std::string row(int y, int x = 1) const;
  console::ScriptedDevice device;
  console::Console con{device};
  console::OnScreen use{con};
};

// What a headless run of the whole program left behind.
struct Result {
  console::Screen screen;
  bool quit = false;  // ended by Esc or 7 at the menu rather than by the end of the keys
};

inline constexpr layouts::Day kToday{5, 3, 2024};

// Runs the program from a fresh start in the current directory on the given keys, with today
// fixed; a "\x01" in `keys` stands for a pause long enough for a lone Esc.
Result run_program(const std::string& keys, layouts::Day today = kToday);
// The same, with `meanwhile` called once, just before the key at `at` of `keys` is read: what
// another counter or program does while this one waits for that key.
Result run_program(const std::string& keys, std::size_t at, const std::function<void()>& meanwhile,
                   layouts::Day today = kToday);

// Every screen a run from a fresh start showed: at each wait for a key, its 25 rows, one line a
// row.
std::vector<std::string> screens_of(const std::string& keys, layouts::Day today = kToday);
// The same with `meanwhile`, as run_program calls it.
std::vector<std::string> screens_of(const std::string& keys, std::size_t at,
                                    const std::function<void()>& meanwhile,
                                    layouts::Day today = kToday);

// A ticket record with the given values, zero-filled.
TICKET make(std::int16_t seat, const char* train, std::int16_t d, std::int16_t m, std::int16_t y,
            const char* name = "RAVI", std::int16_t age = 30, char sex = 'M',
            const char* to = "mumbai", std::int16_t kms = 10000, std::int16_t fair = 7500);
std::string bytes(const TICKET& ticket);
std::string bytes(const std::vector<TICKET>& tickets);
std::vector<TICKET> tickets_in(const std::string& name);

// The catalogue the first start seeds, made once by a run in a folder of its own.
const std::string& seeded_catalogue();
// Seats 1 to 50 of `train` on 5/3/2024: the train full.
std::vector<TICKET> fifty_stored(const char* train = "2021");
// Seats 1 and 2 of train 2021 and seat 3 of 2023 on 5/3/2024, then 57 tickets of 2027 on 7/3,
// so that the file takes more than a page and a torn write can keep part of it.
std::vector<TICKET> three_and_a_page();

}  // namespace testing_support
