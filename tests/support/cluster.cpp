/*
 * Runs a PostgreSQL primary and its streaming standbys as real processes in one temporary folder,
 * and lets a test kill, freeze, thaw or repoint them. A server is known by its number: 0 is the
 * primary at the start, 1 and up are standbys, and the number picks both its port and its data
 * folder. The constructor sets `started_` only once the standbys stream; on a failure it returns
 * early, and the destructor still clears up what was made.
 */
#include "tests/support/cluster.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/process.hpp"
#include "tests/support/server.hpp"

namespace testing_support {

namespace {

// A command of the server's own user (initdb and the server refuse to run as root).
std::string as_server(const std::string& command) {
  // The prefix covers one simple command; anything after a `&&` in `command` would run as the
  // calling user again.
  return (getuid() == 0 ? "runuser -u postgres -- " : "") + command;
}

std::string bindir() {
  // Asked once per process. The trailing newline has to go because a program's name is appended to
  // the path.
  static const std::string found = [] {
    Finished config = run_shell("pg_config --bindir", "");
    std::string dir = config.out;
    while (!dir.empty() && (dir.back() == '\n' || dir.back() == ' ')) dir.pop_back();
    return dir;
  }();
  return found;
}

bool shell(const std::string& command) {
  return run_shell(command + " >/dev/null 2>&1", "", 120).status == 0;
}

}  // namespace

Cluster::Cluster(int standbys, bool synchronous, const std::string& listen) {
  Finished made = run_shell("mktemp -d /tmp/railway-cluster.XXXXXX", "");
  folder_ = made.out.substr(0, made.out.find('\n'));
  if (folder_.empty()) return;
  // mktemp makes a folder that only its owner may enter; under root the servers run as postgres,
  // which must create data folders and sockets in it.
  shell("chmod 755 " + folder_ + (getuid() == 0 ? " && chown postgres: " + folder_ : ""));
  // One more port than there are standbys, for the primary: 2 standbys take ports_[0] to
  // ports_[2].
  for (int i = 0; i <= standbys; ++i) ports_.push_back(free_tcp_port());
  std::string names;
  // For 2 standbys this gives "s1, s2", and the setting below reads "ANY 1 (s1, s2)". Each standby
  // must connect under the same name to count.
  for (int i = 1; i <= standbys; ++i) names += (i > 1 ? ", s" : "s") + std::to_string(i);
  const std::string primary = data(0);
  if (!shell(as_server(bindir() + "/initdb -D " + primary +
                       " -U postgres -A trust -E UTF8 --locale=C --no-sync"))) {
    ADD_FAILURE() << "initdb failed";
    return;
  }
  // Commits reach the system before they are answered; a server killed keeps them. The
  // standbys stream, and `synchronous` makes each commit wait for one of them.
  std::ofstream(primary + "/postgresql.conf", std::ios::app)
      << "listen_addresses = '" << listen << "'\nport = " << ports_[0]
      << "\nunix_socket_directories = '" << folder_ << "'\nmax_connections = 200\n"
      << "fsync = off\nwal_level = replica\nmax_wal_senders = 10\nwal_keep_size = '256MB'\n"
      << "synchronous_standby_names = '" << (synchronous ? "ANY 1 (" + names + ")" : "")
      << "'\nsynchronous_commit = on\n";
  // Replication needs a line of its own, since "all" in the database column does not match
  // replication connections.
  std::ofstream(primary + "/pg_hba.conf", std::ios::app)
      << "host replication all 0.0.0.0/0 trust\nhost all all 0.0.0.0/0 trust\n";
  if (!ctl(0, "start -w -t 60")) {
    ADD_FAILURE() << "the primary did not start";
    return;
  }
  for (int i = 1; i <= standbys; ++i) {
    if (!shell(as_server(bindir() + "/pg_basebackup -D " + data(i) + " -h 127.0.0.1 -p " +
                         std::to_string(ports_[0]) + " -U postgres -X stream -R --no-sync"))) {
      ADD_FAILURE() << "the standby s" << i << " could not be made";
      return;
    }
    // The backup copied the primary's port, and -R wrote a primary_conninfo into this file. It is
    // read after postgresql.conf and the last setting wins, so appended lines replace both.
    std::ofstream(data(i) + "/postgresql.auto.conf", std::ios::app)
        << "port = " << ports_[static_cast<std::size_t>(i)]
        << "\nprimary_conninfo = 'host=127.0.0.1 port=" << ports_[0]
        << " user=postgres application_name=s" << i << "'\n";
    if (!ctl(i, "start -w -t 60")) {
      ADD_FAILURE() << "the standby s" << i << " did not start";
      return;
    }
  }
  // Each standby streams before the cluster is used.
  for (int waited = 0; waited < 300; ++waited) {
    // Polled up to 300 times, 100 ms apart. Without standbys the count "0" matches at once.
    if (run_sql(conninfo(0), "SELECT count(*) FROM pg_stat_replication WHERE state = 'streaming'")
            .at(0) == std::to_string(standbys)) {
      started_ = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ADD_FAILURE() << "the standbys do not stream";
}

Cluster::~Cluster() {
  if (folder_.empty()) return;
  for (std::size_t i = 0; i < ports_.size(); ++i) {
    // A stopped process does not act on a shutdown signal until it is continued, so a frozen
    // server is thawed before it is told to stop.
    thaw(static_cast<int>(i));
    ctl(static_cast<int>(i), "stop -m immediate -w");
  }
  shell("rm -rf " + folder_);
}

std::string Cluster::data(int server) const { return folder_ + "/s" + std::to_string(server); }

std::string Cluster::conninfo(int server) const {
  // A host that begins with a slash is a socket folder to libpq; the servers share it, and the
  // port tells their sockets apart.
  return "host=" + folder_ + " port=" + std::to_string(port(server)) +
         " user=postgres dbname=postgres";
}

std::string Cluster::hosts(const std::vector<int>& order, const std::string& host) const {
  std::string names, ports;
  // libpq pairs the two lists by position and tries them in turn: order {2, 0} gives "host=H,H
  // port=P2,P0", so the host is repeated for each server.
  for (int server : order) {
    names += (names.empty() ? "" : ",") + host;
    ports += (ports.empty() ? "" : ",") + std::to_string(port(server));
  }
  return "host=" + names + " port=" + ports + " user=postgres dbname=postgres";
}

bool Cluster::ctl(int server, const std::string& arguments) {
  return shell(as_server(bindir() + "/pg_ctl -D " + data(server) + " -l " + data(server) + ".log " +
                         arguments));
}

std::vector<int> Cluster::processes(int server) const {
  std::vector<int> pids;
  std::ifstream pidfile(data(server) + "/postmaster.pid");
  int postmaster = 0;
  // No pid file means no processes, and the callers then do nothing. Zero or a negative number
  // must not get through, as kill() would take it for a process group.
  if (!(pidfile >> postmaster) || postmaster <= 0) return pids;
  pids.push_back(postmaster);
  Finished children = run_shell("pgrep -P " + std::to_string(postmaster), "");
  std::istringstream list(children.out);
  for (int pid; list >> pid;) pids.push_back(pid);
  return pids;
}

void Cluster::kill(int server) {
  // Listed before the first signal: once the postmaster is dead its children have another parent
  // and pgrep -P finds them no more. It comes first in the list, so it cannot replace a killed
  // child.
  const std::vector<int> pids = processes(server);
  for (int pid : pids) ::kill(pid, SIGKILL);
  // Gone, or left unreaped (no init of this machine reaps them): the lock file they left is a
  // crash's, and the server may start again over it.
  for (int pid : pids) {
    eventually([pid] {
      std::ifstream status("/proc/" + std::to_string(pid) + "/status");
      std::string line;
      while (std::getline(status, line)) {
        if (line.rfind("State:", 0) == 0) return line.find('Z') != std::string::npos;
      }
      // Reached when the status file cannot be read, which means the process is gone.
      return true;
    });
  }
  std::filesystem::remove(data(server) + "/postmaster.pid");
  std::filesystem::remove(folder_ + "/.s.PGSQL." + std::to_string(port(server)) + ".lock");
}

void Cluster::freeze(int server) {
  // Stopped processes keep their sockets open, so clients see a server that is silent, not one
  // that refuses them.
  for (int pid : processes(server)) ::kill(pid, SIGSTOP);
}

void Cluster::thaw(int server) {
  for (int pid : processes(server)) ::kill(pid, SIGCONT);
}

int Cluster::most_received(const std::vector<int>& standbys) const {
  int best = standbys.at(0);
  long long most = -1;
  for (int standby : standbys) {
    // The receive position is null until streaming has begun, hence the fallback to the replayed
    // one. The difference from 0/0 turns it into a plain number: 0/3000060 becomes 50331744.
    std::vector<std::string> lsn = run_sql(
        conninfo(standby),
        "SELECT pg_wal_lsn_diff(coalesce(pg_last_wal_receive_lsn(), pg_last_wal_replay_lsn()), "
        "'0/0')::bigint");
    // On a tie the standby listed first stays, and if none answers the result is the first of the
    // list.
    if (!lsn.empty() && std::stoll(lsn[0]) > most) {
      most = std::stoll(lsn[0]);
      best = standby;
    }
  }
  return best;
}

bool Cluster::follow(int standby, int primary) {
  std::string error;
  run_sql(
      conninfo(standby),
      "ALTER SYSTEM SET primary_conninfo = 'host=127.0.0.1 port=" + std::to_string(port(primary)) +
          " user=postgres application_name=s" + std::to_string(standby) + "'",
      &error);
  if (!error.empty()) return false;
  // ALTER SYSTEM only writes the setting to a file; the reload makes the running server read it.
  // True therefore means the setting was stored, not that the standby already streams from
  // `primary`.
  run_sql(conninfo(standby), "SELECT pg_reload_conf()");
  return true;
}

}  // namespace testing_support
