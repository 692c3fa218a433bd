/*
 * Runs the whole program inside the test process on a scripted keyboard, and builds and reads back
 * the ticket files those runs work on. The run_program and screens_of overloads end in run_on,
 * which queues the keys, resets the run's state, seeds the catalogue, runs the menu and hands back
 * the last screen. Data files are named relative to the current directory, so a test makes a
 * TempDir before it writes files or starts a run. The current directory belongs to the whole
 * process, so runs in one process must follow one another.
 */
#include "tests/support/support.hpp"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "app/menu.hpp"
#include "console/conio.hpp"
#include "files/folders.hpp"
#include "files/lock.hpp"
#include "ticketing/ticketing.hpp"

namespace testing_support {

// mkdtemp writes the chosen name over the X's in place, so it gets a writable copy with its own
// NUL. The old directory is noted before the change, for the destructor to return to.
TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "railway-test-XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = name.data();
  previous_ = std::filesystem::current_path().string();
  std::filesystem::current_path(path_);
  // The file code finds every name from the folder it was started in: from here on, this one.
  files::leave_folders();
}

// Goes back before removing the folder, so the process does not stand in a deleted directory.
// Nested objects must end in reverse order, since each returns to the directory that was current
// when it was made. The error_code form keeps a failed removal from throwing out of a destructor.
TempDir::~TempDir() {
  std::filesystem::current_path(previous_);
  files::leave_folders();
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// A file that cannot be opened reads as an empty string, just as an empty file does; file_exists
// tells the two apart.
std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Follows links, so a link whose target is missing counts as no file.
bool file_exists(const std::string& name) { return std::filesystem::exists(name); }

std::map<std::string, std::string> folder_state(const std::string& folder) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> state;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    // Links are tested first: is_regular_file follows them, and a link to a file would otherwise
    // be recorded by its target's bytes.
    if (entry.is_symlink()) {
      state[name] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      state[name] = read_file(entry.path().string());
    } else {
      state[name] = "other";
    }
  }
  return state;
}

std::vector<std::string> scratch_files(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    for (const char* stem : {"TICKET.NEW", "TICKET.OLD", "TRAIN.NEW"}) {
      // A prefix test, so both TICKET.NEW and TICKET.NEW.x1Y2z3 are found. No stem begins another,
      // so a name is listed at most once.
      if (name.rfind(stem, 0) == 0) found.push_back(name);
    }
  }
  return found;
}

std::string user_called(uid_t uid) {
  const passwd* user = getpwuid(uid);
  return user != nullptr ? user->pw_name : std::to_string(uid);
}

uid_t unnamed_user() {
  uid_t uid = 4321;
  while (getpwuid(uid) != nullptr) ++uid;
  return uid;
}

std::string row(const console::Screen& screen, int y, int x) {
  // Columns count from 1, so column 1 is offset 0. A column further right than one past the row's
  // end makes substr throw.
  std::string text = screen.row(y).substr(static_cast<std::size_t>(x - 1));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The members are built before this body in the order they are declared: the keyboard, the console
// on it, then its use. Reordering them in the class would break that chain.
Headless::Headless(const std::string& keys, layouts::Day today) : device(keys) {
  testing_support::fix_today(today);
  ticketing::reset_run_state();
}

// The qualified name is needed: inside the class, a plain row would find this member instead of
// the free function.
std::string Headless::row(int y, int x) const { return testing_support::row(con.screen(), y, x); }

namespace {

// A scripted keyboard that calls `meanwhile` once, when the key at `at` is about to be read, and
// keeps every screen it was asked to wait at when `screens` is given.
class Meanwhile : public console::ScriptedDevice {
 public:
  Meanwhile(std::size_t at, std::function<void()> meanwhile,
            std::vector<std::string>* screens = nullptr)
      : at_(at), meanwhile_(std::move(meanwhile)), screens_(screens) {}
  int read_byte(int wait_ms, const console::Screen& screen) override {
    // Reads count from 0, so an `at` of 0 fires before the first read and 3 after three reads. The
    // count only grows, so it matches once; an empty function is skipped.
    if (read_++ == at_ && meanwhile_) meanwhile_();
    if (screens_ != nullptr) {
      std::string rows;
      for (int y = 1; y <= console::kRows; ++y) rows += row(screen, y) + "\n";
      // A screen equal to the one just before it is not stored again, so several waits on an
      // unchanged screen give one entry. One that comes back after a different screen is stored
      // anew.
      if (screens_->empty() || screens_->back() != rows) screens_->push_back(rows);
    }
    return console::ScriptedDevice::read_byte(wait_ms, screen);
  }

 private:
  std::size_t at_;
  std::function<void()> meanwhile_;
  std::vector<std::string>* screens_;
  std::size_t read_ = 0;
};

Result run_on(Meanwhile& device, const std::string& keys, layouts::Day today) {
  std::string chunk;
  for (char c : keys) {
    // Each \x01 ends a chunk and becomes a pause: "3\x01k" gives type("3"), pause(), type("k").
    // The last chunk is typed after the loop, as no mark follows it.
    if (c == '\x01') {
      device.type(chunk);
      chunk.clear();
      device.pause();
    } else {
      chunk += c;
    }
  }
  device.type(chunk);
  console::Console screen(device);
  console::OnScreen use(screen);
  testing_support::fix_today(today);
  ticketing::reset_run_state();
  // A run of its own: it finds names from the current folder, and what it locks it lets go of
  // at its end, as a process does.
  files::leave_folders();
  Result run;
  // Running out of keys is a normal end for a test, reported as quit = false. Any other exception
  // goes on to the caller.
  try {
    app::seed_catalogue();
    app::run_menu();
    run.quit = true;
  } catch (const console::EndOfInput&) {
    run.quit = false;
  }
  files::leave_folders();
  // Copied into the result, because the console itself ends with this function.
  run.screen = screen.screen();
  return run;
}

}  // namespace

std::vector<std::string> screens_of(const std::string& keys, layouts::Day today) {
  // The empty function means nothing is called, whatever the position.
  return screens_of(keys, 0, {}, today);
}

std::vector<std::string> screens_of(const std::string& keys, std::size_t at,
                                    const std::function<void()>& meanwhile, layouts::Day today) {
  std::vector<std::string> screens;
  Meanwhile device(at, meanwhile, &screens);
  run_on(device, keys, today);
  return screens;
}

Result run_program(const std::string& keys, layouts::Day today) {
  return run_program(keys, 0, {}, today);
}

Result run_program(const std::string& keys, std::size_t at, const std::function<void()>& meanwhile,
                   layouts::Day today) {
  Meanwhile device(at, meanwhile);
  return run_on(device, keys, today);
}

namespace {

// Copies `text` into a zero-filled field, leaving its last byte a NUL.
template <std::size_t N>
void put_text(char (&field)[N], const char* text) {
  // At most N - 1 bytes are copied: "delhi" in a field of 5 becomes "delh" and a NUL. The
  // terminator is not written here, so the field must be zeroed beforehand.
  std::memcpy(field, text, std::min(std::strlen(text), N - 1));
}

}  // namespace

TICKET make(std::int16_t seat, const char* train, std::int16_t d, std::int16_t m, std::int16_t y,
            const char* name, std::int16_t age, char sex, const char* to, std::int16_t kms,
            std::int16_t fair) {
  // Zeroing first leaves the unused end of each text field zero, which tests that compare whole
  // records as bytes depend on.
  TICKET ticket{};
  ticket.seat_no = seat;
  ticket.kms = kms;
  put_text(ticket.name, name);
  ticket.sex = sex;
  put_text(ticket.tr_no, train);
  ticket.age = age;
  ticket.fair = fair;
  ticket.dd = d;
  ticket.mm = m;
  ticket.yy = y;
  put_text(ticket.from, "delhi");
  put_text(ticket.to, to);
  return ticket;
}

std::string bytes(const TICKET& ticket) {
  return std::string(reinterpret_cast<const char*>(&ticket), sizeof ticket);
}

// Records follow one another with no header or separator, the layout tickets_in reads back.
std::string bytes(const std::vector<TICKET>& tickets) {
  std::string out;
  for (const TICKET& ticket : tickets) out += bytes(ticket);
  return out;
}

std::vector<TICKET> tickets_in(const std::string& name) {
  std::string data = read_file(name);
  // The division drops an incomplete record at the end, so three tickets followed by "frag" give
  // three. A missing file gives none.
  std::vector<TICKET> out(data.size() / sizeof(TICKET));
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!out.empty()) std::memcpy(out.data(), data.data(), out.size() * sizeof(TICKET));
  return out;
}

const std::string& seeded_catalogue() {
  // Made on the first call and kept for the rest of the process. That call does a full run, so it
  // also sets the fixed day to kToday and resets the run state; call it before setting up either.
  // The file is read before the TempDir goes, and the caller's directory is current again
  // afterwards.
  static const std::string made = [] {
    TempDir dir;
    run_program("7");
    return read_file("TRAIN.DAT");
  }();
  return made;
}

std::vector<TICKET> fifty_stored(const char* train) {
  std::vector<TICKET> tickets;
  for (std::int16_t seat = 1; seat <= 50; ++seat) tickets.push_back(make(seat, train, 5, 3, 2024));
  return tickets;
}

std::vector<TICKET> three_and_a_page() {
  std::vector<TICKET> tickets = {make(1, "2021", 5, 3, 2024, "FIRST"),
                                 make(2, "2021", 5, 3, 2024, "SECOND"),
                                 make(3, "2023", 5, 3, 2024, "THIRD")};
  // With the three above, 60 records in all.
  for (std::int16_t seat = 1; seat <= 57; ++seat) tickets.push_back(make(seat, "2027", 7, 3, 2024));
  return tickets;
}

}  // namespace testing_support
