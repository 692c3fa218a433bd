/*
 * Times the railway program under load and sets its figures against a baseline: pgbench, psql's
 * \copy, a plain cat, or the program itself in a lighter run. rush_rows drives it all: the file
 * store first, then a server of its own on which counters register, race for seats, import and
 * export. The server benchmarks build fresh numbered schemas, run real child processes through
 * start and wait_all, and drop the schemas afterwards. Scripted keystrokes go in through a pipe,
 * and since output and exit statuses are discarded, results are read back from tables, file sizes
 * or the server's log. Files are made in the current directory, so two runs must not share one.
 */
#include "bench/rush.hpp"

#include <fcntl.h>
#include <libpq-fe.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "bench/server.hpp"
#include "layouts/date.hpp"
#include "tests/support/scripted.hpp"

extern char** environ;

namespace bench {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing_support::reserve;
using testing_support::saved;
using testing_support::waiting;

// The steady clock never steps back, so a change of the system's time during a run cannot distort
// the seconds returned.
double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Rounds to `digits` decimals, so fixed(0.1236, 3) gives "0.124". snprintf cuts off whatever
// passes the 31 characters that fit.
std::string fixed(double value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

// The settings of the rows' server: room for 128 counters beside 128 pgbench clients.
constexpr const char* kSettings =
    "synchronous_commit = on\nmax_connections = 300\nmax_locks_per_transaction = 64";

// The program (or any command), started with `input` in a pipe on its standard input, written
// before it starts so that it never waits for this process, its output thrown away.
pid_t start(const std::vector<std::string>& argv, const std::string& input) {
  // Nothing reads the pipe until the spawn below, so the whole input has to fit in the pipe's
  // buffer (64 KiB by default on Linux); a longer script would block in write for good. The write
  // end is closed before the spawn, so the child does not inherit it and sees end of input after
  // the last key.
  int in[2];
  if (::pipe(in) != 0) std::perror("pipe");
  if (!input.empty() && ::write(in[1], input.data(), input.size()) < 0) std::perror("write");
  ::close(in[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The pointers borrow from argv's strings, which outlive the spawn. posix_spawnp finds the end
  // of the list by the null pointer added last.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    std::perror(args[0]);
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  return pid;
}

// The order of waiting does not matter: the loop ends when the slowest child has ended. Statuses
// are dropped, so a caller has to look at what the children left behind to know whether they did
// their work.
void wait_all(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
}

// The seconds cover the child's whole life, from making its pipe to its exit, so process start and
// connecting count on both sides of a ratio made from two of these.
double timed(const std::vector<std::string>& argv, const std::string& input = "") {
  auto began = Clock::now();
  wait_all({start(argv, input)});
  return since(began);
}

// A counter of the store in `schema`, named `name`.
std::vector<std::string> counter(const Server& server, const std::string& binary,
                                 const std::string& schema, const std::string& name) {
  // env sets the variables for that one child, so many counters with different names can start
  // from this process without its own environment changing.
  return {"env", "RAILWAY_STORE=" + server.conninfo(schema), "RAILWAY_COUNTER=" + name, binary};
}

// Never reset, so each store of this process gets a new name: rush1, rush2 and so on. The plain
// name "rush" is left to pgbench below.
int made = 0;

// A store of its own, its tables made by the program, train 2021 full today when `full`.
std::string fresh_store(const Server& server, const std::string& binary, bool full) {
  const std::string schema = "rush" + std::to_string(++made);
  server.query("CREATE SCHEMA " + schema);
  // The tables have to exist before the insert below, so this run is waited for; its time is
  // ignored.
  std::vector<std::string> init = counter(server, binary, schema, "init");
  init.push_back("--init-store");
  timed(init);
  if (full) {
    // Seats 1 to 50 are all taken for today's date, which leaves a new passenger only the waiting
    // list. Each record is 76 zero bytes, the same length that one saved reservation adds to
    // TICKET.DAT in saved_in_files.
    const layouts::Day today = layouts::today();
    server.query("INSERT INTO " + schema +
                 ".railway_reserved (tr_no, yy, mm, dd, seat_no, kms, name, sex, age, fair, "
                 "from_place, to_place, record) SELECT '\\x32303231', " +
                 std::to_string(today.year) + ", " + std::to_string(today.month) + ", " +
                 std::to_string(today.day) +
                 ", n, 10000, 'P', 'M', 30, 7500, 'delhi', 'mumbai', decode(repeat('00', 76), "
                 "'hex') FROM generate_series(1, 50) n");
  }
  return schema;
}

// A role belongs to the whole server and not to a schema, so CASCADE does not reach it. The schema
// goes first because PostgreSQL refuses to drop a role while privileges or objects still depend on
// it.
void drop(const Server& server, const std::string& schema) {
  server.query("DROP SCHEMA " + schema + " CASCADE; DROP ROLE " + schema + "_counters");
}

struct Rate {
  double per_second = 0;
  // Rows found in the waiting list afterwards, not attempts made, so a registration that failed
  // lowers per_second too.
  long done = 0;
};

// `counters` real counters at once, each registering `each` passengers on the waiting list of
// train 2021 today, which is full; with `held` numbers of that list held meanwhile by another
// counter that stays connected.
Rate registrations(const Server& server, const std::string& binary, int counters, int each,
                   int held = 0) {
  const std::string schema = fresh_store(server, binary, true);
  PGconn* other = nullptr;
  if (held > 0) {
    const layouts::Day today = layouts::today();
    const std::string date = std::to_string(today.year) + ", " + std::to_string(today.month) +
                             ", " + std::to_string(today.day);
    // The session has to be opened first: the insert below looks up its id in railway_sessions by
    // the name 'others'.
    other = PQconnectdb(server.conninfo(schema).c_str());
    PQclear(PQexec(other, ("SELECT " + schema + ".railway_connect('others')").c_str()));
    // The held numbers start at 52 and the high mark is set to the last of them: with 10,000 held
    // they run from 52 to 10051. They expire after an hour, well beyond the run. ANALYZE gives the
    // planner statistics for the rows just added, so it does not plan as if the table were still
    // empty.
    server.query("INSERT INTO " + schema +
                 ".railway_numbers (book, tr_no, yy, mm, dd, number, state, session, counter, "
                 "expires) SELECT 'waiting', '\\x32303231', " +
                 date + ", n, 'held', (SELECT id FROM " + schema +
                 ".railway_sessions WHERE counter = 'others'), 'others', now() + interval '1 "
                 "hour' FROM generate_series(52, " +
                 std::to_string(51 + held) + ") n; INSERT INTO " + schema +
                 ".railway_waiting_high VALUES ('\\x32303231', " + date + ", " +
                 std::to_string(51 + held) + "); ANALYZE");
  }
  // All the scripts are built before the clock starts, so that work is not timed. Names such as
  // C3N17 are unique across counters, so no two registrations share a passenger name.
  std::vector<std::string> scripts;
  for (int c = 0; c < counters; ++c) {
    std::string keys;
    for (int n = 0; n < each; ++n) {
      const std::string name = "C" + std::to_string(c) + "N" + std::to_string(n);
      keys += reserve("2021", 1, name) + "y\n" + waiting(name) + "y\nn\n";
    }
    scripts.push_back(keys + "7");
  }
  auto began = Clock::now();
  std::vector<pid_t> pids;
  for (int c = 0; c < counters; ++c) {
    pids.push_back(start(counter(server, binary, schema, "c" + std::to_string(c)), scripts[c]));
  }
  wait_all(pids);
  // The clock stops when the last counter has exited, so one slow counter lowers the rate of the
  // whole group.
  const double seconds = since(began);
  Rate rate;
  rate.done =
      std::atol(server.query("SELECT count(*) FROM " + schema + ".railway_waiting").c_str());
  rate.per_second = static_cast<double>(rate.done) / seconds;
  // The connection stays open through the timed run, since the held numbers belong to its session,
  // and is closed before its schema is dropped.
  if (other != nullptr) PQfinish(other);
  drop(server, schema);
  return rate;
}

// pgbench at `clients` clients, `each` registrations a client, of the script checked in beside
// the bench: registrations a second.
double pgbench(const Server& server, int clients, int each) {
  // This store lends only the definition of its waiting table. INCLUDING ALL copies the indexes,
  // defaults and checks as well, so pgbench's inserts carry the same index upkeep as the
  // program's.
  const std::string model = fresh_store(server, RAILWAY_BINARY, false);
  server.query(
      "DROP SCHEMA IF EXISTS rush CASCADE; CREATE SCHEMA rush; "
      "CREATE TABLE rush.high (tr_no bytea PRIMARY KEY, high integer NOT NULL); "
      "INSERT INTO rush.high VALUES ('\\x32303231', 51); CREATE TABLE rush.waiting "
      "(LIKE " +
      model + ".railway_waiting INCLUDING ALL)");
  drop(server, model);
  const layouts::Day today = layouts::today();
  // -n skips the vacuum of pgbench's standard tables, which are not created here. -t counts per
  // client, so 32 clients at 200 make 6,400 transactions. Threads stop at 16, which gives 128
  // clients 8 to a thread. Standard error is joined to the output so that a failure can be printed
  // below.
  const std::string out =
      output_of("pgbench -n -h " + server.folder() + " -U postgres -c " + std::to_string(clients) +
                " -j " + std::to_string(std::min(clients, 16)) + " -t " + std::to_string(each) +
                " -D yy=" + std::to_string(today.year) + " -D mm=" + std::to_string(today.month) +
                " -D dd=" + std::to_string(today.day) + " -f " + RAILWAY_BENCH_SOURCE +
                "/pgbench/registration.sql" + " postgres 2>&1");
  std::smatch found;
  // This figure leaves out the time to connect, while the rate from registrations includes each
  // counter's start. With no match the schema stays behind, and the DROP IF EXISTS of the next
  // call clears it.
  if (!std::regex_search(out, found, std::regex("tps = ([0-9.]+) \\(without initial"))) {
    std::printf("pgbench did not run:\n%s\n", out.c_str());
    return 0;
  }
  server.query("DROP SCHEMA rush CASCADE");
  return std::atof(found[1].str().c_str());
}

struct Race {
  double seconds = 0;  // until the 50th seat was saved
  double p99_ms = 0;   // of a count, by the server's own timing
  // Rows in railway_reserved at the end: 50 means the race neither oversold the train nor left a
  // seat empty.
  long sold = 0;
};

// `counters` real counters at once, each trying for one seat of train 2021 today, of which 50
// can be sold; or one counter selling the 50 itself.
Race race(const Server& server, const std::string& binary, int counters) {
  const std::string schema = fresh_store(server, binary, false);
  // The log may already hold earlier runs. Its size now marks where this race's lines begin.
  const auto logged_from = fs::exists(server.log()) ? fs::file_size(server.log()) : 0;
  // A threshold of 0 logs the duration of every statement. ALTER SYSTEM cannot run inside a
  // transaction block, so it is sent alone. The reload only signals the server's processes, hence
  // the short sleep before the race.
  server.query("ALTER SYSTEM SET log_min_duration_statement = 0");
  server.query("SELECT pg_reload_conf()");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Taken in the database as seconds since the epoch, the same form as max(saved_at) below, so the
  // two can be subtracted.
  const double began = server.number("SELECT extract(epoch FROM clock_timestamp())");
  std::vector<pid_t> pids;
  if (counters == 1) {
    std::string keys;
    for (int n = 0; n < 50; ++n) keys += saved("2021", 1, "ONE" + std::to_string(n));
    pids.push_back(start(counter(server, binary, schema, "one"), keys + "7"));
  } else {
    // Every counter gets the same keys, whether or not it wins a seat. With 128 counters and 50
    // seats, 78 have to go without.
    for (int c = 0; c < counters; ++c) {
      pids.push_back(start(counter(server, binary, schema, "r" + std::to_string(c)),
                           reserve("2021", 1, "R" + std::to_string(c)) + "ky\nn\n7"));
    }
  }
  wait_all(pids);
  // Turned off again so that the benchmarks that follow do not pay for logging each statement.
  server.query("ALTER SYSTEM RESET log_min_duration_statement");
  server.query("SELECT pg_reload_conf()");
  Race result;
  result.sold =
      std::atol(server.query("SELECT count(*) FROM " + schema + ".railway_reserved").c_str());
  // The newest saved_at marks the last seat sold, so the time that losing counters take to finish
  // is not counted.
  result.seconds = server.number("SELECT extract(epoch FROM max(saved_at)) FROM " + schema +
                                 ".railway_reserved") -
                   began;
  std::ifstream log(server.log());
  log.seekg(static_cast<std::streamoff>(logged_from));
  std::vector<double> counts;
  // Matches the execution of the prepared statement named claim; its parse and bind steps are
  // logged on lines of their own and are passed over. A line with "duration: 0.312 ms  execute
  // claim:" yields 0.312.
  const std::regex count("duration: ([0-9.]+) ms +execute claim:");
  for (std::string line; std::getline(log, line);) {
    std::smatch found;
    if (std::regex_search(line, found, count)) counts.push_back(std::atof(found[1].str().c_str()));
  }
  std::sort(counts.begin(), counts.end());
  if (!counts.empty()) {
    // The index rounds down: 128 durations give 128 * 99 / 100 = 126, the second largest, and 50
    // give 49, the largest. With none logged, p99_ms stays 0.
    result.p99_ms = counts[std::min(counts.size() - 1, counts.size() * 99 / 100)];
  }
  drop(server, schema);
  return result;
}

// Without overwrite_existing the copy would throw on a file left by an interrupted run.
void copy_file(const std::string& from, const std::string& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// The ratios hold one entry per pair and are judged by their median, while the seconds are
// overwritten by each pair. The seconds shown in a row therefore need not divide to the ratio
// beside them.
struct Transfer {
  std::vector<double> import_ratio, export_ratio;
  double imported = 0, copied_in = 0, exported = 0, copied_out = 0;  // the last pair's
};

// The program's import and export of `tickets` against psql's binary \copy of the same rows
// into the same tables (and of the same records out), `pairs` interleaved pairs.
Transfer transfer(const Server& server, const std::string& binary, const std::string& tickets,
                  const std::string& trains, int pairs) {
  Transfer figures;
  fs::create_directories("in");
  copy_file(trains, "in/TRAIN.DAT");
  copy_file(tickets, "in/TICKET.DAT");
  const std::string rows = fs::absolute("rows.bin").string();
  // One list serves both directions of \copy: the binary format carries no column names, so the
  // order written and the order read have to agree.
  const std::string columns =
      "(tr_no, yy, mm, dd, seat_no, kms, name, sex, age, fair, from_place, to_place, record, "
      "import_seq)";
  // -X skips the user's psqlrc, so personal settings cannot change the timing.
  auto psql = [&](const std::string& command) {
    return timed(
        {"psql", "-qX", "-h", server.folder(), "-U", "postgres", "-d", "postgres", "-c", command});
  };
  for (int pair = 0; pair < pairs; ++pair) {
    const std::string ours = fresh_store(server, binary, false);
    std::vector<std::string> import = counter(server, binary, ours, "import");
    import.insert(import.end(), {"--import", "in"});
    figures.imported = timed(import);
    // The folder is used again by the next pair, so the marker goes while the two .DAT files stay.
    // remove does not complain when there is nothing to remove.
    fs::remove("in/MOVED");
    // The rows come from the first import and serve every pair, so this has to follow that import.
    // Its time is not kept.
    if (pair == 0)
      psql("\\copy " + ours + ".railway_reserved " + columns + " TO '" + rows +
           "' (FORMAT binary)");
    // A second store made the same way, so \copy fills empty tables with the same indexes and
    // constraints as the import did.
    const std::string theirs = fresh_store(server, binary, false);
    figures.copied_in = psql("\\copy " + theirs + ".railway_reserved " + columns + " FROM '" +
                             rows + "' (FORMAT binary)");
    figures.import_ratio.push_back(figures.imported / figures.copied_in);
    fs::remove_all("out");
    std::vector<std::string> exported = counter(server, binary, ours, "export");
    exported.insert(exported.end(), {"--export", "out"});
    figures.exported = timed(exported);
    figures.copied_out = psql("\\copy (SELECT record FROM " + ours +
                              ".railway_reserved ORDER BY id) TO 'out.bin' (FORMAT binary)");
    figures.export_ratio.push_back(figures.exported / figures.copied_out);
    // Compares sizes only, not contents. A difference is reported, but the pair's ratios still
    // count.
    if (fs::file_size("out/TICKET.DAT") != fs::file_size("in/TICKET.DAT")) {
      std::printf("the export is not the file imported\n");
    }
    drop(server, ours);
    drop(server, theirs);
  }
  fs::remove_all("in");
  fs::remove_all("out");
  fs::remove(rows);
  fs::remove("out.bin");
  return figures;
}

// Takes a copy, so the caller's order survives the sort. Of 11 values it returns the sixth; an
// even count gives the upper of the middle two, so four values give the third. An empty list gives
// 0.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// The file store's saved reservation beside `big` against one beside `small` plus a cat of
// `big`, `pairs` interleaved pairs; each file cut back to its size after each save.
std::vector<double> saved_in_files(const std::string& binary, const std::string& big,
                                   const std::string& small, const std::string& trains, int pairs) {
  for (const char* folder : {"bigfiles", "smallfiles"}) fs::create_directories(folder);
  copy_file(trains, "bigfiles/TRAIN.DAT");
  copy_file(trains, "smallfiles/TRAIN.DAT");
  copy_file(big, "bigfiles/TICKET.DAT");
  copy_file(small, "smallfiles/TICKET.DAT");
  const auto big_size = fs::file_size("bigfiles/TICKET.DAT");
  const auto small_size = fs::file_size("smallfiles/TICKET.DAT");
  // A train and date that no ticket of the files has: the whole file is read by the count.
  const std::string keys = "2 2021\n4\nRAVI\n30\nm\n1\nky\n7";
  // env -C changes the folder for the child alone, so this process's relative paths keep working.
  auto in = [&](const std::string& folder) {
    return std::vector<std::string>{"env", "-C", folder, "RAILWAY_STORE=", binary};
  };
  // Reads the big file once, untimed, so that the first pair finds it in the page cache as later
  // pairs do.
  timed({"cat", "bigfiles/TICKET.DAT"});
  std::vector<double> ratios;
  for (int pair = 0; pair < pairs; ++pair) {
    const double ours = timed(in("bigfiles"), keys);
    // The baseline is the program's fixed cost beside a small file plus one plain read of the big
    // one. With 0.02 s and 0.08 s, a save taking 0.11 s beside the big file gives 1.10, just at
    // the limit.
    const double theirs =
        timed(in("smallfiles"), keys) + timed({"sh", "-c", "cat bigfiles/TICKET.DAT >/dev/null"});
    // One saved ticket is 76 bytes, so any other growth means that the keys did not lead to
    // exactly one reservation.
    if (fs::file_size("bigfiles/TICKET.DAT") != big_size + 76) {
      std::printf("the reservation was not saved\n");
    }
    // Cutting off the new ticket gives the next pair the same sizes, and keeps it true that no
    // ticket matches the train and date asked for.
    fs::resize_file("bigfiles/TICKET.DAT", big_size);
    fs::resize_file("smallfiles/TICKET.DAT", small_size);
    ratios.push_back(ours / theirs);
  }
  fs::remove_all("bigfiles");
  fs::remove_all("smallfiles");
  return ratios;
}

// The first three fields are Linux's load averages over 1, 5 and 15 minutes. They are printed from
// before and after the run, so a reader can tell whether other work disturbed it.
std::string load() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

std::string rate_text(double rate) { return fixed(rate, 0) + "/s"; }

// What the rush rows tell at their end.
struct Counted {
  // at32 and at128 are registrations found in the waiting list, 6,400 each when none failed; raced
  // is the seats sold by the 128 counters.
  long at32 = 0, at128 = 0, raced = 0;
};

// 6,400 registrations at either size, each counter started once: long enough that a counter's
// start and its first plans are a small part of it. Then 128 counters racing for 50 seats.
void rush_of_counters(Server& server, const std::string& binary, std::vector<Row>& rows,
                      Counted& counted) {
  const Rate ours32 = registrations(server, binary, 32, 200);
  const double pg32 = pgbench(server, 32, 200);
  rows.push_back({"rush: 32 counters, waiting list", rate_text(ours32.per_second),
                  rate_text(pg32) + " pgb", ours32.per_second / pg32, ">= 0.60",
                  ours32.per_second >= 0.6 * pg32});
  const Rate ours128 = registrations(server, binary, 128, 50);
  const double pg128 = pgbench(server, 128, 50);
  // The verdict of two rows: if 32 counters reach 1,000 a second, 128 have to reach at least 900.
  const bool scales = ours128.per_second >= 0.9 * ours32.per_second;
  rows.push_back({"rush: 128 counters, waiting list", rate_text(ours128.per_second),
                  rate_text(pg128) + " pgb", ours128.per_second / pg128, ">= 0.60, 0.9x32",
                  ours128.per_second >= 0.6 * pg128 && scales});
  rows.push_back({"rush: 128 vs 32 counters", rate_text(ours128.per_second),
                  rate_text(ours32.per_second), ours128.per_second / ours32.per_second, ">= 0.90",
                  scales});
  // The time of the race has no limit, as the "-" shows; the row passes on exactly 50 seats sold.
  // The lone counter is there for comparison only.
  const Race racing = race(server, binary, 128);
  const Race alone = race(server, binary, 1);
  rows.push_back({"rush: 128 racing for 50 seats", fixed(racing.seconds, 3) + " s",
                  fixed(alone.seconds, 3) + " s one", racing.seconds / alone.seconds, "-",
                  racing.sold == 50});
  // The floor of 0.01 ms keeps the ratio from dividing by zero. The verdict looks at the racing
  // figure alone.
  rows.push_back({"rush: p99 of a count, 128 racing", fixed(racing.p99_ms, 2) + " ms",
                  fixed(alone.p99_ms, 2) + " ms one", racing.p99_ms / std::max(alone.p99_ms, 0.01),
                  "<= 20 ms", racing.p99_ms <= 20});
  counted = {ours32.done, ours128.done, racing.sold};
}

// 8 counters with 10,000 seats held by others, against none held.
void rush_beside_holds(Server& server, const std::string& binary, std::vector<Row>& rows) {
  std::vector<double> held;
  Rate with_held, without;
  // Runs with and without holds alternate, so a slow drift of the machine touches both sides. The
  // rates shown are the last pair's, while the verdict uses the median of the three ratios.
  for (int pair = 0; pair < 3; ++pair) {
    with_held = registrations(server, binary, 8, 200, 10000);
    without = registrations(server, binary, 8, 200);
    held.push_back(with_held.per_second / without.per_second);
  }
  rows.push_back({"rush: 8 counters, 10,000 held", rate_text(with_held.per_second),
                  rate_text(without.per_second) + " none", median(held), ">= 0.90",
                  median(held) >= 0.9});
}

// `size` is only a label for the rows. Ratios are time over time, so 1.10 lets the program take up
// to a tenth longer than psql.
void transfer_rows(const Transfer& moved, const std::string& size, std::vector<Row>& rows) {
  rows.push_back({"import of " + size + " vs psql \\copy", fixed(moved.imported, 2) + " s",
                  fixed(moved.copied_in, 2) + " s", median(moved.import_ratio), "<= 1.10",
                  median(moved.import_ratio) <= 1.10});
  rows.push_back({"export of " + size + " vs psql \\copy", fixed(moved.exported, 2) + " s",
                  fixed(moved.copied_out, 2) + " s", median(moved.export_ratio), "<= 1.10",
                  median(moved.export_ratio) <= 1.10});
}

}  // namespace

// `big`, `small` and `trains` are paths to existing data files. A `huge` of 0 or less skips the
// last transfer; otherwise it is the count handed to `generate` and has to fit in an int. The
// caller may get fewer rows when the server does not start.
std::vector<Row> rush_rows(const std::string& binary, const std::string& big,
                           const std::string& small, const std::string& trains, long huge,
                           void (*generate)(const char* file, int count)) {
  std::vector<Row> rows;
  const std::string before = load();
  const auto began = Clock::now();
  // Needs no server, so its row is kept even when the server fails to start below.
  std::vector<double> files = saved_in_files(binary, big, small, trains, 11);
  rows.push_back({"files: reservation saved, 1M vs 10+cat", "", "", median(files), "<= 1.10",
                  median(files) <= 1.10});
  Server server(fs::current_path() / "rush-state", kSettings);
  if (!server.started()) {
    std::printf("the rush rows' server did not start: its rows are left out\n");
    return rows;
  }
  // Text for the printed line alone: the server was already started with kSettings, so a change
  // here alters no setting.
  std::string settings = std::string("fsync = on\nfull_page_writes = on\n") + kSettings;
  std::replace(settings.begin(), settings.end(), '\n', ',');
  std::printf("rush rows' server: %s; each commit flushed\n", settings.c_str());
  Counted counted;
  rush_of_counters(server, binary, rows, counted);
  rush_beside_holds(server, binary, rows);
  transfer_rows(transfer(server, binary, big, trains, 3), "1M", rows);
  if (huge > 0) {
    generate("HUGE.DAT", static_cast<int>(huge));
    // A single pair, so the median is simply that pair's ratio. transfer works on its own copy of
    // the file, so the disk has to hold the tickets at least twice.
    const Transfer ten = transfer(server, binary, "HUGE.DAT", trains, 1);
    fs::remove("HUGE.DAT");
    transfer_rows(ten, "10M", rows);
  }
  std::printf(
      "rush rows: %.0f s; load before %s, after %s; registrations: 32 counters %ld, 128 "
      "counters %ld; race: %ld seats sold\n",
      since(began), before.c_str(), load().c_str(), counted.at32, counted.at128, counted.raced);
  return rows;
}

}  // namespace bench
