#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>

#include "tests/process.hpp"
#include "tests/scripted.hpp"
#include "tests/server.hpp"
#include "tests/support.hpp"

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
  std::filesystem::create_directory("out");
  Finished exported = railway("--export out");
  EXPECT_EQ(exported.status, 0) << exported.err;
  for (const char* file : {"TRAIN.DAT", "TICKET.DAT", "WLIST.DAT"}) {
    EXPECT_EQ(read_file(std::string("out/") + file), read_file(std::string("a/") + file)) << file;
  }
  // A save through the store goes on from the stored seats, over the fragment, as a save to the
  // files does: the next export is the folder a counter of the files leaves.
  const std::string keys = saved("2021", 1, "NEXT") + "7";
  EXPECT_EQ(run_shell(in("a", program_at()), keys).status, 0);  // RAILWAY_STORE set: the store
  EXPECT_EQ(run_shell(in("a", "RAILWAY_STORE= " + program_at()), keys).status, 0);
  ASSERT_EQ(railway("--export out").status, 0);
  for (const char* file : {"TRAIN.DAT", "TICKET.DAT", "WLIST.DAT"}) {
    EXPECT_EQ(read_file(std::string("out/") + file), read_file(std::string("a/") + file)) << file;
  }
  std::vector<TICKET> tickets = tickets_in("out/TICKET.DAT");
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
  ASSERT_EQ(railway("--export out").status, 0);
  EXPECT_EQ(tickets_in("out/TICKET.DAT").back().seat_no, 3);
}

TEST_F(StoreProgram, TheStoreCommandsRefuseWhatTheyCannotDo) {
  std::filesystem::create_directory("a");
  EXPECT_EQ(railway("--import a").status, 0);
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
      {"a folder that is not there", program_at() + " --export missing", 1,
       "railway: missing: this folder could not be opened: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    Finished run = run_shell(c.command, "");
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
  }
  // A store that holds a ticket is filled no more, and keeps what it holds.
  ASSERT_EQ(run_shell(program_at(), saved() + "7").status, 0);
  write_file("a/TICKET.DAT", bytes(make(9, "2021", 5, 3, 2024, "OLD")));
  Finished again = railway("--import a");
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err,
            "railway: the store holds tickets already; --import fills only a store that holds "
            "none\n");
  EXPECT_EQ(schema.sql("SELECT count(*) FROM railway_reserved"), std::vector<std::string>{"1"});
  // A folder where a counter of the files runs is neither read nor written.
  Child counter({"sh", "-c", in("a", "RAILWAY_STORE= exec " + program_at())});
  ASSERT_TRUE(eventually([] { return file_exists("a/TRAIN.DAT"); }));
  Finished locked = railway("--export a");
  EXPECT_EQ(locked.status, 1);
  EXPECT_EQ(locked.err.rfind("railway: a: another counter is running in this folder", 0), 0U)
      << locked.err;
  EXPECT_EQ(read_file("a/TICKET.DAT"), bytes(make(9, "2021", 5, 3, 2024, "OLD")));
}

// A start that cannot use its store says why on standard error, writes nothing else and makes
// no file.
TEST_F(StoreProgram, AStartThatCannotUseTheStoreSaysWhyAndTouchesNothing) {
  ASSERT_EQ(railway("", "7").status, 0);  // the tables made
  schema.sql("UPDATE railway_version SET version = 2");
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
       "railway: the store is of version 2; this railway knows 1\n"},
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

// A counter's role needs no right to make tables: a role that may makes them first.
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
  EXPECT_EQ(made.out, "The tables of the shared store are ready (version 1).\n");
  // The rights the README gives a counter's role, and no more.
  run_sql(server_conninfo(), "GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA " +
                                 schema.name() + " TO " + clerk);
  Finished sold =
      run_shell(as_clerk + program_at(), saved("2021", 1, "CLERK") + cancel("2021", 1, "1") +
                                             "n\n" + reserve("2021", 1) + "y\n" + "n\n" + "7");
  EXPECT_EQ(sold.status, 0) << sold.err;
  EXPECT_EQ(sold.err, "");
  EXPECT_EQ(schema.sql("SELECT seat_no, counter FROM railway_reserved"),
            std::vector<std::string>{"1|window-3"});
  EXPECT_EQ(railway("--init-store").status, 0);  // made already: nothing to do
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
  EXPECT_EQ(railway("", saved() + "7").status, 0);
  Finished files = run_shell("RAILWAY_STORE= " + program_at(), "7");
  EXPECT_EQ(files.status, 1);
  EXPECT_EQ(files.err, "railway: counters of the shared store run in this folder\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
