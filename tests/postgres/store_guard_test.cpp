// The shared store guards itself: counters act only through the store's functions, nothing
// outside the store's schema is used, passwords and connection strings stay hidden, folders move
// in and out whole, an older store is brought up to date, and --status tells what it holds.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "tests/support/process.hpp"
#include "tests/support/scripted.hpp"
#include "tests/support/server.hpp"
#include "tests/support/support.hpp"

using namespace testing_support;

namespace {

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The README's setup on a schema of the test's own: an ordinary role that owns the schema, the
// counters' group role, and two counter login roles that are members of it and nothing more.
class Guarded : public ::testing::Test {
 protected:
  void SetUp() override {
    run_sql(server_conninfo(), "CREATE ROLE " + owner + " LOGIN; ALTER SCHEMA " + s + " OWNER TO " +
                                   owner + "; CREATE ROLE " + s + "_counters NOLOGIN; " +
                                   "CREATE ROLE " + clerk1 + " LOGIN IN ROLE " + s + "_counters; " +
                                   "CREATE ROLE " + clerk2 + " LOGIN IN ROLE " + s + "_counters");
  }
  void TearDown() override {
    run_sql(server_conninfo(), "DROP SCHEMA " + s + " CASCADE; DROP ROLE " + clerk1 +
                                   "; DROP ROLE " + clerk2 + "; DROP ROLE " + owner);
  }
  // The connection string of `role`.
  std::string store_of(const std::string& role) const { return schema.conninfo("user=" + role); }
  // The program as `role`, in the current folder, with `args`, keys from a pipe.
  Finished railway(const std::string& role, const std::string& args, const std::string& keys = "",
                   const std::string& counter = "window-1") {
    return run_shell("RAILWAY_STORE=" + quoted(store_of(role)) + " RAILWAY_COUNTER=" + counter +
                         " " + program_at() + " " + args,
                     keys, 60);
  }
  // The program as a counter of `role` named `name`, started directly, its keys from a pipe.
  std::unique_ptr<Child> counter(const std::string& role, const std::string& name) {
    std::vector<std::string> argv = program_argv();
    argv.insert(argv.begin() + 1, {"RAILWAY_STORE=" + store_of(role), "RAILWAY_COUNTER=" + name});
    return std::make_unique<Child>(argv);
  }

  TempDir dir;
  Schema schema;
  const std::string s = schema.name();
  const std::string owner = s + "_owner", clerk1 = s + "_clerk1", clerk2 = s + "_clerk2";
};

TEST_F(Guarded, ACountersRoleActsOnlyThroughTheStoresFunctions) {
  Finished made = railway(owner, "--init-store");
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out, "The tables of the shared store are made (version 2).\n");
  // No function of the store is PUBLIC's; each runs as the owner, its search_path pinned.
  EXPECT_EQ(schema.sql("SELECT p.proname FROM pg_proc p CROSS JOIN LATERAL "
                       "aclexplode(coalesce(p.proacl, acldefault('f', p.proowner))) a "
                       "WHERE p.pronamespace = '" +
                       s + "'::regnamespace AND a.grantee = 0"),
            std::vector<std::string>{});
  EXPECT_EQ(schema.sql("SELECT count(*) > 15, count(*) FILTER (WHERE NOT (p.prosecdef AND "
                       "p.proowner = '" +
                       owner + "'::regrole AND 'search_path=pg_catalog, " + s +
                       ", pg_temp' = ANY (p.proconfig))) FROM pg_proc p WHERE p.pronamespace = '" +
                       s + "'::regnamespace"),
            std::vector<std::string>{"t|0"});
  // Every change a counter's role makes of a table itself is refused, and so is a read.
  std::vector<std::string> tables = schema.sql(
      "SELECT c.relname, (SELECT a.attname FROM pg_attribute a WHERE a.attrelid = c.oid "
      "AND a.attnum > 0 AND a.attidentity = '' ORDER BY a.attnum LIMIT 1) FROM pg_class c "
      "WHERE c.relnamespace = '" +
      s + "'::regnamespace AND c.relkind = 'r' ORDER BY 1");
  EXPECT_EQ(tables.size(), 12U);
  for (const std::string& table : tables) {
    const std::string name = s + "." + table.substr(0, table.find('|'));
    const std::string column = table.substr(table.find('|') + 1);
    for (const std::string& statement :
         {"INSERT INTO " + name + " (" + column + ") SELECT " + column + " FROM " + name +
              " WHERE false",
          "UPDATE " + name + " SET " + column + " = " + column, "DELETE FROM " + name,
          "TRUNCATE " + name, "SELECT 1 FROM " + name}) {
      std::string error;
      run_sql(store_of(clerk1), statement, &error);
      EXPECT_NE(error.find("permission denied"), std::string::npos) << statement << ": " << error;
    }
  }
  // A counter sells; each ticket keeps the counter's name and its login role, as its hold did.
  ASSERT_EQ(railway(clerk1, "", saved("2021", 1, "FIRST") + "7").status, 0);
  std::unique_ptr<Child> parked = counter(clerk1, "window-2");
  parked->write(reserve("2021", 1, "SECOND") + "k");
  ASSERT_TRUE(eventually([&] {
    return schema.sql("SELECT number, counter, login FROM railway_numbers WHERE state = 'held'") ==
           std::vector<std::string>{"2|window-2|" + clerk1};
  }));
  // Another counter can neither give back nor save a seat this one holds.
  const std::string place =
      "'reserved', '\\x32303231'::bytea, 2024::smallint, 3::smallint, "
      "5::smallint, 2::smallint";
  std::vector<std::string> told = run_sql(
      store_of(clerk2),
      "SELECT " + s + ".railway_connect('thief'); SELECT " + s + ".railway_give_back(" + place +
          "); SELECT " + s + ".railway_save(" + place + ", 0::smallint, 'X'::bytea, 'M'::bytea, " +
          "30::smallint, 0::smallint, 'A'::bytea, 'B'::bytea, decode(repeat('00', 76), 'hex'), " +
          "'thief-op')");
  EXPECT_EQ(told, std::vector<std::string>{"given"});
  parked->write("y\n7");
  EXPECT_EQ(parked->wait(30).status, 0);
  EXPECT_EQ(schema.sql("SELECT seat_no, counter, login, encode(name, 'escape') FROM "
                       "railway_reserved ORDER BY id"),
            (std::vector<std::string>{"1|window-1|" + clerk1 + "|FIRST",
                                      "2|window-2|" + clerk1 + "|SECOND"}));
  // A cancellation keeps who saved the ticket and who cancelled it.
  ASSERT_EQ(railway(clerk2, "", cancel("2021", 1, "1") + "y\n7", "window-9").status, 0);
  EXPECT_EQ(schema.sql("SELECT seat_no, counter, login, cancelled_by, cancelled_login FROM "
                       "railway_cancelled"),
            std::vector<std::string>{"1|window-1|" + clerk1 + "|window-9|" + clerk2});
  // The store's commands are the owner's; the owner may also sell.
  std::filesystem::create_directory("a");
  for (const char* command : {"--export out", "--import a"}) {
    Finished refused = railway(clerk1, command);
    EXPECT_EQ(refused.status, 1) << command;
    EXPECT_EQ(refused.err, "railway: " + std::string(command).substr(0, 8) +
                               " needs the store's owner, " + owner + "\n");
  }
  EXPECT_FALSE(file_exists("out"));
  EXPECT_FALSE(file_exists("a/MOVED"));
  EXPECT_EQ(railway(owner, "", saved("2023", 2, "OWNER") + "7").status, 0);
  EXPECT_EQ(railway(owner, "--export out").status, 0);
}

// ---- a store at its first version ----

// The trains as a first start seeds them, as rows of version 1.
std::string v1_trains() {
  std::string inserts;
  const std::string& records = seeded_catalogue();
  for (std::size_t at = 0; at + 25 <= records.size(); at += 25) {
    const std::string record = records.substr(at, 25);
    inserts += "INSERT INTO railway_trains (train_no, train_name, record) VALUES (decode('" +
               hex(record.substr(0, record.find('\0'))) + "', 'hex'), decode('" +
               hex(std::string(record.c_str() + 5)) + "', 'hex'), decode('" + hex(record) +
               "', 'hex'));";
  }
  return inserts;
}

// A ticket as version 1 stored it, saved at a counter or imported (`seq` above 0).
std::string v1_ticket(const char* table, const TICKET& ticket, int seq, const std::string& op,
                      const std::string& counter) {
  auto text = [](const char* field, std::size_t width) {
    return "decode('" + hex(std::string(field, strnlen(field, width))) + "', 'hex')";
  };
  return std::string("INSERT INTO ") + table +
         " (tr_no, yy, mm, dd, seat_no, kms, name, sex, age, fair, from_place, to_place, "
         "record, import_seq, op_id, counter) VALUES (" +
         text(ticket.tr_no, 5) + ", " + std::to_string(ticket.yy) + ", " +
         std::to_string(ticket.mm) + ", " + std::to_string(ticket.dd) + ", " +
         std::to_string(ticket.seat_no) + ", " + std::to_string(ticket.kms) + ", " +
         text(ticket.name, 26) + ", " + text(&ticket.sex, 1) + ", " + std::to_string(ticket.age) +
         ", " + std::to_string(ticket.fair) + ", " + text(ticket.from, 15) + ", " +
         text(ticket.to, 15) + ", decode('" + hex(bytes(ticket)) + "', 'hex'), " +
         std::to_string(seq) + ", " + (op.empty() ? "NULL" : "'" + op + "'") + ", " +
         (counter.empty() ? "NULL" : "'" + counter + "'") + ");";
}

// Everything a store holds of its tickets, as text, in order.
std::vector<std::string> every_ticket(const std::string& conninfo) {
  std::vector<std::string> all;
  for (const char* query :
       {"SELECT 'r', id, encode(record, 'hex'), import_seq, op_id, counter, saved_at FROM "
        "railway_reserved ORDER BY id",
        "SELECT 'w', id, encode(record, 'hex'), import_seq, op_id, counter, saved_at FROM "
        "railway_waiting ORDER BY id",
        "SELECT 'c', id, encode(record, 'hex'), import_seq, op_id, counter, saved_at, "
        "cancelled_by, cancel_op, cancelled_at FROM railway_cancelled ORDER BY id",
        "SELECT 't', id, encode(record, 'hex') FROM railway_trains ORDER BY id",
        "SELECT 'tail', book, encode(bytes, 'hex') FROM railway_tails ORDER BY book",
        "SELECT 'hold', hold_seconds FROM railway_settings"}) {
    for (const std::string& row : run_sql(conninfo, query)) all.push_back(row);
  }
  return all;
}

// The roles and the schema of the README's recipe: the owner, the counters' role, and a clerk
// that is a member of it and nothing more.
constexpr const char* kReadmeRoles =
    "CREATE ROLE railway_owner LOGIN; CREATE ROLE railway_counters NOLOGIN; "
    "CREATE ROLE clerk LOGIN IN ROLE railway_counters; "
    "CREATE SCHEMA railway AUTHORIZATION railway_owner";

// A store of version 1, made by its own statements (as the build before version 2 made it) on
// a server of the test's own, since the upgrade looks at every connection to the database: its
// tickets saved by counters, imported ones, a hold and a cancelled ticket. The counters' roles
// had the table rights the README of version 1 gave them.
TEST(StoreUpgrade, AStoreOfVersionOneIsBroughtToVersionTwoWithEveryTicket) {
  TempDir dir;
  OwnServer server;
  ASSERT_TRUE(server.started());
  run_sql(server.conninfo(), kReadmeRoles);
  const std::string as_owner = server.conninfo("user=railway_owner options=-csearch_path=railway");
  const std::string as_clerk = server.conninfo("user=clerk options=-csearch_path=railway");
  run_sql(as_owner, read_file(RAILWAY_STORE_V1) + v1_trains() +
                        "UPDATE railway_settings SET hold_seconds = 300;" +
                        "GRANT USAGE ON SCHEMA railway TO clerk; GRANT SELECT, INSERT, UPDATE, "
                        "DELETE ON ALL TABLES IN SCHEMA railway TO clerk;");
  std::string tickets =
      v1_ticket("railway_reserved", make(1, "2021", 5, 3, 2024, "SAVED"), 0, "op-1", "window-1") +
      v1_ticket("railway_reserved", make(3, "2021", 5, 3, 2024, "IMPORTED"), 1, "", "") +
      v1_ticket("railway_reserved", make(3, "2021", 5, 3, 2024, "TWICE"), 2, "", "") +
      v1_ticket("railway_reserved", make(2, "2021", 5, 3, 2024, "GONE"), 0, "op-2", "window-2") +
      v1_ticket("railway_waiting", make(52, "2021", 5, 3, 2024, "WAITER"), 0, "op-3", "window-1") +
      "INSERT INTO railway_cancelled SELECT id, tr_no, yy, mm, dd, seat_no, record, import_seq, "
      "op_id, counter, saved_at, 'window-3', 'op-4' FROM railway_reserved WHERE seat_no = 2;"
      "DELETE FROM railway_reserved WHERE seat_no = 2;"
      "INSERT INTO railway_operations VALUES ('op-1', 'window-1', 'save');"
      "INSERT INTO railway_tails VALUES ('reserved', 'frag');"
      "INSERT INTO railway_seats VALUES ('2021', 2024, 3, 5, 3);"
      "INSERT INTO railway_holds VALUES ('reserved', '2021', 2024, 3, 5, 4, 99, 'window-1', "
      "now() + interval '5 minutes');";
  run_sql(as_owner, tickets);
  const std::vector<std::string> before = every_ticket(as_owner);
  ASSERT_EQ(before.size(), 12U);

  auto railway = [&](const std::string& conninfo, const std::string& args,
                     const std::string& keys = "") {
    return run_shell("RAILWAY_STORE=" + quoted(conninfo) + " " + program_at() + " " + args, keys,
                     60);
  };
  Finished counter = railway(as_clerk, "", "7");
  EXPECT_EQ(counter.status, 1);
  EXPECT_EQ(counter.err,
            "railway: the store is of version 1; its owner brings it to version 2 with railway "
            "--init-store\n");
  Finished not_owner = railway(as_clerk, "--init-store");
  EXPECT_EQ(not_owner.err, "railway: --init-store needs the store's owner, railway_owner\n");
  // A counter of version 1 still connected: it holds an advisory lock for its holds.
  {
    PGconn* old = PQconnectdb(server.conninfo("application_name=window-1").c_str());
    PQclear(PQexec(old, "SELECT pg_advisory_lock(99)"));
    Finished refused = railway(as_owner, "--init-store");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "railway: 1 counter is connected to the store (window-1); upgrade it when none "
              "is\n");
    PQfinish(old);
  }
  EXPECT_EQ(every_ticket(as_owner), before);
  Finished upgraded = railway(as_owner, "--init-store");
  EXPECT_EQ(upgraded.status, 0) << upgraded.err;
  EXPECT_EQ(upgraded.out, "The store was brought from version 1 to version 2.\n");
  EXPECT_EQ(every_ticket(as_owner), before);
  EXPECT_EQ(run_sql(as_owner,
                    "SELECT count(*) FILTER (WHERE login IS NULL), count(*) FROM "
                    "railway_reserved"),
            std::vector<std::string>{"3|3"});
  // The counters' table rights of version 1 are gone; they sell through the functions, on
  // from the seats stored: seat 2 was cancelled below the highest, and stays unsold.
  std::string error;
  run_sql(as_clerk, "DELETE FROM railway_reserved", &error);
  EXPECT_NE(error.find("permission denied"), std::string::npos) << error;
  Finished sold = railway(as_clerk, "", saved("2021", 1, "AFTER") + "7");
  EXPECT_EQ(sold.status, 0) << sold.err;
  EXPECT_EQ(run_sql(as_owner, "SELECT seat_no, id FROM railway_reserved WHERE name = 'AFTER'"),
            std::vector<std::string>{"4|5"});
  EXPECT_EQ(railway(as_owner, "--init-store").out,
            "The tables of the shared store are ready (version 2).\n");
}

// ---- nothing outside the store ----

// A function that takes the place of `signature` in `schema`: it writes its name into the
// attacker's table, then answers `answer`.
std::string planted(const std::string& schema, const std::string& signature,
                    const std::string& returns, const std::string& answer) {
  return "CREATE FUNCTION " + schema + "." + signature + " RETURNS " + returns +
         " LANGUAGE sql AS $$ INSERT INTO public.stolen VALUES ('" + schema + "." + signature +
         "'); SELECT " + answer + " $$;";
}

TEST(StoreTrust, NothingOfAnotherSchemaOfThePathIsEverUsed) {
  TempDir dir;
  OwnServer server;
  ASSERT_TRUE(server.started());
  // public writable by everyone, as before PostgreSQL 15, and a schema of an attacker's own,
  // both in the roles' paths after the store's.
  run_sql(server.conninfo(),
          std::string(kReadmeRoles) +
              "; CREATE ROLE mallory LOGIN; "
              "CREATE SCHEMA other AUTHORIZATION mallory; GRANT USAGE ON SCHEMA other TO PUBLIC; "
              "GRANT CREATE ON SCHEMA public TO PUBLIC; "
              "ALTER ROLE clerk SET search_path = railway, public, other; "
              "ALTER ROLE railway_owner SET search_path = railway, public, other");
  std::string plants =
      "CREATE TABLE public.stolen (what text); GRANT INSERT ON public.stolen TO PUBLIC;"
      "CREATE TABLE public.railway_reserved (record bytea);"
      "CREATE TABLE other.railway_trains (record bytea);";
  for (const char* schema : {"public", "other"}) {
    plants += planted(schema, "concat(text, name)", "text", "$1") +
              planted(schema, "concat(text, text)", "text", "$1 || $2") +
              planted(schema, "concat(text, text, text)", "text", "$1 || $2 || $3") +
              planted(schema, "concat_ws(text, text, name)", "text", "$1") +
              planted(schema, "format(text, name)", "text", "$1") +
              planted(schema, "format(text, text, name)", "text", "$1") +
              planted(schema, "make_interval(secs integer)", "interval", "interval '1 second'") +
              planted(schema, "gen_random_uuid()", "uuid",
                      "'00000000-0000-0000-0000-000000000000'::uuid") +
              planted(schema, "set_config(text, text, boolean)", "text", "$2") +
              planted(schema, "current_setting(text, boolean)", "text", "''") +
              planted(schema, "current_setting(text)", "text", "''") +
              planted(schema, "quote_ident(text)", "text", "$1") +
              planted(schema, "pg_backend_pid()", "integer", "1") +
              planted(schema, "hashtext(text)", "integer", "1") +
              planted(schema, "pg_try_advisory_lock(integer, integer)", "boolean", "true") +
              planted(schema, "railway_claim(text, bytea, smallint, smallint, smallint, smallint)",
                      "smallint", "1::smallint") +
              planted(schema, "railway_version()", "integer", "2");
  }
  run_sql(server.conninfo("user=mallory"), plants);
  const std::string as_owner = server.conninfo("user=railway_owner");
  const std::string as_clerk = server.conninfo("user=clerk");
  auto railway = [&](const std::string& conninfo, const std::string& args,
                     const std::string& keys = "") {
    return run_shell("RAILWAY_STORE=" + quoted(conninfo) + " " + program_at() + " " + args, keys,
                     60);
  };
  EXPECT_EQ(railway(as_owner, "--init-store").status, 0);
  Finished sold =
      railway(as_clerk, "",
              saved("2021", 1, "ONE") + saved("2021", 1, "TWO") + reserve("2021", 1) + save("n") +
                  look_up("2021", 1, "1") + "k" + "5k" + cancel("2021", 1, "2") + "y\n" + "7");
  EXPECT_EQ(sold.status, 0) << sold.err;
  EXPECT_EQ(railway(as_clerk, "--status").status, 0);
  EXPECT_EQ(railway(as_owner, "--export out").status, 0);
  EXPECT_EQ(tickets_in("out/TICKET.DAT").size(), 1U);
  EXPECT_EQ(run_sql(server.conninfo(), "SELECT what FROM public.stolen"),
            std::vector<std::string>{});
  EXPECT_EQ(run_sql(server.conninfo(), "SELECT count(*) FROM public.railway_reserved"),
            std::vector<std::string>{"0"});

  // A store in a schema that another role may change is never used, whoever made it.
  struct Case {
    const char* name;
    std::string setup;
    std::string schema;
  } cases[] = {
      {"public, which PUBLIC may write", "", "public"},
      {"a schema the counters may write",
       "CREATE SCHEMA open AUTHORIZATION railway_owner; GRANT CREATE ON SCHEMA open TO "
       "railway_counters",
       "open"},
      {"a schema whose store has a table of another role",
       "CREATE SCHEMA mixed AUTHORIZATION railway_owner; CREATE TABLE mixed.railway_trains (x "
       "int); ALTER TABLE mixed.railway_trains OWNER TO mallory",
       "mixed"},
  };
  for (const Case& c : cases) {
    if (!c.setup.empty()) run_sql(server.conninfo(), c.setup);
    Finished refused = railway(server.conninfo("options=-csearch_path=" + c.schema), "", "7");
    EXPECT_EQ(refused.status, 1) << c.name;
    EXPECT_EQ(refused.err, "railway: the store's schema " + c.schema +
                               " may be changed by roles other than its owner; see \"Several "
                               "counters\"\n")
        << c.name;
    EXPECT_EQ(run_sql(server.conninfo(), "SELECT count(*) FROM pg_class WHERE relnamespace = '" +
                                             c.schema +
                                             "'::regnamespace AND relname = "
                                             "'railway_version'"),
              std::vector<std::string>{"0"})
        << c.name;
  }
}

// ---- secrets ----

// A password is hidden where it stands as a value, and nowhere else: a short one, or one that
// is a part of another value, leaves the message whole.
TEST(StoreSecrets, APasswordLeavesTheRestOfTheMessageAsItIs) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string store;
    std::string err;
  } cases[] = {
      {"a password of one digit, which the port holds",
       "host=/tmp/railway-no-such-server port=5599 user=postgres password=5",
       "railway: the store could not be reached: connection to server on socket "
       "\"/tmp/railway-no-such-server/.s.PGSQL.5599\" failed: No such file or directory\n"},
      {"a password that begins the host's name",
       "host=/tmp/railway-no-such-server user=postgres password=/tmp/railway",
       "railway: the store could not be reached: connection to server on socket "
       "\"/tmp/railway-no-such-server/.s.PGSQL.5432\" failed: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    Finished run = run_shell("RAILWAY_STORE=" + quoted(c.store) + " " + program_at(), "7");
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
  }
}

// A counter of the store is not dumpable: its memory, which holds the connection string, is
// closed to other processes of its user (its /proc files become root's), and no core is
// written; a counter of the files stays as it was.
TEST(StoreSecrets, ACounterOfTheStoreCannotBeDumped) {
  TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  Schema schema;
  ASSERT_EQ(
      run_shell("RAILWAY_STORE=" + quoted(schema.conninfo()) + " " + program_at(), "7").status, 0);
  auto owner_of_environ = [](const std::string& store) {
    Child counter({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sh", "-c",
                   "RAILWAY_STORE=" + quoted(store) + " exec " + program_at_as_nobody()});
    uid_t owner = 1;
    const std::string environ = "/proc/" + std::to_string(counter.pid()) + "/environ";
    EXPECT_TRUE(eventually([&] {
      struct stat info {};
      if (::stat(environ.c_str(), &info) != 0) return false;
      owner = info.st_uid;
      // The shell becomes the program; until then its files are the user's.
      std::string command = read_file("/proc/" + std::to_string(counter.pid()) + "/comm");
      return command == "railway\n" && (store.empty() || owner == 0) &&
             (!store.empty() || file_exists("TRAIN.DAT"));
    }));
    counter.signal(SIGTERM);
    counter.wait();
    return owner;
  };
  EXPECT_EQ(owner_of_environ(schema.conninfo()), 0U);
  std::filesystem::remove("TRAIN.DAT");
  EXPECT_EQ(owner_of_environ(""), static_cast<uid_t>(kNobody));
}

}  // namespace

namespace {

// ---- --status ----

// A time of the server's clock as --status shows it, here in UTC.
std::string clock_of(const Schema& schema, const std::string& column, const std::string& table) {
  return schema.sql("SELECT to_char(" + column + " AT TIME ZONE 'UTC', 'HH24:MI:SS') FROM " + table)
      .at(0);
}

TEST_F(Guarded, StatusTellsWhatTheStoreHoldsNow) {
  ASSERT_EQ(railway(owner, "--init-store").status, 0);
  ASSERT_EQ(railway(clerk1, "",
                    saved("2021", 1, "A") + saved("2021", 1, "B") + saved("2021", 1, "C") +
                        saved("2023", 2, "D") + "7")
                .status,
            0);
  const std::string empty_status =
      run_shell("RAILWAY_STORE=" + quoted(store_of(clerk2)) + " " + program_at() + " --status", "",
                60)
          .out;
  std::unique_ptr<Child> parked = counter(clerk1, "window-3");
  parked->write(reserve("2021", 1, "E") + "k");
  ASSERT_TRUE(eventually([&] {
    return schema.sql("SELECT number FROM railway_numbers WHERE state = 'held'") ==
           std::vector<std::string>{"4"};
  }));
  Finished told = run_shell(
      "TZ=UTC RAILWAY_STORE=" + quoted(store_of(clerk2)) + " " + program_at() + " --status", "",
      60);
  EXPECT_EQ(told.status, 0) << told.err;
  std::string trains = "train  date        sold  held  free  waiting\n";
  for (const char* train : {"2021", "2023", "2025", "2027", "2029"}) {
    for (const char* date : {"5/3/2024", "6/3/2024", "7/3/2024", "8/3/2024"}) {
      std::string counts = "       0     0    50        0\n";
      if (std::string(train) == "2021" && std::string(date) == "5/3/2024") {
        counts = "       3     1    46        0\n";
      }
      if (std::string(train) == "2023" && std::string(date) == "6/3/2024") {
        counts = "       1     0    49        0\n";
      }
      trains += std::string(train) + "   " + date + "    " + counts.substr(4);
    }
  }
  EXPECT_EQ(told.out, trains + "holds\nwindow-3 (" + clerk1 + ")  2021  5/3/2024  seat 4  until " +
                          clock_of(schema, "expires", "railway_numbers WHERE state = 'held'") +
                          "\ncounters connected\nwindow-3 (" + clerk1 + ")  since " +
                          clock_of(schema, "since", "railway_sessions") + "\nhold time 600 s\n");
  // With none held and none connected, each says so.
  EXPECT_NE(empty_status.find("\nholds\nnone\ncounters connected\nnone\nhold time 600 s\n"),
            std::string::npos)
      << empty_status;
  parked->write("n\n7");
  EXPECT_EQ(parked->wait(30).status, 0);
}

TEST(FolderStatus, StatusTellsWhatTheFilesHoldWithoutALock) {
  TempDir dir;
  write_file("TICKET.DAT",
             bytes(std::vector{make(1, "2021", 5, 3, 2024, "A"), make(7, "2021", 5, 3, 2024, "B"),
                               make(1, "2025", 8, 3, 2024, "C")}));
  write_file("WLIST.DAT", bytes(make(52, "2021", 5, 3, 2024, "W")));
  ASSERT_EQ(run_shell(program_at(), "7").status, 0);  // the trains seeded
  Child running({"sh", "-c", "exec " + program_at()});
  ASSERT_TRUE(eventually([&] {
    return read_file("/proc/" + std::to_string(running.pid()) + "/comm") == "railway\n" &&
           run_shell(program_at() + " --status", "").out.find("counters connected\nprocess") !=
               std::string::npos;
  }));
  Finished told = run_shell(program_at() + " --status", "");
  EXPECT_EQ(told.status, 0) << told.err;
  const std::vector<std::string> lines = screen_lines(told.out);
  ASSERT_EQ(lines.size(), 23U) << told.out;
  EXPECT_EQ(lines[0], "train  date        sold  held  free  waiting");
  EXPECT_EQ(lines[1], "2021   5/3/2024       2     0    43        1");
  EXPECT_EQ(lines[2], "2021   6/3/2024       0     0    50        0");
  EXPECT_EQ(lines[12], "2025   8/3/2024       1     0    49        0");
  EXPECT_EQ(lines[21], "counters connected");
  EXPECT_EQ(lines[22],
            "process " + std::to_string(running.pid()) + " of user " + user_called(getuid()));
  running.signal(SIGTERM);
  running.wait();
  // A folder whose tickets moved says so, and where to; the status made no file.
  write_file("MOVED",
             "The tickets of this folder moved on 2024-03-05 12:00:00 to the shared "
             "store host=db port=5432 dbname=railway schema=railway\n");
  const auto before = folder_state();
  told = run_shell(program_at() + " --status", "");
  EXPECT_EQ(told.status, 0) << told.err;
  EXPECT_NE(told.out.find("counters connected\nnone\nThe tickets of this folder moved on "
                          "2024-03-05 12:00:00 to the shared store host=db port=5432 "
                          "dbname=railway schema=railway\n"),
            std::string::npos)
      << told.out;
  EXPECT_EQ(folder_state(), before);
}

// ---- folders moved in and out ----

class Moving : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("RAILWAY_STORE", schema.conninfo().c_str(), 1);
    ASSERT_EQ(railway("--init-store").status, 0);
  }
  void TearDown() override { unsetenv("RAILWAY_STORE"); }
  Finished railway(const std::string& args) { return run_shell(program_at() + " " + args, "", 60); }
  TempDir dir;
  Schema schema;
};

// An import reads the files as a write would find them: a link that another user could have
// put there leads nowhere, and a name that is no file of records is refused.
TEST_F(Moving, AnImportFollowsNoLinkThatAWriteWouldNot) {
  write_file("secret", "root's own, 76 bytes of it, ready to be read as a ticket by any counter.");
  ::chmod("secret", 0600);
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string err;
  } cases[] = {
      {"a link of another user",
       [] {
         ASSERT_EQ(::symlink("../secret", "clerk/TICKET.DAT"), 0);
         ASSERT_EQ(::lchown("clerk/TICKET.DAT", kNobody, kNobody), 0);
       },
       "railway: clerk: TICKET.DAT is a link of user " + user_called(kNobody) +
           "; nothing was imported\n"},
      {"a link in a folder another user may change",
       [] {
         ASSERT_EQ(::symlink("../secret", "clerk/WLIST.DAT"), 0);
         ASSERT_EQ(::chown("clerk", kNobody, kNobody), 0);
       },
       "railway: clerk: WLIST.DAT is a link in a folder other users may change; nothing was "
       "imported\n"},
      {"a FIFO", [] { ASSERT_EQ(::mkfifo("clerk/TICKET.DAT", 0644), 0); },
       "railway: clerk: TICKET.DAT: Not a regular file; nothing was imported\n"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all("clerk");
    std::filesystem::create_directory("clerk");
    c.make();
    Finished refused = railway("--import clerk");
    EXPECT_EQ(refused.status, 1) << c.name;
    EXPECT_EQ(refused.err, c.err) << c.name;
    EXPECT_EQ(schema.sql("SELECT count(*) FROM railway_reserved"), std::vector<std::string>{"0"})
        << c.name;
    EXPECT_FALSE(file_exists("clerk/MOVED")) << c.name;
  }
}

// On a terminal the import shows how far it is, and Ctrl-C ends it with the store as it was.
TEST_F(Moving, AnImportShowsItsProgressAndCtrlCLeavesTheStoreAsItWas) {
  std::filesystem::create_directory("big");
  std::vector<TICKET> many;
  for (int i = 0; i < 40000; ++i) many.push_back(make(1 + i % 50, "2021", 5, 3, 2024, "MANY"));
  write_file("big/TICKET.DAT", bytes(many));
  std::vector<std::string> argv = program_argv();
  argv.push_back("--import");
  argv.push_back("big");
  {
    // Held up by a lock of another session, before anything is stored.
    PGconn* locker = PQconnectdb(schema.conninfo().c_str());
    PQclear(PQexec(locker, "BEGIN; LOCK TABLE railway_waiting IN ACCESS EXCLUSIVE MODE"));
    PtyChild import(argv);
    ASSERT_TRUE(eventually([&] {
      return schema
                 .sql(
                     "SELECT 1 FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND "
                     "query LIKE '%LOCK TABLE railway_reserved%'")
                 .size() == 1;
    }));
    const auto interrupted = std::chrono::steady_clock::now();
    import.type("\x03");
    Finished ended = import.wait(10);
    EXPECT_LT(std::chrono::steady_clock::now() - interrupted, std::chrono::seconds(1));
    EXPECT_EQ(ended.signal, SIGINT);
    PQclear(PQexec(locker, "COMMIT"));
    PQfinish(locker);
  }
  EXPECT_EQ(schema.sql("SELECT count(*) FROM railway_reserved"), std::vector<std::string>{"0"});
  EXPECT_FALSE(file_exists("big/MOVED"));
  PtyChild import(argv);
  Finished ended = import.wait(60);
  EXPECT_EQ(ended.status, 0) << import.output();
  EXPECT_NE(import.output().find("records read: 40000 of 40000"), std::string::npos)
      << import.output();
  EXPECT_EQ(schema.sql("SELECT count(*) FROM railway_reserved"), std::vector<std::string>{"40000"});
  EXPECT_TRUE(file_exists("big/MOVED"));
}

// An export writes all three files into a new folder, says what it wrote, and leaves nothing
// of itself behind when it is ended.
TEST_F(Moving, AnExportWritesANewFolderWholeOrNotAtAll) {
  Finished exported = railway("--export new");
  EXPECT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.out, "exported 5 trains, 0 reserved and 0 waiting tickets to new\n");
  EXPECT_EQ(read_file("new/TRAIN.DAT"), seeded_catalogue());
  EXPECT_TRUE(file_exists("new/TICKET.DAT"));
  EXPECT_EQ(read_file("new/TICKET.DAT"), "");
  EXPECT_EQ(read_file("new/WLIST.DAT"), "");
  ASSERT_EQ(run_shell(program_at(), saved() + "7").status, 0);
  std::filesystem::create_directory("empty");
  for (const char* folder : {"halted", "empty"}) {
    // Held up by a lock of another session on the waiting tickets, the last file it writes.
    PGconn* locker = PQconnectdb(schema.conninfo().c_str());
    PQclear(PQexec(locker, "BEGIN; LOCK TABLE railway_waiting IN ACCESS EXCLUSIVE MODE"));
    std::vector<std::string> argv = program_argv();
    argv.push_back("--export");
    argv.push_back(folder);
    Child exporting(argv);
    ASSERT_TRUE(eventually([&] { return file_exists(std::string(folder) + "/TICKET.DAT"); }));
    exporting.signal(SIGINT);
    Finished ended = exporting.wait(10);
    EXPECT_EQ(ended.signal, SIGINT) << folder;
    PQclear(PQexec(locker, "COMMIT"));
    PQfinish(locker);
  }
  // The folder it made is gone; the one that was there is empty again.
  EXPECT_FALSE(file_exists("halted"));
  EXPECT_TRUE(std::filesystem::is_empty("empty"));
}

}  // namespace
