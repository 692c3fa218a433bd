// Runs the whole program headless on arbitrary starting files and arbitrary keys, and checks
// after every input that what the program wrote is sound.
//
// Input layout: for TRAIN.DAT, TICKET.DAT and WLIST.DAT in turn one mode byte (0 no file, 1 a
// sound file, 2 arbitrary bytes: a 16-bit little-endian length, then the bytes); then the keys,
// where 0xFF stands for a pause long enough for a lone Esc.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/menu.hpp"
#include "catalogue/route.hpp"
#include "catalogue/train.hpp"
#include "console/conio.hpp"
#include "layouts/date.hpp"
#include "layouts/ticket.hpp"
#include "tests/support/fixed_day.hpp"
#include "ticketing/ticketing.hpp"

namespace {

// Each input is split by a cursor into three starting files and a key script, the program's menu
// is run on them in a scratch directory, and the resulting ticket files are compared with
// snapshots taken just before the run. Only records absent from the snapshot are judged, so
// arbitrary starting bytes are no failure by themselves. The reader must be consumed in file
// order, since whatever it leaves becomes the keys. A broken rule aborts the process, which the
// fuzzer reports as a crash. The process serves many inputs, so files and run state are reset for
// each one.
struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos = 0;
  int byte() { return pos < size ? data[pos++] : 0; }
  std::string bytes(std::size_t n) {
    n = std::min(n, size - pos);
    std::string out(reinterpret_cast<const char*>(data + pos), n);
    pos += n;
    return out;
  }
};

// A missing file reads as an empty string, the same as an empty one, so callers need no special
// case for it.
std::string read_file(const char* name) {
  std::string out;
  if (FILE* f = std::fopen(name, "rb")) {
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    std::fclose(f);
  }
  return out;
}

void write_file(const char* name, const std::string& bytes) {
  FILE* f = std::fopen(name, "wb");
  if (f == nullptr) std::abort();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

TICKET ticket(std::int16_t seat, const char* train, std::int16_t day) {
  TICKET out{};
  out.seat_no = seat;
  out.kms = 10000;
  std::strcpy(out.name, "SEEDED");
  out.sex = 'M';
  std::strcpy(out.tr_no, train);
  out.age = 30;
  out.fair = 7500;
  out.dd = day;
  out.mm = 3;
  out.yy = 2024;
  std::strcpy(out.from, "delhi");
  std::strcpy(out.to, "mumbai");
  return out;
}

std::string sound_tickets(std::int16_t first_seat) {
  std::string out;
  for (std::int16_t i = 0; i < 3; ++i) {
    TICKET t1 = ticket(static_cast<std::int16_t>(first_seat + i), i == 2 ? "2023" : "2021", 5);
    out.append(reinterpret_cast<const char*>(&t1), sizeof t1);
  }
  return out;
}

// Removing the file first keeps the previous input's copy from surviving mode 0. The mode is taken
// modulo 3, so a byte of 4 also selects the sound file, and an exhausted input, which reads as 0,
// leaves no file.
void prepare(Reader& in, const char* name, const std::string& sound) {
  std::filesystem::remove(name);
  switch (in.byte() % 3) {
    case 1:
      write_file(name, sound);
      break;
    case 2: {
      std::size_t length =
          static_cast<std::size_t>(in.byte()) | (static_cast<std::size_t>(in.byte()) << 8);
      write_file(name, in.bytes(length));
      break;
    }
    default:
      break;
  }
}

// A trailing partial record is dropped, which matters for arbitrary starting files whose length is
// no multiple of the record size.
std::vector<std::string> records_of(const std::string& file) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at + sizeof(TICKET) <= file.size(); at += sizeof(TICKET)) {
    out.push_back(file.substr(at, sizeof(TICKET)));
  }
  return out;
}

// Bounded by the field's width, because a field from arbitrary bytes may have no terminating zero.
std::string_view text(const char* field, std::size_t width) {
  return {field, strnlen(field, width)};
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

// Every record of `after` that `before` did not have was made in this run and must be sound.
void check_file(const char* name, const std::string& before) {
  std::string after = read_file(name);
  // An untouched file passes whatever its length; once its bytes change, it must consist of whole
  // records.
  if (after == before) return;
  check(after.size() % sizeof(TICKET) == 0, "a written ticket file holds whole records");
  std::vector<std::string> old_records = records_of(before);
  for (const std::string& bytes : records_of(after)) {
    auto found = std::find(old_records.begin(), old_records.end(), bytes);
    if (found != old_records.end()) {
      // Each old record excuses one equal record only: if it stood once before and twice now, the
      // second copy is checked as new.
      old_records.erase(found);
      continue;
    }
    TICKET made{};
    std::memcpy(&made, bytes.data(), sizeof made);
    check(made.seat_no >= 1, "seat number at least 1");
    check(made.age > 5, "age above 5");
    check(std::string_view("MmFf").find(made.sex) != std::string_view::npos, "sex M, m, F or f");
    check(made.mm == 3 && made.yy == 2024 && made.dd >= 5 && made.dd <= 8, "an offered date");
    check(text(made.from, sizeof made.from) == "delhi", "from delhi");
    const Train* train = nullptr;
    for (const Train& known : kTrains) {
      if (text(made.tr_no, sizeof made.tr_no) == known.number) train = &known;
    }
    check(train != nullptr, "one of the five trains");
    bool route = false;
    for (const Route& r : train->routes) {
      // Destination and distance must match on the same route, so a valid destination carrying
      // another route's distance fails.
      route = route || (text(made.to, sizeof made.to) == r.to && made.kms == r.km);
    }
    check(route, "a destination of the train's routes");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One scratch directory for the whole run, removed at exit; in memory where possible, since
  // every save flushes to disk.
  static const bool home = [] {
    static char in_memory[] = "/dev/shm/railway-fuzz-XXXXXX";
    static char on_disk[] = "/tmp/railway-fuzz-XXXXXX";
    // Static, so the exit handler can use it without a capture; mkdtemp writes the final name into
    // this array.
    static char* pattern = access("/dev/shm", W_OK) == 0 ? in_memory : on_disk;
    if (mkdtemp(pattern) == nullptr) std::abort();
    std::filesystem::current_path(pattern);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(pattern, ignored);
    });
    return true;
  }();
  // A leftover from the previous input would otherwise be judged at the end as this run's.
  std::filesystem::remove("TEMP.DAT");

  Reader in{data, size};
  {
    console::ScriptedDevice none;
    console::Console quiet(none);
    console::OnScreen use(quiet);
    std::filesystem::remove("TRAIN.DAT");
    app::seed_catalogue();
  }
  // The program's own seeding supplies the sound train file, which prepare then keeps, replaces or
  // removes.
  std::string seeded_trains = read_file("TRAIN.DAT");
  prepare(in, "TRAIN.DAT", seeded_trains);
  prepare(in, "TICKET.DAT", sound_tickets(1));
  prepare(in, "WLIST.DAT", sound_tickets(52));
  // Snapshots must follow prepare and precede the menu, or starting records would count as new.
  std::string tickets = read_file("TICKET.DAT");
  std::string waiting = read_file("WLIST.DAT");

  console::ScriptedDevice keys;
  for (std::size_t i = in.pos; i < size; ++i) {
    if (data[i] == 0xFF) {
      keys.pause();
    } else {
      keys.type(std::string(1, static_cast<char>(data[i])));
    }
  }
  console::Console screen(keys);
  console::OnScreen use(screen);
  testing_support::fix_today({5, 3, 2024});
  ticketing::reset_run_state();
  try {
    // Running out of keys is the normal end of a script; any other exception escapes to the
    // fuzzer.
    app::run_menu();
  } catch (const console::EndOfInput&) {
  }

  check_file("TICKET.DAT", tickets);
  check_file("WLIST.DAT", waiting);
  std::string temp = read_file("TEMP.DAT");
  check(temp.size() % sizeof(TICKET) == 0, "TEMP.DAT holds whole records");
  (void)home;
  return 0;
}
