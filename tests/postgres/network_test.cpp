// Counters on a network of their own (a network namespace, over TCP: keepalives do not apply to
// a socket of the machine): cut off from the server, they leave nothing held there for long; and
// a name server that does not answer bounds an operation as everything else does.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/cluster.hpp"
#include "tests/support/process.hpp"
#include "tests/support/scripted.hpp"
#include "tests/support/server.hpp"
#include "tests/support/support.hpp"

using namespace testing_support;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration span) { return std::chrono::duration<double>(span).count(); }

bool run(const std::string& command) {
  return run_shell(command + " >/dev/null 2>&1", "", 30).status == 0;
}

// A network namespace of the test's own, joined to this machine by a pair of veth links: this
// machine is 10.77.N.1, the namespace 10.77.N.2, and its name server 10.77.N.9, which is nobody.
class Network {
 public:
  Network() {
    static std::atomic<int> made{0};
    const int n = (getpid() % 200) + made++;
    name_ = "rw" + std::to_string(getpid()) + "n" + std::to_string(n);
    link_ = "rwv" + std::to_string(n);
    const std::string net = "10.77." + std::to_string(n % 250);
    here_ = net + ".1";
    const std::string there = net + ".2";
    ok_ = run("ip netns add " + name_) &&
          run("ip link add " + link_ + " type veth peer name " + link_ + "p") &&
          run("ip link set " + link_ + "p netns " + name_) &&
          run("ip addr add " + here_ + "/24 dev " + link_) && run("ip link set " + link_ + " up") &&
          run(inside("ip addr add " + there + "/24 dev " + link_ + "p")) &&
          run(inside("ip link set " + link_ + "p up")) && run(inside("ip link set lo up"));
    // The namespace's own resolv.conf, which `ip netns exec` puts in place of /etc/resolv.conf.
    std::filesystem::create_directories("/etc/netns/" + name_);
    std::ofstream("/etc/netns/" + name_ + "/resolv.conf") << "nameserver " << net << ".9\n"
                                                          << "options timeout:5 attempts:3\n";
  }
  ~Network() {
    run("ip link del " + link_);
    run("ip netns del " + name_);
    std::filesystem::remove_all("/etc/netns/" + name_);
  }
  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }
  // This machine's address on the link: where the server listens for the namespace.
  const std::string& here() const { return here_; }
  // `command` run in the namespace.
  std::string inside(const std::string& command) const {
    return "ip netns exec " + name_ + " " + command;
  }
  void cut() { run("ip link set " + link_ + " down"); }
  void mend() { run("ip link set " + link_ + " up"); }

 private:
  std::string name_, link_, here_;
  bool ok_ = false;
};

// The program as a counter in the namespace, started directly, its keys from a pipe.
std::unique_ptr<Child> counter_in(const Network& network, const std::string& store,
                                  const std::string& name) {
  std::vector<std::string> argv = program_argv();
  argv.insert(argv.begin() + 1, {"RAILWAY_STORE=" + store, "RAILWAY_COUNTER=" + name});
  std::vector<std::string> command = {"ip", "netns", "exec", network.name()};
  command.insert(command.end(), argv.begin(), argv.end());
  return std::make_unique<Child>(command);
}

// Two counters parked at their cards lose their link for 30 s: the server ends their
// connections within 20 s and gives their seats back; another counter sells them; once the link
// is back, each parked counter is told that its seat was sold meanwhile.
TEST(CutOff, ACounterCutOffLeavesNothingHeldForLong) {
  TempDir dir;
  Network network;
  ASSERT_TRUE(network.ok()) << "no network namespace could be made";
  Cluster cluster(0, false, "127.0.0.1," + network.here());
  ASSERT_TRUE(cluster.started());
  const std::string far = "host=" + network.here() + " port=" + std::to_string(cluster.port(0)) +
                          " user=postgres dbname=postgres";
  const std::string near = cluster.hosts({0});
  ASSERT_EQ(
      run_shell("RAILWAY_STORE=" + quoted(near) + " " + program_at() + " --init-store", "").status,
      0);
  // 48 seats of train 2021 on 5/3/2024 sold: the parked counters hold the last two.
  run_sql(cluster.conninfo(0),
          "INSERT INTO railway_reserved (tr_no, yy, mm, dd, seat_no, kms, name, sex, age, fair, "
          "from_place, to_place, record) SELECT '\\x32303231', 2024, 3, 5, n, 1, 'P', 'M', 30, 1, "
          "'A', 'B', decode(repeat('00', 76), 'hex') FROM generate_series(1, 48) n");
  std::vector<std::unique_ptr<Child>> parked;
  for (const char* name : {"far-1", "far-2"}) {
    parked.push_back(counter_in(network, far, name));
    parked.back()->write(reserve("2021", 1, name) + "k");
    ASSERT_TRUE(eventually([&] {
      return run_sql(cluster.conninfo(0), "SELECT count(*) FROM railway_numbers WHERE counter = '" +
                                              std::string(name) + "' AND state = 'held'") ==
             std::vector<std::string>{"1"};
    }));
  }
  const auto cut = Clock::now();
  network.cut();
  ASSERT_TRUE(eventually(
      [&] {
        return run_sql(cluster.conninfo(0),
                       "SELECT count(*) FROM pg_stat_activity WHERE application_name LIKE "
                       "'far-%'") == std::vector<std::string>{"0"};
      },
      std::chrono::seconds(25)));
  const double ended = seconds(Clock::now() - cut);
  EXPECT_LT(ended, 20.0);
  // Their seats go to a counter that can reach the server.
  Finished near_sale =
      run_shell("RAILWAY_STORE=" + quoted(near) + " " + program_at(),
                saved("2021", 1, "NEAR-49") + saved("2021", 1, "NEAR-50") + "7", 30);
  EXPECT_EQ(near_sale.status, 0) << near_sale.err;
  EXPECT_EQ(run_sql(cluster.conninfo(0),
                    "SELECT seat_no FROM railway_reserved WHERE name LIKE "
                    "'NEAR%' ORDER BY seat_no"),
            (std::vector<std::string>{"49", "50"}));
  std::this_thread::sleep_for(std::chrono::seconds(30) - (Clock::now() - cut));
  network.mend();
  for (auto& each : parked) {
    each->write("y\n");
    Finished told = each->wait(30);
    EXPECT_TRUE(told.out.find("Seat 49 was sold meanwhile") != std::string::npos ||
                told.out.find("Seat 50 was sold meanwhile") != std::string::npos)
        << told.out;
  }
  EXPECT_EQ(run_sql(cluster.conninfo(0),
                    "SELECT count(*), count(DISTINCT seat_no) FROM "
                    "railway_reserved"),
            std::vector<std::string>{"50|50"});
  std::cerr << "the server ended the cut-off connections " << ended << " s after the cut\n";
}

// A name server that does not answer: the start, an operation, ends at its bound with why; and
// Ctrl-C ends the wait at once.
TEST(CutOff, ANameThatIsNotLookedUpEndsTheOperationAtItsBound) {
  TempDir dir;
  Network network;
  ASSERT_TRUE(network.ok()) << "no network namespace could be made";
  const std::string store = "host=db.example port=5432 user=postgres dbname=postgres";
  const auto started = Clock::now();
  Finished refused =
      run_shell(network.inside("env RAILWAY_STORE=" + quoted(store) + " " + program_at()), "7", 30);
  const double took = seconds(Clock::now() - started);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "railway: the store could not be reached: db.example could not be looked up within "
            "10 s\n");
  EXPECT_GT(took, 9.5);
  EXPECT_LT(took, 11.5);
  std::unique_ptr<Child> waiting = counter_in(network, store, "waiting");
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const auto interrupted = Clock::now();
  waiting->signal(SIGINT);
  Finished ended = waiting->wait(10);
  EXPECT_LT(seconds(Clock::now() - interrupted), 1.0);
  EXPECT_EQ(ended.signal, SIGINT);
}

}  // namespace
