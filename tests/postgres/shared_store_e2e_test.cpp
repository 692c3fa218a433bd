#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "tests/support/process.hpp"
#include "tests/support/sales.hpp"
#include "tests/support/scripted.hpp"
#include "tests/support/server.hpp"
#include "tests/support/support.hpp"

using namespace testing_support;

namespace {

// The real program on a schema of its own, started in a fresh folder.
class StoreProgram : public ::testing::Test {
 protected:
  void SetUp() override { setenv("RAILWAY_STORE", schema.conninfo().c_str(), 1); }
  void TearDown() override { unsetenv("RAILWAY_STORE"); }
  // The program in the current folder with `args`, keys from a pipe.
  Finished railway(const std::string& args, const std::string& keys = "") {
    return run_shell(program_at() + " " + args, keys, 60);
  }
  TempDir dir;
  Schema schema;
};

std::string in(const std::string& folder, const std::string& command) {
  return "cd " + quoted(folder) + " && " + command;
}

// A folder of files as counters of older versions and damaged disks leave them: bytes behind
// the NULs of a ticket and of a train, a seat above 50, a seat and a waiting number stored
// twice, and a fragment at the end of each file.
void odd_folder(const std::string& folder) {
  std::filesystem::create_directory(folder);
  const std::string trains = read_file("TRAIN.DAT");  // the seeded ones
  std::string odd_train(25, '\0');
  std::memcpy(odd_train.data(), "2031\0XYZEXPRESS\0behind", 23);
  write_file(folder + "/TRAIN.DAT", trains + odd_train + "frag");
  TICKET behind = make(1, "2021", 5, 3, 2024, "ANU");
  std::memcpy(behind.name + 4, "left over", 9);
  std::memcpy(behind.to + 7, "\x1b[2J", 4);
  write_file(folder + "/TICKET.DAT", bytes(std::vector{make(1, "2021", 5, 3, 2024, "RAVI"), behind,
                                                       make(32767, "2023", 6, 3, 2024, "HIGH"),
                                                       make(3, "2021", 5, 3, 2024, "MEERA")}) +
                                         std::string(30, 'x'));
  write_file(folder + "/WLIST.DAT", bytes(std::vector{make(52, "2021", 5, 3, 2024, "W1"),
                                                      make(52, "2021", 5, 3, 2024, "W2"),
                                                      make(53, "2021", 5, 3, 2024, "W3")}) +
                                        "tail");
}

TEST_F(StoreProgram, AFolderImportedAndExportedIsTheSameBytes) {
  // The seeded trains, as a counter of the files makes them.
  ASSERT_EQ(run_shell("RAILWAY_STORE= " + program_at(), "7").status, 0);
  odd_folder("a");
  Finished imported = railway("--import a");
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.err, "");
  EXPECT_EQ(imported.out,
            "train 2021, 5/3/2024, seat 1: 2 reserved tickets\n"
            "train 2021, 5/3/2024, waiting number 52: 2 waiting tickets\n"
            "imported 1 folder: 6 trains, 4 reserved and 3 waiting tickets\n");
  // The folder is marked as moved, with where to: the store's server, database and schema.
  const std::string moved = read_file("a/MOVED");
  EXPECT_EQ(moved.rfind("The tickets of this folder moved on ", 0), 0U) << moved;
  EXPECT_NE(moved.find(" to the shared store host=" + server_folder() +
                       " port=5432 dbname=postgres schema=" + schema.name() + "\n"),
            std::string::npos)
      << moved;
  Finished exported = railway("--export out");
  EXPECT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.out, "exported 6 trains, 4 reserved and 3 waiting tickets to out\n");
  for (const char* file : {"TRAIN.DAT", "TICKET.DAT", "WLIST.DAT"}) {
    EXPECT_EQ(read_file(std::string("out/") + file), read_file(std::string("a/") + file)) << file;
  }
  // A save through the store goes on from the stored seats, over the fragment, as a save to the
  // files does: the next export is the folder a counter of the files leaves, once MOVED is
  // removed there.
  const std::string keys = saved("2021", 1, "NEXT") + "7";
  EXPECT_EQ(run_shell(in("a", program_at()), keys).status, 0);  // RAILWAY_STORE set: the store
  std::filesystem::remove("a/MOVED");
  EXPECT_EQ(run_shell(in("a", "RAILWAY_STORE= " + program_at()), keys).status, 0);
  ASSERT_EQ(railway("--export again").status, 0);
  for (const char* file : {"TRAIN.DAT", "TICKET.DAT", "WLIST.DAT"}) {
    EXPECT_EQ(read_file(std::string("again/") + file), read_file(std::string("a/") + file)) << file;
  }
  std::vector<TICKET> tickets = tickets_in("again/TICKET.DAT");
  ASSERT_EQ(tickets.size(), 5U);
  EXPECT_EQ(tickets[4].seat_no, 4);
}

TEST_F(StoreProgram, FoldersImportedTogetherReportTheirSharedSeats) {
  ASSERT_EQ(run_shell("RAILWAY_STORE= " + program_at(), "7").status, 0);
  const std::string trains = read_file("TRAIN.DAT");
  for (const char* folder : {"a", "b", "c"}) std::filesystem::create_directory(folder);
  write_file("a/TRAIN.DAT", trains);
  write_file("a/TICKET.DAT", bytes(std::vector{make(1, "2021", 5, 3, 2024, "A1"),
                                               make(2, "2021", 5, 3, 2024, "A2")}) +
                                 "fragment");
  write_file("b/TRAIN.DAT", trains);
  write_file("b/TICKET.DAT", bytes(std::vector{make(2, "2021", 5, 3, 2024, "B2"),
                                               make(1, "2023", 5, 3, 2024, "B1")}));
  write_file("b/WLIST.DAT", bytes(make(52, "2021", 5, 3, 2024, "BW")));
  write_file("c/TRAIN.DAT", trains.substr(25));
  write_file("c/WLIST.DAT", bytes(make(52, "2021", 5, 3, 2024, "CW")));
  Finished imported = railway("--import a b c");
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.out,
            "a/TICKET.DAT ends in 8 bytes that are no whole ticket; they are not imported\n"
            "c/TRAIN.DAT differs from the trains imported before it; its trains are not "
            "imported\n"
            "train 2021, 5/3/2024, seat 2: 2 reserved tickets\n"
            "train 2021, 5/3/2024, waiting number 52: 2 waiting tickets\n"
            "imported 3 folders: 5 trains, 4 reserved and 2 waiting tickets\n");
  std::filesystem::create_directory("out");
  ASSERT_EQ(railway("--export out").status, 0);
  EXPECT_EQ(read_file("out/TRAIN.DAT"), trains);
  EXPECT_EQ(read_file("out/TICKET.DAT"),
            read_file("a/TICKET.DAT").substr(0, 152) + read_file("b/TICKET.DAT"));
  EXPECT_EQ(read_file("out/WLIST.DAT"), read_file("b/WLIST.DAT") + read_file("c/WLIST.DAT"));
  // The seats counted on from the stored ones: 2021 on 5/3 has had two.
  ASSERT_EQ(run_shell(program_at(), saved("2021", 1, "NEW") + "7").status, 0);
  ASSERT_EQ(railway("--export again").status, 0);
  EXPECT_EQ(tickets_in("again/TICKET.DAT").back().seat_no, 3);
}

TEST_F(StoreProgram, TheStoreCommandsRefuseWhatTheyCannotDo) {
  std::filesystem::create_directory("a");
  EXPECT_EQ(railway("--import a").status, 0);
  std::filesystem::create_directory("full");
  write_file("full/notes", "kept");
  struct Case {
    const char* name;
    std::string command;
    int status;
    std::string err;
  } cases[] = {
      {"--import without a store", "RAILWAY_STORE= " + program_at() + " --import a", 2,
       "railway: --import needs RAILWAY_STORE\n"},
      {"--export without a store", "RAILWAY_STORE= " + program_at() + " --export a", 2,
       "railway: --export needs RAILWAY_STORE\n"},
      {"--init-store without a store", "RAILWAY_STORE= " + program_at() + " --init-store", 2,
       "railway: --init-store needs RAILWAY_STORE\n"},
      {"--import without a folder", program_at() + " --import", 2,
       "railway: --import needs at least one folder; see railway --help\n"},
      {"--export of two folders", program_at() + " --export a b", 2,
       "railway: --export needs one folder; see railway --help\n"},
      {"--status with a folder", program_at() + " --status a", 2,
       "railway: --status takes no folder; see railway --help\n"},
      {"a folder that is not there", program_at() + " --import missing", 1,
       "railway: missing: this folder could not be opened: No such file or directory\n"},
      {"an export into a folder whose folder is not there", program_at() + " --export no/out", 1,
       "railway: no/out: the folder could not be made: No such file or directory\n"},
      {"an export into a folder that holds a file", program_at() + " --export full", 1,
       "railway: full is not empty; export into a new or empty folder\n"},
      {"a folder imported before", program_at() + " --import a", 1,
       "railway: a was moved to a shared store already (see MOVED)\n"},
      {"a counter of the files in a folder imported", in("a", "RAILWAY_STORE= " + program_at()), 1,
       "railway: the tickets of this folder moved to a shared store (see MOVED); set "
       "RAILWAY_STORE, or remove MOVED to sell from these files\n"},
  };
  for (const Case& c : cases) {
    Finished run = run_shell(c.command, "");
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
  }
  EXPECT_EQ(std::filesystem::directory_iterator("full")->path().filename(), "notes");
  EXPECT_EQ(read_file("full/notes"), "kept");
  EXPECT_FALSE(file_exists("no"));
  // A store that holds a ticket is filled no more, and keeps what it holds; the folder is not
  // marked.
  ASSERT_EQ(run_shell(program_at(), saved() + "7").status, 0);
  std::filesystem::create_directory("b");
  write_file("b/TICKET.DAT", bytes(make(9, "2021", 5, 3, 2024, "OLD")));
  Finished again = railway("--import b");
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err,
            "railway: the store holds tickets already; --import fills only a store that holds "
            "none\n");
  EXPECT_EQ(schema.sql("SELECT count(*) FROM railway_reserved"), std::vector<std::string>{"1"});
  EXPECT_FALSE(file_exists("b/MOVED"));
  // A folder where a counter of the files runs is neither read nor written.
  Child counter({"sh", "-c", in("b", "RAILWAY_STORE= exec " + program_at())});
  ASSERT_TRUE(eventually([] { return file_exists("b/TRAIN.DAT"); }));
  for (const char* command : {"--export b", "--import b"}) {
    Finished locked = railway(command);
    EXPECT_EQ(locked.status, 1) << command;
    EXPECT_EQ(locked.err.rfind("railway: b: another counter is running in this folder", 0), 0U)
        << command << ": " << locked.err;
  }
  EXPECT_EQ(read_file("b/TICKET.DAT"), bytes(make(9, "2021", 5, 3, 2024, "OLD")));
  EXPECT_FALSE(file_exists("b/MOVED"));
}

// A start that cannot use its store says why on standard error, writes nothing else and makes
// no file.
TEST_F(StoreProgram, AStartThatCannotUseTheStoreSaysWhyAndTouchesNothing) {
  ASSERT_EQ(railway("", "7").status, 0);  // the tables made
  schema.sql("UPDATE railway_version SET version = 3");
  struct Case {
    const char* name;
    std::string store;
    std::string err;  // its start; all of it, where the case ends in "\n"
  } cases[] = {
      {"a server that is not there", "host=/tmp/railway-no-such-server user=postgres",
       "railway: the store could not be reached: connection to server on socket "
       "\"/tmp/railway-no-such-server/.s.PGSQL.5432\" failed: No such file or directory\n"},
      {"a database that is not there", server_conninfo("dbname=railway_no_such_db"),
       "railway: the store refused: connection to server on socket "},
      {"a connection string that cannot be read, a password in it",
       "host=/tmp password='secret word",
       "railway: the store could not be reached: its connection string cannot be read (not "
       "shown: it may hold a password)\n"},
      {"a store of a newer version", schema.conninfo(),
       "railway: the store is of version 3; this railway knows 2\n"},
      {"the server's words, which quote a name with escape codes, shown escaped",
       server_conninfo("dbname='x\x1b]0;owned\x07\x1b[2J\xc2\x9b'"),
       "railway: the store refused: connection to server on socket \"" + server_folder() +
           "/.s.PGSQL.5432\" failed: FATAL:  database "
           "\"x\\x1b]0;owned\\x07\\x1b[2J\\xc2\\x9b\" does not exist\n"},
  };
  for (const Case& c : cases) {
    TempDir fresh;
    Finished run = run_shell("RAILWAY_STORE=" + quoted(c.store) + " " + program_at(), "7");
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    if (c.err.back() == '\n') {
      EXPECT_EQ(run.err, c.err) << c.name;
    } else {
      EXPECT_EQ(run.err.rfind(c.err, 0), 0U) << c.name << ": " << run.err;
    }
    EXPECT_EQ(run.err.find("secret"), std::string::npos) << c.name;
    EXPECT_TRUE(std::filesystem::is_empty(fresh.path())) << c.name;
  }
}

// A counter's role needs no right to make tables: a role that may makes them first. It may use
// them once it is a member of the counters' role, and only then.
TEST_F(StoreProgram, ARoleThatMayNotMakeTablesUsesTheOnesAnotherMade) {
  const std::string clerk = schema.name() + "_clerk";
  run_sql(server_conninfo(), "CREATE ROLE " + clerk + " LOGIN; GRANT USAGE ON SCHEMA " +
                                 schema.name() + " TO " + clerk);
  const std::string as_clerk =
      "RAILWAY_STORE=" + quoted(schema.conninfo("user=" + clerk)) + " RAILWAY_COUNTER=window-3 ";
  Finished refused = run_shell(as_clerk + program_at(), "7");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "railway: the store has no tables in schema " + schema.name() +
                             ", and this role may not make them (railway --init-store, run by a "
                             "role that may, makes them)\n");
  Finished made = railway("--init-store");
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out, "The tables of the shared store are made (version 2).\n");
  // Not yet a member: said at the start, before the menu.
  Finished outside = run_shell(as_clerk + program_at(), saved("2021", 1, "CLERK") + "7");
  EXPECT_EQ(outside.status, 1);
  EXPECT_EQ(outside.err, "railway: the store refused: role " + clerk +
                             " may not use the store in schema " + schema.name() +
                             " (make it a member of " + schema.name() + "_counters)\n");
  EXPECT_EQ(outside.out, "");
  run_sql(server_conninfo(), "GRANT " + schema.name() + "_counters TO " + clerk);
  Finished sold =
      run_shell(as_clerk + program_at(), saved("2021", 1, "CLERK") + cancel("2021", 1, "1") +
                                             "n\n" + reserve("2021", 1) + "y\n" + "n\n" + "7");
  EXPECT_EQ(sold.status, 0) << sold.err;
  EXPECT_EQ(sold.err, "");
  EXPECT_EQ(schema.sql("SELECT seat_no, counter, login FROM railway_reserved"),
            std::vector<std::string>{"1|window-3|" + clerk});
  // Up to date: nothing to do, for the owner and for a counter.
  EXPECT_EQ(railway("--init-store").out, "The tables of the shared store are ready (version 2).\n");
  Finished ready = run_shell(as_clerk + program_at() + " --init-store", "");
  EXPECT_EQ(ready.status, 0) << ready.err;
  EXPECT_EQ(ready.out, "The tables of the shared store are ready (version 2).\n");
  run_sql(server_conninfo(), "DROP OWNED BY " + clerk + "; DROP ROLE " + clerk);
}

// The application name of the connections of the counter named `counter`, once one is there.
bool connected(const std::string& counter) {
  return eventually([&] {
    return !run_sql(server_conninfo(),
                    "SELECT 1 FROM pg_stat_activity WHERE application_name = '" + counter + "'")
                .empty();
  });
}

TEST_F(StoreProgram, CountersOfTheFilesAndOfTheStoreNeverShareAFolder) {
  {
    Child files({"sh", "-c", "RAILWAY_STORE= exec " + program_at()});
    ASSERT_TRUE(eventually([] { return file_exists("TRAIN.DAT"); }));
    Finished shared = railway("", "7");
    EXPECT_EQ(shared.status, 1);
    EXPECT_EQ(shared.err, "railway: another counter is running in this folder (process " +
                              std::to_string(files.pid()) + " of user " + user_called(getuid()) +
                              ")\n");
  }
  std::filesystem::remove("TRAIN.DAT");
  const std::string name = schema.name() + "-window";
  Child one({"sh", "-c", "RAILWAY_COUNTER=" + name + " exec " + program_at()});
  ASSERT_TRUE(connected(name));
  // A second counter of the store runs beside the first, a counter of the files does not.
  Finished beside = railway("", saved() + "7");
  EXPECT_EQ(beside.status, 0) << beside.err;
  Finished files = run_shell("RAILWAY_STORE= " + program_at(), "7");
  EXPECT_EQ(files.status, 1);
  EXPECT_EQ(files.err, "railway: counters of the shared store run in this folder\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The program as the counter `name`, started directly, its keys from a pipe; in `folder` when
// one is given.
std::unique_ptr<Child> counter(const std::string& name, const std::string& folder = "") {
  std::vector<std::string> argv = program_argv();
  argv.insert(argv.begin() + 1, "RAILWAY_COUNTER=" + name);
  if (!folder.empty()) argv.insert(argv.begin() + 1, {"-C", folder});  // env -C
  return std::make_unique<Child>(argv);
}

// `count` counters started at once, each in a folder of its own, each typing `keys(i)`: how each
// ended.
std::vector<Finished> at_once(int count, const std::function<std::string(int)>& keys) {
  std::vector<std::unique_ptr<Child>> counters;
  for (int i = 0; i < count; ++i) {
    const std::string name = "c" + std::to_string(i);
    std::filesystem::create_directory(name);
    counters.push_back(counter(name, name));
  }
  for (int i = 0; i < count; ++i) {
    counters[i]->write(keys(i));
    counters[i]->close_input();
  }
  std::vector<Finished> ended;
  for (auto& each : counters) ended.push_back(each->wait(180));
  return ended;
}

TEST_F(StoreProgram, ManyCountersAtOnceSellEachSeatAndEachWaitingNumberOnce) {
  for (int count : {8, 32}) {
    Schema one;
    setenv("RAILWAY_STORE", one.conninfo().c_str(), 1);
    ASSERT_EQ(railway("", "7").status, 0);
    // More tries than seats. A try beyond the fiftieth reads its card's key as the answer to
    // the waiting list, a no, and its save answer at the menu, which ignores it.
    const int tries = (64 + count - 1) / count;
    for (const Finished& ended : at_once(count, [&](int i) {
           std::string keys;
           for (int j = 0; j < tries; ++j) {
             keys += reserve("2021", 1, "C" + std::to_string(i) + "S" + std::to_string(j)) + "ky\n";
           }
           return keys + "7";
         })) {
      EXPECT_EQ(ended.status, 0) << count << ": " << ended.err;
      EXPECT_EQ(ended.err, "") << count;
    }
    EXPECT_EQ(one.sql("SELECT count(*), count(DISTINCT seat_no), min(seat_no), max(seat_no) "
                      "FROM railway_reserved"),
              std::vector<std::string>{"50|50|1|50"})
        << count;
    // Then only the waiting list: 32 registrations in all.
    const int each = 32 / count;
    for (const Finished& ended : at_once(count, [&](int i) {
           std::string keys;
           for (int j = 0; j < each; ++j) {
             keys += reserve("2021", 1) + "y\n" +
                     waiting("C" + std::to_string(i) + "W" + std::to_string(j)) + "y\nn\n";
           }
           return keys + "7";
         })) {
      EXPECT_EQ(ended.status, 0) << count << ": " << ended.err;
    }
    EXPECT_EQ(one.sql("SELECT count(*), count(DISTINCT seat_no), min(seat_no), max(seat_no) "
                      "FROM railway_waiting"),
              std::vector<std::string>{"32|32|52|83"})
        << count;
    EXPECT_EQ(one.sql("SELECT count(*) FROM railway_reserved"), std::vector<std::string>{"50"});
  }
}

// The client library of the store is loaded by a counter of the store alone: a counter of the
// files, whose runs are short, does not pay for loading it and the libraries it needs.
TEST_F(StoreProgram, OnlyACounterOfTheStoreLoadsItsClientLibrary) {
  auto maps_of = [](const Child& running) {
    return read_file("/proc/" + std::to_string(running.pid()) + "/maps");
  };
  {
    Child files({"sh", "-c", "RAILWAY_STORE= exec " + program_at()});
    ASSERT_TRUE(eventually([] { return file_exists("TRAIN.DAT"); }));
    EXPECT_EQ(maps_of(files).find("libpq"), std::string::npos);
  }
  std::filesystem::remove("TRAIN.DAT");
  std::unique_ptr<Child> shared = counter("loaded");
  ASSERT_TRUE(connected("loaded"));
  EXPECT_NE(maps_of(*shared).find("libpq"), std::string::npos);
}

// The first starts of many counters at once on a schema with no tables: one makes them, the
// others wait for it and use them.
TEST_F(StoreProgram, FirstStartsAtOnceMakeTheTablesOnce) {
  for (const Finished& ended :
       at_once(16, [](int i) { return saved("2021", 1, "F" + std::to_string(i)) + "7"; })) {
    EXPECT_EQ(ended.status, 0) << ended.err;
  }
  EXPECT_EQ(schema.sql("SELECT (SELECT count(*) FROM railway_version), (SELECT count(*) FROM "
                       "railway_trains), (SELECT count(DISTINCT seat_no) FROM railway_reserved)"),
            std::vector<std::string>{"1|5|16"});
}

TEST_F(StoreProgram, ACounterKilledAtItsCardHasItsSeatSoldNext) {
  ASSERT_EQ(railway("", "7").status, 0);
  std::unique_ptr<Child> killed = counter("killed");
  killed->write(reserve("2021", 1, "KILLED"));  // up to the card, which waits for its key
  ASSERT_TRUE(eventually([&] {
    return schema.sql(
               "SELECT number FROM railway_numbers WHERE state = 'held' AND counter = 'killed'") ==
           std::vector<std::string>{"1"};
  }));
  ASSERT_EQ(railway("", saved("2021", 1, "WHILE") + "7").status, 0);
  killed->signal(SIGKILL);
  killed->wait();
  // Its seat is given back once the server has ended its session.
  ASSERT_TRUE(eventually([&] {
    return schema.sql("SELECT 1 FROM pg_stat_activity WHERE application_name = 'killed'").empty();
  }));
  ASSERT_EQ(railway("", saved("2021", 1, "AFTER") + "7").status, 0);
  EXPECT_EQ(schema.sql("SELECT seat_no, encode(name, 'escape') FROM railway_reserved ORDER BY id"),
            (std::vector<std::string>{"2|WHILE", "1|AFTER"}));
}

// ---- faults under load ----

struct FaultCase {
  const char* name;
  // The fault, while the counters sell; what its sales may say besides "saved", when it makes
  // some of them fail.
  std::function<void(OwnServer&, const std::string& tag)> fault;
  std::vector<std::string> failures;
  // Whether the fault must fail a sale at all: an outage shorter than an operation's bound may be
  // ridden out by every counter, each trying again within it.
  bool must_fail = true;
};

using std::chrono::milliseconds;
void sleep_ms(int ms) { std::this_thread::sleep_for(milliseconds(ms)); }

class Faults : public ::testing::TestWithParam<FaultCase> {
 protected:
  TempDir dir;
};

TEST_P(Faults, UnderLoadNothingIsSoldTwiceOrLostAndEverySavedIsTrue) {
  const FaultCase& c = GetParam();
  OwnServer server;
  ASSERT_TRUE(server.started());
  const std::string tag = std::string("fault-") + c.name;
  // The tables made first: a fault at the very first start would only stop it.
  ASSERT_EQ(
      run_shell("RAILWAY_STORE=" + quoted(server.conninfo()) + " " + program_at(), "7").status, 0);
  std::vector<Sale> sales = sell_under(server.conninfo(), tag, 8, 3, [&] { c.fault(server, tag); });
  expect_truthful(server.conninfo(), sales, c.name);
  // Each failure says what failed, in the words of the fault.
  int failed = 0;
  for (const Sale& sale : sales) {
    if (sale.verdict == Verdict::Saved) continue;
    ++failed;
    bool known = c.failures.empty();
    for (const std::string& words : c.failures) {
      known = known || sale.why.find(words) != std::string::npos;
    }
    // A seat sold or held elsewhere while a connection was made anew is told as it was.
    known = known || sale.verdict == Verdict::Unconfirmed ||
            sale.why == "the dialogue ended before its save question" ||
            sale.why.find(" meanwhile") != std::string::npos;
    EXPECT_TRUE(known) << c.name << ": " << sale.why;
  }
  if (!c.failures.empty() && c.must_fail) {
    EXPECT_GT(failed, 0) << c.name << ": the fault failed no sale";
  }
}

INSTANTIATE_TEST_SUITE_P(
    SharedStore, Faults,
    ::testing::Values(
        // Sessions ended under the counters: most are made again before anyone sees it.
        FaultCase{"terminated",
                  [](OwnServer& server, const std::string& tag) {
                    int ended = 0;
                    for (int i = 0; i < 25; ++i) {
                      sleep_ms(100);
                      ended += static_cast<int>(
                          run_sql(server.conninfo(),
                                  "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                                  "application_name = '" +
                                      tag + "'")
                              .size());
                    }
                    EXPECT_GT(ended, 0) << "no session was ended";
                  },
                  {}},
        FaultCase{"fast_restart",
                  [](OwnServer& server, const std::string&) {
                    for (int i = 0; i < 3; ++i) {
                      sleep_ms(400);
                      EXPECT_TRUE(server.ctl("restart -m fast -w"));
                    }
                  },
                  {"the store could not be reached: ", "the store refused: "}},
        FaultCase{"immediate_restart",
                  [](OwnServer& server, const std::string&) {
                    for (int i = 0; i < 3; ++i) {
                      sleep_ms(400);
                      EXPECT_TRUE(server.ctl("restart -m immediate -w"));
                    }
                  },
                  {"the store could not be reached: ", "the store refused: "}},
        FaultCase{"away_at_start",
                  [](OwnServer& server, const std::string&) {
                    sleep_ms(300);
                    EXPECT_TRUE(server.ctl("stop -m fast -w"));
                    sleep_ms(1500);
                    EXPECT_TRUE(server.ctl("start -w"));
                    sleep_ms(300);
                  },
                  {"railway: the store could not be reached: ", "the store refused: "},
                  false},
        FaultCase{"table_locked",
                  [](OwnServer& server, const std::string&) {
                    sleep_ms(300);
                    run_sql(server.conninfo(),
                            "BEGIN; LOCK TABLE railway_reserved IN ACCESS EXCLUSIVE MODE; "
                            "SELECT pg_sleep(9); COMMIT");
                    sleep_ms(300);
                  },
                  {"the store did not answer within 10 s"}},
        // A server process stopped: the counter it serves answers by its own bound, the
        // others sell on.
        FaultCase{"process_stopped",
                  [](OwnServer& server, const std::string&) {
                    sleep_ms(300);
                    std::vector<std::string> argv = program_argv();
                    argv.insert(argv.begin() + 1, "RAILWAY_STORE=" + server.conninfo());
                    argv.insert(argv.begin() + 1, "RAILWAY_COUNTER=stopped");
                    Child stopped(argv);
                    stopped.write(reserve("2021", 4, "STOPPED") + "k");
                    std::vector<int> sessions;
                    ASSERT_TRUE(eventually([&] {
                      return run_sql(server.conninfo(),
                                     "SELECT 1 FROM railway_numbers WHERE state = 'held' AND "
                                     "counter = 'stopped'")
                                 .size() == 1;
                    }));
                    sessions = server.sessions_of("stopped");
                    ASSERT_EQ(sessions.size(), 1U);
                    ::kill(sessions[0], SIGSTOP);
                    auto asked = std::chrono::steady_clock::now();
                    stopped.write("y\n");
                    Finished ended = stopped.wait(30);
                    auto waited = std::chrono::steady_clock::now() - asked;
                    ::kill(sessions[0], SIGCONT);
                    // The message wraps at the screen's edge.
                    EXPECT_NE(ended.out.find("Ticket not confirmed: the store did not answer; "
                                             "look the seat up before selling\nit again"),
                              std::string::npos)
                        << ended.out;
                    EXPECT_GE(waited, std::chrono::seconds(10));
                    EXPECT_LT(waited, std::chrono::seconds(12));
                    sleep_ms(300);
                  },
                  {}}),
    [](const ::testing::TestParamInfo<FaultCase>& param) { return std::string(param.param.name); });

// Ctrl-C quits a counter that waits for the store, and the statement it waited for is ended on
// the server too.
TEST_F(StoreProgram, CtrlCQuitsWhileTheStoreIsAwaited) {
  ASSERT_EQ(railway("", "7").status, 0);
  std::unique_ptr<Child> waiting = counter("waiting");
  waiting->write(reserve("2021", 1, "QUITTER") + "k");
  ASSERT_TRUE(eventually([&] {
    return schema.sql("SELECT 1 FROM railway_numbers WHERE state = 'held' AND counter = 'waiting'")
               .size() == 1;
  }));
  std::thread locker([&] {
    schema.sql(
        "BEGIN; LOCK TABLE railway_reserved IN ACCESS EXCLUSIVE MODE; "
        "SELECT pg_sleep(4); COMMIT");
  });
  ASSERT_TRUE(eventually([&] {
    return schema
               .sql(
                   "SELECT 1 FROM pg_locks WHERE mode = 'AccessExclusiveLock' AND "
                   "relation = 'railway_reserved'::regclass AND granted")
               .size() == 1;
  }));
  waiting->write("y\n");
  ASSERT_TRUE(eventually([&] {
    return schema
               .sql(
                   "SELECT 1 FROM pg_stat_activity WHERE application_name = 'waiting' AND "
                   "wait_event_type = 'Lock'")
               .size() == 1;
  }));
  const auto interrupted = std::chrono::steady_clock::now();
  waiting->signal(SIGINT);
  Finished ended = waiting->wait(10);
  EXPECT_LT(std::chrono::steady_clock::now() - interrupted, std::chrono::seconds(1));
  EXPECT_EQ(ended.signal, SIGINT);
  locker.join();
  EXPECT_EQ(schema.sql("SELECT count(*) FROM railway_reserved"), std::vector<std::string>{"0"});
}

// A counter on another machine: the server on TCP, its certificate checked against the
// authority the test made (verify-full), the password from a password file. The program runs on
// the real clock here: the certificates are valid from now on.
TEST(StoreOverTheNetwork, ACounterElsewhereUsesTlsAndAPasswordFile) {
  TempDir dir;
  const std::string railway = quoted(program());
  // An authority, and the server's certificate it signs for 127.0.0.1; another authority too.
  const std::string certs = "/tmp/railway-certs-" + std::to_string(::getpid());
  std::filesystem::create_directories(certs);
  std::filesystem::permissions(certs, std::filesystem::perms(0755));
  const std::string openssl = "cd " + certs + " && openssl ";
  for (const std::string& command :
       {openssl + "req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=railway-ca -keyout "
                  "ca.key -out ca.crt",
        openssl + "req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=other-ca -keyout "
                  "other.key -out other.crt",
        openssl + "req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout server.key -out "
                  "server.csr",
        "cd " + certs +
            " && printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext && openssl x509 "
            "-req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile san.ext "
            "-out server.crt",
        "chmod 600 " + certs + "/server.key && chown postgres " + certs + "/server.key"}) {
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
  }
  const int port = free_tcp_port();
  OwnServer server("listen_addresses = '127.0.0.1'\nport = " + std::to_string(port) +
                       "\nssl = on\nssl_cert_file = '" + certs + "/server.crt'\nssl_key_file = '" +
                       certs + "/server.key'",
                   "hostssl all clerk 127.0.0.1/32 scram-sha-256\nhost all all 0.0.0.0/0 reject");
  ASSERT_TRUE(server.started());
  const std::string over_unix = server.conninfo("port=" + std::to_string(port));
  run_sql(over_unix,
          "CREATE ROLE clerk LOGIN PASSWORD 'counter-word'; CREATE ROLE clerk_counters NOLOGIN; "
          "CREATE SCHEMA clerk AUTHORIZATION clerk");
  const std::string store = "host=127.0.0.1 port=" + std::to_string(port) +
                            " user=clerk dbname=postgres sslmode=verify-full sslrootcert=";
  auto with_passwords = [&](const std::string& words) {
    write_file("pgpass", "127.0.0.1:" + std::to_string(port) + ":postgres:clerk:" + words + "\n");
    std::filesystem::permissions("pgpass", std::filesystem::perms(0600));
    return "PGPASSFILE=" + dir.path() + "/pgpass ";
  };
  Finished sold = run_shell(with_passwords("counter-word") +
                                "RAILWAY_STORE=" + quoted(store + certs + "/ca.crt") +
                                " RAILWAY_COUNTER=far " + railway,
                            saved("2021", 1, "FAR") + look_up("2021", 1, "1") + "k7", 60);
  EXPECT_EQ(sold.status, 0) << sold.err;
  EXPECT_EQ(sold.err, "");
  // The role's own schema is the first of its search path: the tables were made there.
  EXPECT_EQ(run_sql(over_unix, "SELECT seat_no, counter FROM clerk.railway_reserved"),
            std::vector<std::string>{"1|far"});
  struct Case {
    const char* name;
    std::string password;  // in the password file
    std::string store;
    std::string err;  // how standard error starts
  } refused[] = {
      {"a wrong password", "wrong-word", store + certs + "/ca.crt",
       "railway: the store refused: connection to server at \"127.0.0.1\", port " +
           std::to_string(port) +
           " failed: FATAL:  password authentication failed for user "
           "\"clerk\""},
      {"a wrong password in the connection string", "",
       store + certs + "/ca.crt password=secret-word",
       "railway: the store refused: connection to server at \"127.0.0.1\", port " +
           std::to_string(port) + " failed: FATAL:  password authentication failed"},
      {"a certificate of another authority", "counter-word", store + certs + "/other.crt",
       "railway: the store refused: connection to server at \"127.0.0.1\", port " +
           std::to_string(port) + " failed: SSL error: certificate verify failed"},
  };
  for (const Case& c : refused) {
    const std::string passwords = c.password.empty() ? "" : with_passwords(c.password);
    Finished run =
        run_shell(passwords + "RAILWAY_STORE=" + quoted(c.store) + " " + railway, "7", 60);
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.err.rfind(c.err, 0), 0U) << c.name << ": " << run.err;
    EXPECT_EQ(run.err.find("-word"), std::string::npos) << c.name << ": " << run.err;
    EXPECT_EQ(run.out, "") << c.name;
  }
  std::filesystem::remove_all(certs);
}

}  // namespace
