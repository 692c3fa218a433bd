#pragma once

// A primary and its streaming standbys of a test's own, on TCP ports of 127.0.0.1 that were free,
// each with a socket of its own: made with initdb and pg_basebackup, and removed whole at the
// end. The standbys are named s1, s2, ...; with `synchronous`, the primary waits at each commit
// for any one of them (synchronous_standby_names = 'ANY 1 (s1, s2, ...)').

#include <string>
#include <vector>

namespace testing_support {

class Cluster {
 public:
  Cluster(int standbys, bool synchronous, const std::string& listen = "127.0.0.1");
  ~Cluster();
  Cluster(const Cluster&) = delete;
  Cluster& operator=(const Cluster&) = delete;

  // True when every server runs and each standby streams from the primary.
  bool started() const { return started_; }
  // Server 0 is the primary the cluster was made with, 1 and on its standbys.
  int port(int server) const { return ports_.at(static_cast<std::size_t>(server)); }
  std::string data(int server) const;
  // A connection string for one server as its superuser, by its socket.
  std::string conninfo(int server) const;
  // A connection string that names every server of `order` by TCP, for a counter.
  std::string hosts(const std::vector<int>& order, const std::string& host = "127.0.0.1") const;

  // Every process of the server ended at once (kill -9), as a crash of its machine.
  void kill(int server);
  // Every process of the server stopped (SIGSTOP), or continued.
  void freeze(int server);
  void thaw(int server);
  // pg_ctl of the server with `arguments` ("promote -w", "start -w", "stop -m fast -w").
  bool ctl(int server, const std::string& arguments);
  // The standby of `standbys` that has received the most of the primary's log.
  int most_received(const std::vector<int>& standbys) const;
  // The standby made to stream from `primary` (after a promotion), following its timeline.
  bool follow(int standby, int primary);
  // The server's process ids.
  std::vector<int> processes(int server) const;

 private:
  std::string folder_;
  std::vector<int> ports_;
  bool started_ = false;
};

}  // namespace testing_support
