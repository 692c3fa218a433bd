#include "postgres/shared_store.hpp"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <filesystem>

#include "app/menu.hpp"
#include "files/file_store.hpp"
#include "store/store.hpp"
#include "tests/support/scripted.hpp"
#include "tests/support/server.hpp"
#include "tests/support/support.hpp"

using namespace testing_support;

namespace {

// Runs of the program in process, one counter after another, each with a store of its own on
// `schema`.
std::vector<std::string> shared_screens(const Schema& schema, const std::vector<std::string>& runs,
                                        const std::string& counter = "test-counter") {
  std::vector<std::string> screens;
  for (const std::string& keys : runs) {
    store::SharedStore shared(schema.conninfo(), counter);
    store::UsingStore use(shared);
    std::vector<std::string> shown = screens_of(keys);
    screens.insert(screens.end(), shown.begin(), shown.end());
  }
  return screens;
}

std::vector<std::string> file_screens(const std::vector<std::string>& runs) {
  std::vector<std::string> screens;
  for (const std::string& keys : runs) {
    std::vector<std::string> shown = screens_of(keys);
    screens.insert(screens.end(), shown.begin(), shown.end());
  }
  return screens;
}

// The first screen where two runs part, for a message that shows it.
std::string first_difference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i] != b[i]) {
      return "screen " + std::to_string(i) + ", the files:\n" + a[i] + "the shared store:\n" + b[i];
    }
  }
  return a.size() == b.size() ? "" : "one run shows more screens than the other";
}

TEST(SharedStore, EveryDialogueShowsTheScreensOfTheFilesAndStoresTheirBytes) {
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += saved("2025", 3, "P" + std::to_string(i));
  struct Case {
    const char* name;
    std::vector<std::string> runs;  // each a counter started afresh
  } cases[] = {
      {"reservations, a seat given back, a restart, the lookup and the list",
       {saved("2021", 1, "RAVI") + saved("2021", 1, "ANU") + reserve("2023", 2) + save("n") +
            saved("2023", 2, "MEERA"),
        saved("2021", 1, "THIRD") + look_up("2021", 1, "2") + "k" + look_up("2021", 1, "9") + "k" +
            "5k"}},
      {"the waiting list once the train is full",
       {fifty() + reserve("2021", 1) + "y\n" + waiting("W ONE") + "y\ny\n" +
            waiting("W TWO", "50", "m", "3") + "y\nn\n" + "4kk",
        reserve("2021", 1) + "n\n" + reserve("2021", 1) + "y\n" + waiting("W THREE") + "N\n" +
            "4k"}},
      {"the cancellation: Y, not found, N, and no seat sold again",
       {saved("2021", 1, "A") + saved("2021", 1, "B") + saved("2021", 1, "C") +
            cancel("2021", 1, "2") + "y\n" + cancel("2021", 1, "7") + "k" + cancel("2021", 1, "1") +
            "n\n" + "5k",
        saved("2021", 1, "D") + "5k"}},
      {"a list longer than a page", {twenty + "5kk"}},
      // The highest seat cancelled is sold again by a counter started after the cancellation,
      // as a counter of the files counts from the highest seat stored; one below it is not.
      {"seats 1 to 3, the third cancelled",
       {saved("2021", 1, "A") + saved("2021", 1, "B") + saved("2021", 1, "C") +
            cancel("2021", 1, "3") + "y\n",
        saved("2021", 1, "D") + saved("2021", 1, "E") + "5k"}},
      {"seats 1 to 3, the second cancelled",
       {saved("2021", 1, "A") + saved("2021", 1, "B") + saved("2021", 1, "C") +
            cancel("2021", 1, "2") + "y\n",
        saved("2021", 1, "D") + "5k"}},
      {"a full train, its fiftieth seat cancelled",
       {fifty() + cancel("2021", 1, "50") + "y\n", saved("2021", 1, "LAST") + "5kkk"}},
      {"answers that end a dialogue",
       {"2 9999\nk" + reserve_date("2021", 7) + "k" + reserve_date("2021", 1) + "KID\n3\nk" +
        reserve("2021", 1, "LOST", "30", "m", "5") + "k" + look_up("2021", 1, "1") + "k" + "4k" +
        "1k"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> files;
    std::string tickets, waiting_list;
    {
      TempDir dir;
      files = file_screens(c.runs);
      tickets = read_file("TICKET.DAT");
      waiting_list = read_file("WLIST.DAT");
    }
    TempDir dir;
    Schema schema;
    std::vector<std::string> shared = shared_screens(schema, c.runs);
    EXPECT_EQ(first_difference(files, shared), "") << c.name;
    EXPECT_EQ(schema.records("railway_reserved"), tickets) << c.name;
    EXPECT_EQ(schema.records("railway_waiting"), waiting_list) << c.name;
    // The counter of a shared store keeps nothing in its folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.name;
  }
}

}  // namespace

namespace {

using store::Book;
using store::Claim;

// A counter of its own on `schema`, the tables made and the trains seeded as a start does.
struct Counter {
  Counter(const Schema& schema, const std::string& name) : store(schema.conninfo(), name) {
    store::UsingStore use(store);
    app::seed_catalogue();
  }
  std::int16_t claim(Book book = Book::Reserved, std::int16_t handed_in = 51) {
    Claim claim{book, "2021", 1, 5, 3, 2024};
    store::Outcome counted =
        book == Book::Reserved ? store.claim_seat(claim) : store.claim_waiting(claim, handed_in);
    EXPECT_TRUE(counted.ok()) << counted.reason;
    return claim.number;
  }
  void give_back(std::int16_t number, Book book = Book::Reserved) {
    store.give_back({book, "2021", 1, 5, 3, 2024, number});
  }
  store::Outcome save(std::int16_t number, Book book = Book::Reserved) {
    return store.save({book, "2021", 1, 5, 3, 2024, number}, make(number, "2021", 5, 3, 2024));
  }
  store::SharedStore store;
};

// The seat rule is stated twice, in C++ for the files and in SQL for the store: on the same
// tickets both hand out the same next seat.
TEST(SharedStore, TheFilesAndTheStoreCountOnFromTheSameSeat) {
  struct Case {
    const char* name;
    std::vector<TICKET> tickets;
    std::int16_t next;
  } cases[] = {
      {"no ticket", {}, 1},
      {"seats 1 to 3",
       {make(1, "2021", 5, 3, 2024), make(2, "2021", 5, 3, 2024), make(3, "2021", 5, 3, 2024)},
       4},
      {"a gap below the highest", {make(2, "2021", 5, 3, 2024), make(5, "2021", 5, 3, 2024)}, 6},
      {"the last seat", {make(50, "2021", 5, 3, 2024)}, 51},
      {"a seat past the last", {make(32767, "2021", 5, 3, 2024)}, 51},
      {"seats below the first", {make(-3, "2021", 5, 3, 2024), make(0, "2021", 5, 3, 2024)}, 1},
      {"other trains and dates", {make(9, "2023", 5, 3, 2024), make(9, "2021", 6, 3, 2024)}, 1},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file("TICKET.DAT", bytes(c.tickets));
    Claim files_claim{Book::Reserved, "2021", 1, 5, 3, 2024};
    {
      store::FileStore files;
      ASSERT_TRUE(files.claim_seat(files_claim).ok()) << c.name;
    }
    Schema schema;
    Counter counter(schema, "counter");
    {
      store::SharedStore importer(schema.conninfo(), "import", store::SharedStore::Purpose::Import);
      store::UsingStore use(importer);
      app::seed_catalogue();
      store::MovingFolders folder(nullptr);
      std::string report;
      store::Outcome imported = folder.open({dir.path()});
      if (imported.ok()) imported = importer.import_records(folder, report);
      ASSERT_TRUE(imported.ok()) << c.name << ": " << imported.reason;
    }
    EXPECT_EQ(files_claim.number, c.next) << c.name;
    EXPECT_EQ(counter.claim(), files_claim.number) << c.name;
  }
}

// True once the server has ended every session of `counter` (within 5 s).
bool ended(const Schema& schema, const std::string& counter) {
  for (int waited = 0; waited < 500; ++waited) {
    if (schema.sql("SELECT 1 FROM pg_stat_activity WHERE application_name = '" + counter + "'")
            .empty()) {
      return true;
    }
    usleep(10'000);
  }
  return false;
}

TEST(SharedStore, ASeatOrNumberHeldIsHandedToNoOtherCounter) {
  TempDir dir;
  Schema schema;
  testing_support::fix_today(kToday);
  Counter a(schema, "a"), b(schema, "b"), c(schema, "c");
  EXPECT_EQ(a.claim(), 1);
  EXPECT_EQ(b.claim(), 2);
  // N gives the seat back: the lowest given back is handed out first.
  a.give_back(1);
  EXPECT_EQ(c.claim(), 1);
  EXPECT_EQ(a.claim(), 3);
  // A seat held by another counter is not saved by this one: it was given to that one.
  EXPECT_EQ(a.save(1).kind, store::Outcome::Kind::Given);
  EXPECT_TRUE(c.save(1).ok());
  EXPECT_TRUE(b.save(2).ok());
  EXPECT_TRUE(a.save(3).ok());
  EXPECT_EQ(schema.sql("SELECT seat_no, counter FROM railway_reserved ORDER BY id"),
            (std::vector<std::string>{"1|c", "2|b", "3|a"}));
  // A counter holds one seat of a train and date at a time: counting again hands it the one it
  // holds.
  EXPECT_EQ(b.claim(), 4);
  EXPECT_EQ(b.claim(), 4);
  // The last seats held count as taken: the next counter is offered the waiting list, and the
  // seat handed out once it is given back.
  for (std::int16_t seat = 4; seat <= 49; ++seat) {
    EXPECT_EQ(b.claim(), seat);
    EXPECT_TRUE(b.save(seat).ok());
  }
  EXPECT_EQ(b.claim(), 50);
  EXPECT_EQ(a.claim(), 51);
  b.give_back(50);
  EXPECT_EQ(a.claim(), 50);
  // Waiting numbers likewise, from the number handed in.
  EXPECT_EQ(a.claim(Book::Waiting), 52);
  EXPECT_EQ(b.claim(Book::Waiting), 53);
  a.give_back(52, Book::Waiting);
  EXPECT_EQ(c.claim(Book::Waiting), 52);
  EXPECT_TRUE(b.save(53, Book::Waiting).ok());
  EXPECT_EQ(a.claim(Book::Waiting), 54);
  // A counter whose connection ends gives back what it held: to a counter that connects, as soon
  // as the server has ended the session; to one connected, within a second after that.
  {
    Counter gone(schema, "gone");
    EXPECT_EQ(gone.claim(Book::Waiting), 55);
  }
  ASSERT_TRUE(ended(schema, "gone"));
  usleep(1'100'000);
  EXPECT_EQ(b.claim(Book::Waiting), 55);
  {
    Counter gone(schema, "gone");
    EXPECT_EQ(gone.claim(Book::Waiting), 56);
  }
  ASSERT_TRUE(ended(schema, "gone"));
  Counter next(schema, "next");
  EXPECT_EQ(next.claim(Book::Waiting), 56);
}

// A card shown past its hold: the save tells what became of the seat meanwhile. Sold or held by
// another counter, the seat is counted again and the card of the next one shown, its pause
// first; taken by nobody, it is saved.
TEST(SharedStore, AHoldThatLapsedIsSavedUnlessAnotherCounterTookTheSeat) {
  struct Case {
    const char* name;
    bool claimed, sold;  // what the other counter does with seat 1 meanwhile
    std::string told;    // under the card
    std::vector<std::string> stored;
  } cases[] = {
      {"sold elsewhere",
       true,
       true,
       "\nSeat 1 was sold meanwhile\n",
       {"1|other|RAVI", "2|slow|SLOW"}},
      {"held elsewhere",
       true,
       false,
       "\nSeat 1 was given to another counter meanwhile\n",
       {"2|slow|SLOW"}},
      {"taken by nobody", false, false, "", {"1|slow|SLOW"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Schema schema;
    { Counter made(schema, "made"); }
    schema.sql("UPDATE railway_settings SET hold_seconds = 1");
    // This counter shows the card of seat 1 past its hold; meanwhile the other one acts.
    const std::string card = reserve("2021", 1, "SLOW") + "k";
    std::unique_ptr<Counter> other;
    auto meanwhile = [&] {
      usleep(1'300'000);
      if (!c.claimed) return;
      other = std::make_unique<Counter>(schema, "other");
      EXPECT_EQ(other->claim(), 1);
      if (c.sold) {
        EXPECT_TRUE(other->save(1).ok());
      }
    };
    store::SharedStore shared(schema.conninfo(), "slow");
    store::UsingStore use(shared);
    std::vector<std::string> screens = screens_of(card + "y\nkky\n", card.size(), meanwhile);
    auto shown = [&screens](const std::string& text) {
      for (const std::string& screen : screens) {
        if (screen.find(text) != std::string::npos) return true;
      }
      return false;
    };
    if (!c.told.empty()) {
      EXPECT_TRUE(shown(c.told)) << c.name;
      EXPECT_TRUE(shown("         SEAT NO. 2" + std::string(29, ' ') + "Date : 5/3/2024"))
          << c.name;
    }
    EXPECT_FALSE(shown("meanwhile") && c.told.empty()) << c.name;
    EXPECT_EQ(schema.sql("SELECT seat_no, counter, encode(name, 'escape') FROM railway_reserved "
                         "ORDER BY id"),
              c.stored)
        << c.name;
  }
}

}  // namespace

namespace {

// What the server holds for a counter's connection: its state, and the locks of its server
// process but the advisory lock that ties its holds to it.
std::vector<std::string> held_by(const Schema& schema, const std::string& counter) {
  return schema.sql(
      "SELECT a.state, (SELECT count(*) FROM pg_locks l WHERE l.pid = a.pid AND l.locktype <> "
      "'advisory' AND l.locktype <> 'virtualxid') FROM pg_stat_activity a WHERE "
      "a.application_name = '" +
      counter + "'");
}

// While an operator reads a card, answers a question or turns a page, the counter's connection
// is idle: no transaction open, no lock of a row or a table held.
TEST(SharedStore, NothingIsHeldWhileAnOperatorReadsOrAnswers) {
  TempDir dir;
  Schema schema;
  std::string keys;
  for (int i = 0; i < 20; ++i) keys += saved("2021", 1, "P" + std::to_string(i));
  {
    Counter made(schema, "made");
    store::UsingStore use(made.store);
    run_program(keys);
  }
  struct Case {
    const char* name;
    std::string keys;  // up to the key the operator is to type
  } cases[] = {
      {"a card, before its pause key", reserve("2021", 1)},
      {"a card, at its save question", reserve("2021", 1) + "k"},
      {"the waiting list's question", fifty("2023", 1) + reserve("2023", 1)},
      {"a cancellation's question", cancel("2021", 1, "3")},
      {"a list at its first page", "5"},
      {"a lookup's card", look_up("2021", 1, "4")},
  };
  for (const Case& c : cases) {
    store::SharedStore shared(schema.conninfo(), "reading");
    store::UsingStore use(shared);
    std::vector<std::string> seen;
    run_program(c.keys + "k", c.keys.size(), [&] { seen = held_by(schema, "reading"); });
    EXPECT_EQ(seen, std::vector<std::string>{"idle|0"}) << c.name;
  }
}

// A cancellation shown at one counter and made meanwhile at another: nothing is cancelled twice,
// and a ticket saved meanwhile stays.
TEST(SharedStore, ATicketCancelledMeanwhileAtAnotherCounterIsSaidSo) {
  TempDir dir;
  Schema schema;
  Counter first(schema, "first");
  {
    store::UsingStore use(first.store);
    run_program(saved("2021", 1, "ONE") + saved("2021", 1, "TWO"));
  }
  const std::string asked = cancel("2021", 1, "2");
  auto elsewhere = [&schema] {
    Counter other(schema, "other");
    store::UsingStore use(other.store);
    run_program(cancel("2021", 1, "2") + "y\n" + saved("2021", 1, "THREE"));
  };
  store::UsingStore use(first.store);
  Result told = run_program(asked + "y\n", asked.size(), elsewhere);
  EXPECT_EQ(row(told.screen, 25), "Ticket was already cancelled at another counter");
  // The other counter sold the highest seat, which it had cancelled, again.
  EXPECT_EQ(schema.sql("SELECT seat_no, encode(name, 'escape') FROM railway_reserved ORDER BY id"),
            (std::vector<std::string>{"1|ONE", "2|THREE"}));
  EXPECT_EQ(schema.sql("SELECT seat_no, cancelled_by FROM railway_cancelled"),
            std::vector<std::string>{"2|other"});
}

}  // namespace

namespace {

// The next waiting number is found in the same work however long the list: the rows of each
// table a count reads (by the server's statistics of its transaction) are the same with 20,000
// waiting tickets of the train and date as with none, and as many numbers held.
TEST(SharedStore, TheNextWaitingNumberCostsTheSameWhateverTheListsLength) {
  TempDir dir;
  Schema schema;
  { Counter made(schema, "made"); }
  const std::string s = schema.name();
  auto claim = [&](const std::string& train) {
    return "SELECT " + s + ".railway_claim('waiting', '\\x" + train +
           "'::bytea, 2024::smallint, 3::smallint, 5::smallint, 51::smallint)";
  };
  // Another counter, connected throughout, holds a number of each list, its first.
  PGconn* other = PQconnectdb(schema.conninfo().c_str());
  for (const std::string& statement :
       {"SELECT " + s + ".railway_connect('other')", claim("32303231"), claim("32303233")}) {
    PQclear(PQexec(other, statement.c_str()));
  }
  // 20,000 waiting tickets of train 2021 on 5/3/2024, and 10,000 numbers held by the other
  // counter; none of 2023.
  schema.sql(
      "INSERT INTO railway_waiting (tr_no, yy, mm, dd, seat_no, kms, name, sex, age, fair, "
      "from_place, to_place, record) SELECT '\\x32303231', 2024, 3, 5, n, 1, 'W', 'M', 30, 1, "
      "'A', 'B', decode(repeat('00', 76), 'hex') FROM generate_series(53, 20052) n; "
      "INSERT INTO railway_numbers (book, tr_no, yy, mm, dd, number, state, session, expires) "
      "SELECT 'waiting', '\\x32303231', 2024, 3, 5, n, 'held', (SELECT id FROM railway_sessions "
      "WHERE counter = 'other'), now() + interval '1 hour' FROM generate_series(20053, 30052) n; "
      "UPDATE railway_waiting_high SET high = 30052 WHERE tr_no = '\\x32303231'; ANALYZE");
  // No sweep falls into a count measured.
  schema.sql("UPDATE railway_sweeps SET at = now() + interval '1 hour'");
  // The rows each table gave one count of a counter connected for it alone: its statistics are
  // flushed before the count, so that the transaction's own are the count's.
  std::vector<PGconn*> measuring;
  auto reads_of_a_count = [&](const std::string& train) {
    PGconn* counter = PQconnectdb(schema.conninfo().c_str());
    measuring.push_back(counter);
    for (const std::string& statement : {"SELECT " + s + ".railway_connect('measured')",
                                         std::string("SELECT pg_stat_force_next_flush()")}) {
      PQclear(PQexec(counter, statement.c_str()));
    }
    std::vector<std::string> reads;
    PGresult* result = PQexec(
        counter, ("BEGIN; " + claim(train) +
                  "; SELECT relname, seq_scan, seq_tup_read, coalesce(idx_scan, 0), "
                  "coalesce(idx_tup_fetch, 0), n_tup_ins, n_tup_upd FROM pg_stat_xact_user_tables "
                  "WHERE schemaname = '" +
                  s +
                  "' AND seq_scan + coalesce(idx_scan, 0) + n_tup_ins + n_tup_upd > 0 "
                  "ORDER BY 1")
                     .c_str());
    for (int row = 0; row < PQntuples(result); ++row) {
      std::string line;
      for (int column = 0; column < PQnfields(result); ++column) {
        line += (column > 0 ? "|" : "") + std::string(PQgetvalue(result, row, column));
      }
      reads.push_back(line);
    }
    PQclear(result);
    PQclear(PQexec(counter, "COMMIT"));
    return reads;
  };
  const std::vector<std::string> long_list = reads_of_a_count("32303231");
  const std::vector<std::string> no_list = reads_of_a_count("32303233");
  EXPECT_EQ(long_list, no_list);
  EXPECT_FALSE(long_list.empty());
  for (const std::string& table : long_list) {
    EXPECT_EQ(table.find("railway_waiting|"), std::string::npos) << table;
    // The numbers are read through their indexes, never row by row.
    if (table.rfind("railway_numbers|", 0) == 0) {
      EXPECT_EQ(table.rfind("railway_numbers|0|0|", 0), 0U) << table;
    }
  }
  EXPECT_EQ(schema.sql("SELECT high FROM railway_waiting_high ORDER BY tr_no"),
            (std::vector<std::string>{"30053", "53"}));
  for (PGconn* counter : measuring) PQfinish(counter);
  PQfinish(other);
}

}  // namespace
