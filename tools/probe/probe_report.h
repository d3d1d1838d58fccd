// What sondrel-probe reports about each configured server, as a table or as one JSON object: how
// its own check connected (in words, with the reason), how many sessions the pool keeps to it,
// and what the server said about itself.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "comm/connect_outcome.h"
#include "config/comm_server_entry.h"

namespace sondrel {
class SockCommSession;
}

namespace sondrel::probe {

struct ServerReport {
  std::string host;
  std::string port;
  int32_t priority = 0;
  bool tls = false;
  ConnectOutcome outcome = ConnectOutcome::NotTried;
  // Why the check failed, in the system's or the server's words; empty when connected.
  std::string reason;
  // The pool's sessions to this server when the report was taken.
  int sessions = 0;
  // Known when the server is connected: its load state, as its best session reports it.
  std::optional<int32_t> load;
  // The server's certificate passed the checks the TLS settings ask for (never for plain TCP).
  bool verified = false;
  // Known once the server has sent its running data.
  std::optional<std::string> serverId;
  std::optional<std::string> version;
  // Known once a hello or ping echo has been measured.
  std::optional<int64_t> latencyUs;
  int32_t slowPings = 0;
  // Requests would go to a session of this server.
  bool best = false;
};

// The report of `entry`: its check's outcome, and what the connected `session` (the pool's best
// session to it, else the check's own; null when none) says of the server.
ServerReport DescribeServer(const CommServerEntry& entry, const ConnectReport& connect,
                            const SockCommSession* session, int sessions, bool best);

// "Server_Normal" ... "Server_Retired".
std::string StateName(int32_t state);
// A server can take requests: connected, and its load state is below Server_Down.
bool Usable(const ServerReport& server);

void WriteText(const std::vector<ServerReport>& servers, std::ostream& out);
// {"servers":[{"host":...,"port":...,"priority":...,"tls":...,"state":...,"reason":...,
// "sessions":...,"load":...,"verified":...,"server_id":...,"version":...,"latency_us":...,
// "slow_pings":...,"best":...}]}, with null for what is not known.
void WriteJson(const std::vector<ServerReport>& servers, std::ostream& out);

}  // namespace sondrel::probe
