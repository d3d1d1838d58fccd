// One check per configured server, beside the pool: a session made as the pool makes its own
// connects once to the server, so that the servers the pool does not use (standbys, servers past
// its limits) are checked too, and a failure carries the session's own reason.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "comm/connect_outcome.h"
#include "config/comm_server_entry.h"

namespace sondrel {
class SockCommClient;
class SockCommSession;
}  // namespace sondrel

namespace sondrel::probe {

struct ServerCheck {
  CommServerEntry entry;
  ConnectReport connect;
  // The session that connected (its load, identity, version and latency); null otherwise.
  std::shared_ptr<const SockCommSession> session;
};

class ServerChecks {
 public:
  // Starts one check for each of `servers` on a thread of its own, with sessions `client` makes
  // from the options in effect.
  ServerChecks(SockCommClient& client, const std::vector<CommServerEntry>& servers);
  // Gives up the checks still running and stops every session.
  ~ServerChecks();
  ServerChecks(const ServerChecks&) = delete;
  ServerChecks& operator=(const ServerChecks&) = delete;

  // Waits until every check is over or `deadline` has passed; a check still running then is
  // given up and reported as a time-out. The checks in the order of the servers.
  std::vector<ServerCheck> Finish(std::chrono::steady_clock::time_point deadline);

 private:
  struct Running {
    CommServerEntry entry;
    std::shared_ptr<SockCommSession> session;
    std::thread thread;
    bool done = false;
  };

  void StopAll();

  std::vector<Running> running_;
  std::mutex mutex_;
  std::condition_variable checkEnded_;
};

}  // namespace sondrel::probe
