// Measures the program against the physical limits of this machine, side by side in one run:
// scanning and rewriting a large TICKET.DAT against cat and dd on the same file, peak memory at
// that size against 10 records, and the bytes sent to a real terminal against the screen cells
// a session changes. Each timed row runs as interleaved pairs (the program, then its reference,
// again and again), so that whatever else the machine does falls on both alike; the table gives
// the median, the least and the greatest ratio of a pair. Prints one table.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/menu.hpp"
#include "bench/rush.hpp"
#include "bench/server.hpp"
#include "console/conio.hpp"
#include "console/view.hpp"
#include "files/file_store.hpp"
#include "files/folders.hpp"
#include "files/lock.hpp"
#include "files/replace.hpp"
#include "layouts/date.hpp"
#include "postgres/shared_store.hpp"
#include "tests/support/burst_keys.hpp"
#include "ticketing/ticket_values.hpp"
#include "ticketing/ticketing.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Outcome {
  double seconds = 0;
};

// Runs argv in `folder` (the current one when empty) with `input` on stdin and stdout/stderr
// thrown away.
Outcome run(const std::vector<std::string>& argv, const std::string& input = "",
            const std::string& folder = "") {
  int in[2];
  if (pipe(in) != 0) std::perror("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // The keys wait in the pipe before the program starts, so that it never waits for this
  // process to be scheduled to write them: the time measured is the program's own.
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0) std::perror("write");
  close(in[1]);
  auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    std::perror(args[0]);
  }
  close(in[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  Outcome out;
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  return out;
}

// Peak resident size in KiB of the program on `input`.
long peak_of(const std::string& self, const std::string& binary, const std::string& input) {
  run({self, "peak", "PEAK.TXT", binary}, input);
  FILE* in = std::fopen("PEAK.TXT", "r");
  long kib = 0;
  if (in == nullptr || std::fscanf(in, "%ld", &kib) != 1) std::printf("no peak measured\n");
  if (in != nullptr) std::fclose(in);
  fs::remove("PEAK.TXT");
  return kib;
}

// The ratios of interleaved pairs: the program's time over its reference's, pair by pair.
struct Ratios {
  std::vector<double> each;
  double program = 0, reference = 0;  // median times

  double median() const { return middle(each); }
  double least() const { return *std::min_element(each.begin(), each.end()); }
  double greatest() const { return *std::max_element(each.begin(), each.end()); }
  static double middle(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  }
};

// `pairs` times the program, then the reference; `before` readies each of the two untimed.
template <class Program, class Reference, class Before>
Ratios interleaved(int pairs, Program program, Reference reference, Before before) {
  Ratios ratios;
  std::vector<double> programs, references;
  for (int i = 0; i < pairs; ++i) {
    before(i);
    double p = program(i);
    before(i);
    double r = reference(i);
    programs.push_back(p);
    references.push_back(r);
    ratios.each.push_back(p / r);
  }
  ratios.program = Ratios::middle(programs);
  ratios.reference = Ratios::middle(references);
  return ratios;
}

// Seats of the tickets that the cancellations remove, one a round: kCancelled + round.
constexpr std::int16_t kCancelled = 31500;
constexpr int kMostPairs = 41;

// The ticket the bench sells: to Mumbai on `day`, seat `seat`, of `train`.
TICKET sold_ticket(std::int16_t seat, layouts::Day day, const char* train = "2021") {
  return ticketing::make_ticket({.seat_no = seat,
                                 .kms = 10000,
                                 .name = "PASSENGER",
                                 .sex = 'M',
                                 .tr_no = train,
                                 .age = 30,
                                 .fair = 7500,
                                 .dd = day.day,
                                 .mm = day.month,
                                 .yy = day.year,
                                 .from = "delhi",
                                 .to = "mumbai"});
}

void write_tickets(const char* name, int count) {
  layouts::Day today = layouts::today();
  const char* trains[] = {"2021", "2023", "2025", "2027", "2029"};
  files::Rewrite out(name);
  for (int i = 0; i < count; ++i) {
    // Seats stay below 30000; around the middle, one ticket of train 2021 for each round of the
    // cancellation has a seat of its own from 31500 on.
    int cancelled = i - count / 2;
    std::int16_t seat = i % 5 == 0 && cancelled >= 0 && cancelled < 5 * kMostPairs
                            ? static_cast<std::int16_t>(kCancelled + cancelled / 5)
                            : static_cast<std::int16_t>(i % 30000 + 1);
    TICKET ticket = sold_ticket(seat, today, trains[i % 5]);
    out.write(&ticket, sizeof ticket);
  }
  if (!out.finish().ok()) std::perror(name);
  // Written: the folder is free for the program again.
  files::leave_folders();
}

void copy_file(const char* from, const char* to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  sync();
}

// ---- the terminal ----

// The cells that changed at each look since the one before.
struct ChangedCells {
  void look(const console::Screen& screen) {
    for (int y = 1; y <= console::kRows; ++y) {
      for (int x = 1; x <= console::kColumns; ++x) changed += !(screen.at(x, y) == last.at(x, y));
    }
    last = screen;
  }
  long changed = 0;
  console::Screen last;
};

// Reads what the terminal receives until it has been quiet for `quiet_ms`.
std::size_t drain(int fd, int quiet_ms) {
  std::size_t total = 0;
  char buffer[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, quiet_ms) <= 0) return total;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return total;
    total += static_cast<std::size_t>(n);
  }
}

struct TerminalFigures {
  std::size_t first_screen = 0, ignored_key = 0, session = 0;
  long changed_cells = 0;
};

TerminalFigures terminal_session(const std::string& binary) {
  // Each element is typed as one burst, then the terminal is read until quiet.
  std::vector<std::string> keys = {
      "1", "k", "2", "2021\r", "1\r", "RAVI\r", "30\r", "m\r", "1\r",    "k",   "y\r", "5",   "k",
      "4", "k", "6", "2021\r", "1\r", "1\r",    "k",    "3",   "2021\r", "1\r", "1\r", "y\r", "7"};
  TerminalFigures figures;

  fs::remove("TICKET.DAT");
  fs::remove("WLIST.DAT");
  int master = -1;
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 25;
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    setenv("LANG", "C.UTF-8", 1);
    setenv("TERM", "xterm-256color", 1);
    execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  figures.first_screen = drain(master, 300);
  if (write(master, "8", 1) != 1) std::perror("write");
  figures.ignored_key = drain(master, 150);
  figures.session = figures.first_screen + figures.ignored_key;
  for (const std::string& key : keys) {
    if (write(master, key.data(), key.size()) < 0) std::perror("write");
    figures.session += drain(master, 60);
  }
  figures.session += drain(master, 200);
  close(master);
  waitpid(pid, nullptr, 0);

  // The same session on the screen model, counting the cells it changes.
  fs::remove("TICKET.DAT");
  fs::remove("WLIST.DAT");
  keys.insert(keys.begin(), "8");
  for (std::string& key : keys) std::replace(key.begin(), key.end(), '\r', '\n');
  ChangedCells cells;
  testing_support::BurstKeys counter(keys,
                                     [&cells](const console::Screen& now) { cells.look(now); });
  console::Console screen(counter);
  console::OnScreen use(screen);
  ticketing::reset_run_state();
  try {
    app::seed_catalogue();
    app::run_menu();
  } catch (const console::EndOfInput&) {
  }
  figures.changed_cells = cells.changed;
  return figures;
}

// Bytes a 24-row terminal is sent when the view moves between rows 1-24 and 2-25 and nothing
// else changes: the menu with its cursor moved to row 25 and back; the larger of the two, next to
// the terminal cells the move changes.
struct ViewChange {
  std::size_t bytes = 0;
  long cells = 0;
};

ViewChange view_change() {
  console::ScriptedDevice none;
  console::Console menu(none);
  console::OnScreen use(menu);
  ticketing::reset_run_state();
  try {
    app::seed_catalogue();
    app::run_menu();
  } catch (const console::EndOfInput&) {
  }
  console::Screen screen = menu.screen();
  ViewChange change;
  for (int row = 1; row <= 24; ++row) {
    for (int x = 1; x <= console::kColumns; ++x) {
      change.cells += !(screen.at(x, row) == screen.at(x, row + 1));
    }
  }
  console::View view(true);
  view.set_rows(24);
  view.update(screen);
  int x = screen.cursor_x(), y = screen.cursor_y();
  screen.gotoxy(x, 25);
  std::size_t down = view.update(screen).size();
  screen.gotoxy(x, y);
  std::size_t up = view.update(screen).size();
  change.bytes = std::max(down, up);
  return change;
}

std::string seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", s);
  return text;
}

std::string kib(long k) { return std::to_string(k) + " KiB"; }

std::string count_text(long count) {
  std::string digits = std::to_string(count), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

void header() {
  std::printf("\n| %-36s | %14s | %14s | %6s | %-13s | %-10s | %-4s |\n", "figure", "measured",
              "reference", "ratio", "least-most", "goal", "met");
  std::printf("|%s|%s|%s|%s|%s|%s|%s|\n", std::string(38, '-').c_str(),
              std::string(16, '-').c_str(), std::string(16, '-').c_str(),
              std::string(8, '-').c_str(), std::string(15, '-').c_str(),
              std::string(12, '-').c_str(), std::string(6, '-').c_str());
}

void timed_line(const std::string& figure, const Ratios& ratios, double goal) {
  char spread[32];
  std::snprintf(spread, sizeof spread, "%.2f-%.2f", ratios.least(), ratios.greatest());
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, "<= %.2f", goal);
  std::printf("| %-36s | %14s | %14s | %6.2f | %-13s | %-10s | %-4s |\n", figure.c_str(),
              seconds(ratios.program).c_str(), seconds(ratios.reference).c_str(), ratios.median(),
              spread, wanted, ratios.median() <= goal ? "yes" : "NO");
}

// A timed row of the shared store: a ratio, and the program's own time under a bound.
void shared_line(const std::string& figure, const Ratios& ratios, double goal, double most) {
  char spread[32];
  std::snprintf(spread, sizeof spread, "%.2f-%.2f", ratios.least(), ratios.greatest());
  char wanted[24];
  std::snprintf(wanted, sizeof wanted, "<= %.2f, %.0f ms", goal, most * 1000);
  bool met = ratios.median() <= goal && ratios.program < most;
  std::printf("| %-36s | %14s | %14s | %6.2f | %-13s | %-10s | %-4s |\n", figure.c_str(),
              seconds(ratios.program).c_str(), seconds(ratios.reference).c_str(), ratios.median(),
              spread, wanted, met ? "yes" : "NO");
}

void line(const std::string& figure, const std::string& measured, const std::string& reference,
          double ratio, const char* goal, bool met) {
  std::printf("| %-36s | %14s | %14s | %6.2f | %-13s | %-10s | %-4s |\n", figure.c_str(),
              measured.c_str(), reference.c_str(), ratio, "", goal, met ? "yes" : "NO");
}

// ---- the shared store ----

std::string hex(const void* data, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    unsigned char byte = static_cast<const unsigned char*>(data)[i];
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
  }
  return out;
}

// A ticket of train 2021 today with seat `seat`, put straight into the reserved tickets of
// `schema`.
bool insert_ticket(const bench::Server& server, const std::string& schema, std::int16_t seat) {
  layouts::Day today = layouts::today();
  TICKET ticket = sold_ticket(seat, today);
  return server.sql("INSERT INTO " + schema +
                    ".railway_reserved (tr_no, yy, mm, dd, seat_no, kms, name, sex, age, fair, "
                    "from_place, to_place, record) VALUES ('\\x32303231', " +
                    std::to_string(today.year) + ", " + std::to_string(today.month) + ", " +
                    std::to_string(today.day) + ", " + std::to_string(seat) +
                    ", 10000, 'PASSENGER', 'M', 30, 7500, 'delhi', 'mumbai', decode('" +
                    hex(&ticket, sizeof ticket) + "', 'hex'))");
}

struct Sales {
  double per_second = 0;
  double p99_ms = 0;
  long sold = 0;
};

// `counters` counters at once, each its own connection, selling train 2021 today with no pause:
// the seats, then the waiting list; each sale a count and a save.
Sales sell(const bench::Server& server, const std::string& schema, int counters, int each) {
  std::vector<std::vector<double>> took(static_cast<std::size_t>(counters));
  layouts::Day today = layouts::today();
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < counters; ++c) {
    threads.emplace_back([&, c] {
      store::SharedStore shared(server.conninfo(schema), "bench-" + std::to_string(c));
      // Opened as a counter's start opens it: the store looked at, the connection registered.
      if (!shared.seed_trains("").ok()) return;
      for (int n = 0; n < each; ++n) {
        auto began = Clock::now();
        store::Claim claim{store::Book::Reserved, "2021", 1, today.day, today.month, today.year};
        if (!shared.claim_seat(claim).ok()) continue;
        if (claim.number > store::kSeats) {
          claim.book = store::Book::Waiting;
          if (!shared.claim_waiting(claim, claim.number).ok()) continue;
        }
        TICKET ticket = sold_ticket(claim.number, today);
        if (!shared.save(claim, ticket).ok()) continue;
        took[static_cast<std::size_t>(c)].push_back(
            std::chrono::duration<double>(Clock::now() - began).count());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  double wall = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (const auto& some : took) all.insert(all.end(), some.begin(), some.end());
  Sales sales;
  sales.sold = static_cast<long>(all.size());
  if (all.empty()) return sales;
  std::sort(all.begin(), all.end());
  sales.per_second = static_cast<double>(all.size()) / wall;
  sales.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)] * 1000;
  if (std::getenv("RAILWAY_BENCH_SPREAD") != nullptr) {
    for (int q : {50, 90, 95, 99})
      std::printf("p%d %.2f ms  ", q, all[all.size() * q / 100] * 1000);
    std::printf("max %.2f ms\n", all.back() * 1000);
  }
  return sales;
}

// Sales at 8 and 32 counters on a primary that waits at each commit for one of two standbys,
// and on the same server with none.
struct Replicated {
  bool ran = false;
  Sales synchronous[2], alone[2];  // at 8, then 32 counters
};

void clear_sales(const bench::Server& server) {
  server.sql(
      "DELETE FROM sales.railway_reserved; DELETE FROM sales.railway_waiting; "
      "DELETE FROM sales.railway_numbers; DELETE FROM sales.railway_waiting_high");
}

// Two standbys of the bench's server, streaming from its socket, each with a port (so a socket)
// of its own in its folder; `stop` ends them.
bool standbys(const bench::Server& server, bool stop) {
  const std::string as = getuid() == 0 ? "runuser -u postgres -- " : "";
  const std::string bin = "$(pg_config --bindir)/";
  std::string command;
  for (int s = 1; s <= 2; ++s) {
    const std::string data = server.folder() + "/standby" + std::to_string(s);
    if (stop) {
      command += as + bin + "pg_ctl -D " + data + " -m immediate -w stop >/dev/null 2>&1; ";
      continue;
    }
    command += as + bin + "pg_basebackup -D " + data + " -h " + server.folder() +
               " -U postgres -X stream -R --no-sync >/dev/null 2>&1 && printf \"port = " +
               std::to_string(5432 + s) + "\\nprimary_conninfo = 'host=" + server.folder() +
               " user=postgres application_name=s" + std::to_string(s) + "'\\n\" >> " + data +
               "/postgresql.auto.conf && " + as + bin + "pg_ctl -D " + data + " -l " + data +
               ".log -w start >/dev/null && ";
  }
  command += "true";
  return std::system(command.c_str()) == 0;
}

Replicated replicated_sales(const bench::Server& server) {
  Replicated figures;
  const int sizes[] = {8, 32};
  for (int i = 0; i < 2; ++i) {
    clear_sales(server);
    figures.alone[i] = sell(server, "sales", sizes[i], 3200 / sizes[i]);
  }
  if (!standbys(server, false)) {
    std::printf("the standbys did not start: the replicated rows are left out\n");
    return figures;
  }
  std::system(("psql -qX -h " + server.folder() +
               " -U postgres -c \"ALTER SYSTEM SET synchronous_standby_names = 'ANY 1 (s1, s2)'\""
               " -c 'SELECT pg_reload_conf()' >/dev/null")
                  .c_str());
  for (int i = 0; i < 2; ++i) {
    clear_sales(server);
    figures.synchronous[i] = sell(server, "sales", sizes[i], 3200 / sizes[i]);
  }
  std::system(("psql -qX -h " + server.folder() +
               " -U postgres -c 'ALTER SYSTEM RESET synchronous_standby_names' -c 'SELECT "
               "pg_reload_conf()' >/dev/null")
                  .c_str());
  standbys(server, true);
  figures.ran = true;
  return figures;
}

struct SharedFigures {
  bool ran = false;
  Ratios looked, cancelled;
  double imported = 0, exported = 0, cat = 0;
  Sales many, one;
  Replicated replicated;
};

SharedFigures shared_store_rows(const std::string& binary, int pairs, const std::string& lookup,
                                const std::function<std::string(int)>& cancel) {
  SharedFigures figures;
  bench::Server server(fs::current_path() / "pg-state", "");
  if (!server.started() ||
      !server.sql("CREATE SCHEMA big; CREATE SCHEMA small; CREATE SCHEMA sales")) {
    std::printf("the shared store's server did not start: its rows are left out\n");
    return figures;
  }
  auto as = [&](const std::string& schema, std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"env", "RAILWAY_STORE=" + server.conninfo(schema)});
    return argv;
  };
  for (const char* folder : {"bigf", "smallf", "outf"}) fs::create_directories(folder);
  copy_file("TRAIN.DAT", "bigf/TRAIN.DAT");
  copy_file("TRAIN.DAT", "smallf/TRAIN.DAT");
  copy_file("BIG.DAT", "bigf/TICKET.DAT");
  copy_file("SMALL.DAT", "smallf/TICKET.DAT");
  run({"cat", "bigf/TICKET.DAT"});
  figures.cat = run({"cat", "bigf/TICKET.DAT"}).seconds;
  figures.imported = run(as("big", {binary, "--import", "bigf"})).seconds;
  run(as("small", {binary, "--import", "smallf"}));
  figures.exported = run(as("big", {binary, "--export", "outf"})).seconds;
  if (fs::file_size("outf/TICKET.DAT") != fs::file_size("bigf/TICKET.DAT")) {
    std::printf("the export is not the file imported\n");
  }
  server.sql("VACUUM ANALYZE");

  auto none = [](int) {};
  figures.looked = interleaved(
      pairs, [&](int) { return run(as("big", {binary}), lookup).seconds; },
      [&](int) { return run(as("small", {binary}), lookup).seconds; }, none);
  // Each round cancels a ticket of its own: in the big store one the generated file holds, in
  // the small one the same ticket, put there before the round.
  figures.cancelled = interleaved(
      pairs, [&](int round) { return run(as("big", {binary}), cancel(round)).seconds; },
      [&](int round) { return run(as("small", {binary}), cancel(round)).seconds; },
      [&](int round) {
        static int last = -1;
        if (round != last)
          insert_ticket(server, "small", static_cast<std::int16_t>(kCancelled + round));
        last = round;
      });
  run(as("sales", {binary}), "7");
  figures.one = sell(server, "sales", 1, 300);
  server.sql(
      "DELETE FROM sales.railway_reserved; DELETE FROM sales.railway_waiting; "
      "DELETE FROM sales.railway_numbers; DELETE FROM sales.railway_waiting_high");
  figures.many = sell(server, "sales", 32, 100);
  figures.ran = true;
  figures.replicated = replicated_sales(server);
  fs::remove_all("bigf");
  fs::remove_all("smallf");
  fs::remove_all("outf");
  return figures;
}

// What a run of the bench is asked for: the tickets of the big file, the pairs of each timed
// row, and the tickets of the rush's biggest store.
struct Options {
  long count = 1000000;
  long huge = 10000000;
  int pairs = 21;
};

bool read_options(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--tickets") options.count = std::atol(argv[i + 1]);
    if (flag == "--pairs") options.pairs = std::atoi(argv[i + 1]);
    if (flag == "--huge") options.huge = std::atol(argv[i + 1]);
  }
  if (options.count < 1000 || options.pairs < 1 || options.pairs > kMostPairs) {
    std::printf("usage: railway_bench [--tickets COUNT>=1000] [--pairs 1..%d] [--huge COUNT]\n",
                kMostPairs);
    return false;
  }
  return true;
}

// The keys of the operations the file rows time, the same in the shared store's rows.
const std::string kLookup = "6 2021\n1\n32000\nk";  // a seat no ticket has
// A reservation of a train and date with no ticket in the file, declined at the end: the whole
// file is read, and nothing changes.
const std::string kReserve = "2 2021\n4\nRAVI\n30\nm\n1\nkn\n7";
std::string cancel_keys(int round) {
  return "3 2021\n1\n" + std::to_string(kCancelled + round) + "\ny\n";
}

// The rows of the files of a folder.
struct FileFigures {
  Ratios looked, reserved, cancelled;
  long lookup_big = 0, lookup_small = 0, cancel_big = 0, cancel_small = 0;
};

// The lookup against cat, on the same warm file; the reservation against the same reservation
// beside 10 tickets plus cat of the big file.
bool time_reads(const std::string& binary, int pairs, FileFigures& figures) {
  auto none = [](int) {};
  copy_file("BIG.DAT", "TICKET.DAT");
  run({"cat", "TICKET.DAT"});
  figures.looked = interleaved(
      pairs, [&](int) { return run({binary}, kLookup).seconds; },
      [&](int) {
        return run({"cat", "TICKET.DAT"}).seconds;
      },
      none);
  figures.reserved = interleaved(
      pairs, [&](int) { return run({binary}, kReserve).seconds; },
      [&](int) {
        return run({binary}, kReserve, "small").seconds + run({"cat", "TICKET.DAT"}).seconds;
      },
      none);
  if (fs::file_size("TICKET.DAT") != fs::file_size("BIG.DAT")) {
    std::printf("the declined reservation changed TICKET.DAT\n");
    return false;
  }
  return true;
}

// Cancellation (two passes with their flushes) against dd copying the file twice with fsync.
// Each round cancels a ticket of its own, so the file needs no copying back in between; both
// start from the same state: the files they write already exist from the round before
// (TEMP.DAT does in real use), so both pay for cutting them and for the old TICKET.DAT. Each
// side starts after a sync, so that neither waits for what the other left to the disk, and
// after a read of TICKET.DAT, which both read first: a machine that hands the memory of pages
// unused for a while back to its host would otherwise make whichever side comes first read
// part of it from the disk.
void time_cancellation(const std::string& binary, int pairs, FileFigures& figures) {
  copy_file("BIG.DAT", "COPY1.DAT");
  copy_file("BIG.DAT", "COPY2.DAT");
  copy_file("BIG.DAT", "TEMP.DAT");
  figures.cancelled = interleaved(
      pairs,
      [&](int round) {
        auto before = fs::file_size("TICKET.DAT");
        double took = run({binary}, cancel_keys(round)).seconds;
        if (fs::file_size("TICKET.DAT") != before - sizeof(TICKET)) {
          std::printf("the cancellation did not remove its ticket\n");
          std::exit(1);
        }
        return took;
      },
      [&](int) {
        return run({"dd", "if=TICKET.DAT", "of=COPY1.DAT", "bs=1M", "conv=fsync"}).seconds +
               run({"dd", "if=COPY1.DAT", "of=COPY2.DAT", "bs=1M", "conv=fsync"}).seconds;
      },
      [&](int) {
        sync();
        run({"cat", "TICKET.DAT"});
      });
  fs::remove("COPY1.DAT");
  fs::remove("COPY2.DAT");
}

// Memory: the same two operations on the big file and on 10 tickets.
void measure_memory(const std::string& binary, FileFigures& figures) {
  const std::string self = fs::canonical("/proc/self/exe").string();
  copy_file("BIG.DAT", "TICKET.DAT");
  figures.lookup_big = peak_of(self, binary, kLookup);
  figures.cancel_big = peak_of(self, binary, cancel_keys(0));
  copy_file("SMALL.DAT", "TICKET.DAT");
  figures.lookup_small = peak_of(self, binary, kLookup);
  copy_file("SMALL.DAT", "TICKET.DAT");
  figures.cancel_small = peak_of(self, binary, cancel_keys(0));
  fs::remove("TEMP.DAT");
}

void print_file_rows(const FileFigures& figures, const std::string& size) {
  timed_line("lookup of " + size + " vs cat", figures.looked, 1.05);
  timed_line("reservation of " + size + " vs 10 + cat", figures.reserved, 1.10);
  timed_line("cancellation vs dd twice (fsync)", figures.cancelled, 1.10);
  line("peak memory, lookup " + size + " vs 10", kib(figures.lookup_big), kib(figures.lookup_small),
       static_cast<double>(figures.lookup_big) / static_cast<double>(figures.lookup_small),
       "+1 MiB max", figures.lookup_big - figures.lookup_small <= 1024);
  line("peak memory, cancel " + size + " vs 10", kib(figures.cancel_big), kib(figures.cancel_small),
       static_cast<double>(figures.cancel_big) / static_cast<double>(figures.cancel_small),
       "+1 MiB max", figures.cancel_big - figures.cancel_small <= 1024);
}

void print_terminal_rows(const TerminalFigures& terminal, const ViewChange& moved) {
  double per_cell =
      static_cast<double>(terminal.session) / static_cast<double>(terminal.changed_cells);
  line("terminal bytes per changed cell", std::to_string(terminal.session) + " B",
       std::to_string(terminal.changed_cells) + " cells", per_cell, "<= 2", per_cell <= 2.0);
  line("first menu screen", std::to_string(terminal.first_screen) + " B", "2000 cells",
       static_cast<double>(terminal.first_screen) / 2000.0, "-", true);
  line("menu redraw after an ignored key", std::to_string(terminal.ignored_key) + " B", "32 B",
       static_cast<double>(terminal.ignored_key) / 32.0, "< 32 B", terminal.ignored_key < 32);
  double per_moved_cell = static_cast<double>(moved.bytes) / static_cast<double>(moved.cells);
  line("change of view on 24 rows", std::to_string(moved.bytes) + " B",
       std::to_string(moved.cells) + " cells", per_moved_cell, "<= 2", per_moved_cell <= 2.0);
}

std::string rate_text(const char* format, double value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

void print_replicated_rows(const Replicated& replicated) {
  for (int i = 0; replicated.ran && i < 2; ++i) {
    const Sales& sync = replicated.synchronous[i];
    const Sales& alone = replicated.alone[i];
    const std::string counters = i == 0 ? "8" : "32";
    line("sync to 1 of 2: " + counters + " counters, sales", rate_text("%.0f/s", sync.per_second),
         rate_text("%.0f/s", alone.per_second), sync.per_second / alone.per_second, ">= 0.80",
         sync.per_second >= 0.8 * alone.per_second);
    line("sync to 1 of 2: " + counters + " counters, p99", rate_text("%.1f ms", sync.p99_ms),
         rate_text("%.1f ms", alone.p99_ms), sync.p99_ms / alone.p99_ms, "-", true);
  }
}

void print_shared_rows(const SharedFigures& shared, const std::string& size) {
  if (!shared.ran) return;
  const double kFast = 0.050;
  shared_line("shared: lookup of " + size + " vs 10", shared.looked, 1.10, kFast);
  shared_line("shared: cancellation of " + size + " vs 10", shared.cancelled, 1.10, kFast);
  line("shared: 32 counters, sales a second", rate_text("%.0f/s", shared.many.per_second),
       rate_text("%.0f/s", shared.one.per_second), shared.many.per_second / shared.one.per_second,
       ">= 500/s", shared.many.per_second >= 500);
  line("shared: 32 counters, p99 of a sale", rate_text("%.1f ms", shared.many.p99_ms),
       rate_text("%.1f ms", shared.one.p99_ms), shared.many.p99_ms / shared.one.p99_ms, "<= 50 ms",
       shared.many.p99_ms <= 50);
  line("shared: import of " + size, seconds(shared.imported), seconds(shared.cat) + " cat",
       shared.imported / shared.cat, "<= 10 s", shared.imported <= 10);
  line("shared: export of " + size, seconds(shared.exported), seconds(shared.cat) + " cat",
       shared.exported / shared.cat, "<= 2 s", shared.exported <= 2);
  std::printf("(32 counters sold %ld tickets, one counter %ld)\n", shared.many.sold,
              shared.one.sold);
  print_replicated_rows(shared.replicated);
}

}  // namespace

// railway_bench peak FILE PROGRAM: runs PROGRAM on this input and writes its peak resident size
// in KiB to FILE. The program is forked from this small, freshly started process, since a
// process spawned straight from the bench would report the bench's own peak as its starting one.
int peak(const char* file, char* program) {
  pid_t pid = fork();
  if (pid == 0) {
    char* args[] = {program, nullptr};
    execv(program, args);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  FILE* out = std::fopen(file, "w");
  if (out == nullptr) return 1;
  std::fprintf(out, "%ld\n", usage.ru_maxrss);
  std::fclose(out);
  return 0;
}

// railway_bench [--tickets COUNT] [--pairs PAIRS]: the table for a TICKET.DAT of COUNT tickets
// (1,000,000 unless given), each timed row PAIRS interleaved pairs (21 unless given).
int main(int argc, char** argv) {
  // The in-process rows use the files of the working folder.
  store::FileStore files_of_the_folder;
  store::UsingStore the_files(files_of_the_folder);
  if (argc == 4 && std::string(argv[1]) == "peak") return peak(argv[2], argv[3]);
  if (argc == 4 && std::string(argv[1]) == "generate") {
    // railway_bench generate COUNT FILE: a valid TICKET.DAT of today's tickets.
    write_tickets(argv[3], std::atoi(argv[2]));
    return 0;
  }
  Options options;
  if (!read_options(argc, argv, options)) return 2;
  const std::string binary = RAILWAY_BINARY;
  fs::path data = fs::path(RAILWAY_BENCH_DIR) / "bench-data";
  fs::remove_all(data);
  fs::create_directories(data / "small");
  fs::current_path(data);
  run({binary}, "7");  // TRAIN.DAT
  run({binary}, "7", "small");

  std::printf("Generating TICKET.DAT with %s tickets...\n", count_text(options.count).c_str());
  write_tickets("BIG.DAT", static_cast<int>(options.count));
  write_tickets("SMALL.DAT", 10);
  copy_file("SMALL.DAT", "small/TICKET.DAT");

  FileFigures files;
  if (!time_reads(binary, options.pairs, files)) return 1;
  time_cancellation(binary, options.pairs, files);
  measure_memory(binary, files);
  SharedFigures shared = shared_store_rows(binary, options.pairs, kLookup, cancel_keys);
  const std::vector<bench::Row> rush =
      bench::rush_rows(binary, "BIG.DAT", "SMALL.DAT", "TRAIN.DAT", options.huge, write_tickets);
  fs::remove("BIG.DAT");
  TerminalFigures terminal = terminal_session(binary);
  ViewChange moved = view_change();

  const std::string size = count_text(options.count);
  std::printf("\n%d interleaved pairs a timed row; ratio: the median of the pairs' ratios.\n",
              options.pairs);
  header();
  print_file_rows(files, size);
  print_terminal_rows(terminal, moved);
  print_shared_rows(shared, size);
  for (const bench::Row& row : rush) {
    line(row.figure, row.measured, row.reference, row.ratio, row.goal.c_str(), row.met);
  }
  return 0;
}
