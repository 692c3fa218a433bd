// The store survives its server: counters that name a primary and two synchronous standbys go
// on against the standby promoted when the primary is lost, never lose a ticket shown saved,
// refuse a former primary, and say exactly what they know of a save whose server went away.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/cluster.hpp"
#include "tests/support/process.hpp"
#include "tests/support/sales.hpp"
#include "tests/support/scripted.hpp"
#include "tests/support/server.hpp"
#include "tests/support/support.hpp"

using namespace testing_support;
using Clock = std::chrono::steady_clock;

namespace {

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

double seconds(Clock::duration span) { return std::chrono::duration<double>(span).count(); }

// The last screen of a piped run as one text, its rows joined at blanks: a long message of the
// store is broken at a blank where it meets the end of a row.
std::string words_of(const std::string& out) {
  std::string text;
  for (std::string line : screen_lines(out)) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line + " ";
  }
  return text;
}

// The store's tables made on the primary, before the counters sell.
void make_store(const std::string& conninfo) {
  Finished made =
      run_shell("RAILWAY_STORE=" + quoted(conninfo) + " " + program_at() + " --init-store", "", 60);
  ASSERT_EQ(made.status, 0) << made.err;
}

struct Loss {
  const char* name;
  std::vector<int> order;              // the servers as the counters name them
  std::function<void(Cluster&)> lose;  // the primary's end
  int selling_after_ms;                // how long the counters go on selling after the promotion
};

class Failover : public ::testing::TestWithParam<Loss> {
 protected:
  TempDir dir;
};

// Eight counters sell while the primary is lost; the standby that received the most is promoted
// and the other made to follow it.
TEST_P(Failover, EveryTicketShownSavedIsOnThePromotedServer) {
  const Loss& loss = GetParam();
  Cluster cluster(2, true);
  ASSERT_TRUE(cluster.started());
  const std::string counters = cluster.hosts(loss.order);
  make_store(cluster.conninfo(0));
  int promoted = 0;
  Clock::time_point promoted_at;
  std::vector<Sale> sales = sell_under(counters, "failover", 8, 4, [&] {
    sleep_ms(1500);
    loss.lose(cluster);
    promoted = cluster.most_received({1, 2});
    EXPECT_TRUE(cluster.ctl(promoted, "promote -w -t 30"));
    promoted_at = Clock::now();
    EXPECT_TRUE(cluster.follow(promoted == 1 ? 2 : 1, promoted));
    sleep_ms(loss.selling_after_ms);
  });
  const std::string on_promoted = cluster.conninfo(promoted);
  expect_truthful(on_promoted, sales, loss.name);
  double longest = 0;
  Clock::time_point first_after = Clock::time_point::max();
  for (const Sale& sale : sales) {
    longest = std::max(longest, seconds(sale.ended - sale.started));
    if (sale.verdict == Verdict::Saved && sale.started >= promoted_at) {
      first_after = std::min(first_after, sale.ended);
    }
  }
  // A sale is a start, a count and a save, each bounded by 10 s; none waited for all three.
  EXPECT_LT(longest, 12.0) << loss.name;
  ASSERT_NE(first_after, Clock::time_point::max()) << loss.name << ": nothing sold after it";
  EXPECT_LT(seconds(first_after - promoted_at), 12.0) << loss.name;
  // The other standby holds the same tickets: no seat twice across the two.
  const int other = promoted == 1 ? 2 : 1;
  const std::string count = "SELECT count(*) FROM railway_reserved";
  EXPECT_TRUE(eventually([&] {
    return run_sql(cluster.conninfo(other), count) == run_sql(on_promoted, count);
  })) << loss.name;
  std::cerr << loss.name << ": promoted s" << promoted << "; longest sale " << longest
            << " s; sales again " << seconds(first_after - promoted_at) << " s after it\n";
}

INSTANTIATE_TEST_SUITE_P(
    SharedStore, Failover,
    // A frozen primary holds each counter that was connected to it for its whole bound, and
    // each new one for its share: the counters sell on for longer after that promotion.
    ::testing::Values(
        Loss{"killed", {0, 1, 2}, [](Cluster& c) { c.kill(0); }, 4000},
        Loss{"frozen", {0, 1, 2}, [](Cluster& c) { c.freeze(0); }, 13000},
        Loss{"killed_a_standby_named_first", {1, 0, 2}, [](Cluster& c) { c.kill(0); }, 4000}),
    [](const ::testing::TestParamInfo<Loss>& param) { return std::string(param.param.name); });

// The program as a counter of `conninfo`, started directly, its keys from a pipe.
std::unique_ptr<Child> counter(const std::string& conninfo, const std::string& name) {
  std::vector<std::string> argv = program_argv();
  argv.insert(argv.begin() + 1, {"RAILWAY_STORE=" + conninfo, "RAILWAY_COUNTER=" + name});
  return std::make_unique<Child>(argv);
}

// A former primary started again writable, on the timeline before the promotion: a counter that
// used the new primary refuses it, and sells nothing there.
TEST(FormerPrimary, ACounterThatUsedTheNewPrimaryRefusesTheOldOne) {
  TempDir dir;
  Cluster cluster(1, false);
  ASSERT_TRUE(cluster.started());
  make_store(cluster.conninfo(0));
  ASSERT_TRUE(eventually([&] {
    return run_sql(cluster.conninfo(1), "SELECT to_regclass('railway_trains') IS NOT NULL") ==
           std::vector<std::string>{"t"};
  }));
  cluster.kill(0);
  ASSERT_TRUE(cluster.ctl(1, "promote -w -t 30"));
  std::unique_ptr<Child> window = counter(cluster.hosts({0, 1}), "window");
  window->write(saved("2021", 1, "NEW") + reserve("2021", 1, "OLD") + "k");
  ASSERT_TRUE(eventually([&] {
    return run_sql(cluster.conninfo(1),
                   "SELECT count(*) FROM railway_numbers WHERE state = "
                   "'held'") == std::vector<std::string>{"1"};
  }));
  // The new primary goes away; the old one comes back, writable, before any standby of it.
  cluster.ctl(1, "stop -m fast -w");
  ASSERT_TRUE(cluster.ctl(0, "start -w -t 60"));
  window->write("y\n");
  Finished ended = window->wait(30);
  EXPECT_NE(
      words_of(ended.out).find("Ticket not saved: the store could not be reached: the store at "
                               "127.0.0.1:" +
                               std::to_string(cluster.port(0)) +
                               " is on timeline 1, behind timeline 2 that this counter used: a"),
      std::string::npos)
      << ended.out;
  EXPECT_EQ(run_sql(cluster.conninfo(0), "SELECT count(*) FROM railway_reserved"),
            std::vector<std::string>{"0"});
}

// A save whose server went away while the operator answered: stopped (its goodbye read before
// the save goes out) it is not saved; frozen (the save sent, no answer) it is not confirmed,
// and once the server goes on, the store holds it and the lookup finds it.
TEST(ServerAway, TheCounterSaysExactlyWhatItKnowsOfTheSave) {
  TempDir dir;
  Cluster cluster(0, false);
  ASSERT_TRUE(cluster.started());
  make_store(cluster.conninfo(0));
  const std::string store = cluster.hosts({0});
  {
    std::unique_ptr<Child> window = counter(store, "stopped");
    window->write(reserve("2021", 1, "STOPPED") + "k");
    ASSERT_TRUE(eventually([&] {
      return run_sql(cluster.conninfo(0),
                     "SELECT count(*) FROM railway_numbers WHERE state = "
                     "'held'") == std::vector<std::string>{"1"};
    }));
    ASSERT_TRUE(cluster.ctl(0, "stop -m fast -w"));
    const auto asked = Clock::now();
    window->write("y\n");
    Finished ended = window->wait(30);
    EXPECT_LT(seconds(Clock::now() - asked), 12.0);
    // The server's words, longer than the row they start on, broken at a blank.
    const std::vector<std::string> rows = screen_lines(ended.out);
    const std::string refused = "connection to server at \"127.0.0.1\", port " +
                                std::to_string(cluster.port(0)) + " failed: Connection refused";
    std::string said;
    for (const std::string& line : rows) {
      if (line.rfind("Ticket not saved: ", 0) == 0 || !said.empty()) {
        std::string trimmed = line;
        while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
        if (trimmed.empty()) break;
        EXPECT_LE(trimmed.size(), 80U);
        said += (said.empty() ? "" : " ") + trimmed;
      }
    }
    EXPECT_EQ(said, "Ticket not saved: the store could not be reached: " + refused) << ended.out;
    ASSERT_TRUE(cluster.ctl(0, "start -w -t 60"));
    EXPECT_EQ(run_sql(cluster.conninfo(0), "SELECT count(*) FROM railway_reserved"),
              std::vector<std::string>{"0"});
  }
  std::unique_ptr<Child> window = counter(store, "frozen");
  window->write(reserve("2021", 1, "FROZEN") + "k");
  ASSERT_TRUE(eventually([&] {
    return run_sql(cluster.conninfo(0),
                   "SELECT count(*) FROM railway_numbers WHERE state = "
                   "'held' AND counter = 'frozen'") == std::vector<std::string>{"1"};
  }));
  cluster.freeze(0);
  const auto asked = Clock::now();
  window->write("y\nk");
  ASSERT_TRUE(
      eventually([&] { return seconds(Clock::now() - asked) > 11; }, std::chrono::seconds(15)));
  cluster.thaw(0);
  // The save, left to the server, is done once it goes on.
  ASSERT_TRUE(eventually([&] {
    return run_sql(cluster.conninfo(0), "SELECT count(*) FROM railway_reserved") ==
           std::vector<std::string>{"1"};
  }));
  window->write(look_up("2021", 1, "1"));  // the input ends at the card: the last screen
  Finished ended = window->wait(30);
  EXPECT_NE(ended.out.find("Passenger name : FROZEN"), std::string::npos) << ended.out;
  EXPECT_EQ(run_sql(cluster.conninfo(0), "SELECT encode(name, 'escape') FROM railway_reserved"),
            std::vector<std::string>{"FROZEN"});
}

// A fast restart under eight counters: a save that a try within the bound could decide is
// decided, never left "not confirmed".
TEST(ServerRestarted, NoSaveIsLeftUnconfirmedThatATryCouldDecide) {
  TempDir dir;
  Cluster cluster(0, false);
  ASSERT_TRUE(cluster.started());
  make_store(cluster.conninfo(0));
  std::vector<Sale> sales = sell_under(cluster.hosts({0}), "restarted", 8, 3, [&] {
    for (int i = 0; i < 3; ++i) {
      sleep_ms(500);
      EXPECT_TRUE(cluster.ctl(0, "restart -m fast -w -t 60"));
    }
    sleep_ms(500);
  });
  expect_truthful(cluster.conninfo(0), sales, "fast_restart");
  for (const Sale& sale : sales) {
    EXPECT_NE(sale.verdict, Verdict::Unconfirmed) << sale.name << ": " << sale.why;
  }
}

}  // namespace
