/*
 * Turns what a check and the pool know of a server into a ServerReport, then writes the reports as
 * a fixed-width table or as one JSON object. DescribeServer copies the entry and the connect
 * outcome. When a session is given, it also reads the load, TLS verification, identity, version,
 * latency and slow pings from it. Usable decides from the outcome and the load alone, and both
 * writers take their words from StateName and OutcomeWords.
 */
#include "tools/probe/probe_report.h"

#include <charconv>
#include <iomanip>
#include <iterator>
#include <nlohmann/json.hpp>

#include "comm/server_state.h"
#include "comm/sock_comm_session.h"
#include "protocol/host_port.h"
#include "protocol/server_identity.h"

namespace sondrel::probe {
namespace {

// StateName indexes this by state number, so the order must follow the Server_* values counted
// from 0.
constexpr const char* kStateNames[] = {"Server_Normal", "Server_Underloaded", "Server_Overloaded",
                                       "Server_Down",   "Server_Unknown",     "Server_Retired"};

// A port text that is a number is written as one.
nlohmann::ordered_json JsonPort(const std::string& port) {
  unsigned value = 0;
  const char* end = port.data() + port.size();
  const auto [stop, error] = std::from_chars(port.data(), end, value);
  // For example, "8080" is written as the number 8080, while "", "http" or "70000" stay strings.
  // from_chars for unsigned also refuses a leading '-'.
  if (port.empty() || error != std::errc() || stop != end || value > 65535) {
    return port;
  }
  return value;
}

template <typename T>
nlohmann::ordered_json JsonOptional(const std::optional<T>& value) {
  // An empty optional becomes JSON null rather than being left out.
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

std::string AddressText(const ServerReport& server) {
  return BracketedHost(server.host) + ":" + server.port;
}

}  // namespace

ServerReport DescribeServer(const CommServerEntry& entry, const ConnectReport& connect,
                            const SockCommSession* session, int sessions, bool best) {
  ServerReport report;
  report.host = entry.address;
  report.port = entry.port;
  report.priority = entry.priority;
  report.tls = entry.useSSL != 0;
  report.outcome = connect.outcome;
  report.reason = connect.detail;
  report.sessions = sessions;
  report.best = best;
  // Without a session, load, server id, version and latency stay unknown, verified stays false and
  // slowPings stays 0.
  if (session == nullptr) {
    return report;
  }
  report.load = session->serverState().state;
  report.verified = session->tlsVerified();
  // The identity and version are known only after running data has come, and the version is
  // written as "major.minor", for example 3 and 12 give "3.12".
  if (session->runningDataObtained()) {
    report.serverId = FormatServerIdentity(session->serverRunningId());
    report.version = std::to_string(session->serverVersionMajor()) + "." +
                     std::to_string(session->serverVersionMinor());
  }
  // A negative latency means nothing was measured, so latencyUs stays empty.
  if (session->lastLatencyUs() >= 0) {
    report.latencyUs = session->lastLatencyUs();
  }
  report.slowPings = session->slowPingCount();
  return report;
}

std::string StateName(int32_t state) {
  // An out-of-range value such as 7 gives "state 7" instead of reading past the table.
  if (state < 0 || state >= static_cast<int32_t>(std::size(kStateNames))) {
    return "state " + std::to_string(state);
  }
  return kStateNames[state];
}

bool Usable(const ServerReport& server) {
  // Without a session the load is unknown, so a connected server with no session is not usable.
  // This relies on Server_Overloaded ordering below Server_Down.
  return server.outcome == ConnectOutcome::Connected && server.load &&
         *server.load <= Server_Overloaded;
}

void WriteText(const std::vector<ServerReport>& servers, std::ostream& out) {
  // The header's widths match the row widths below, and std::left stays in force for the rows. The
  // reason column comes last and is not padded.
  out << std::left << std::setw(6) << "best" << std::setw(28) << "server" << std::setw(6) << "prio"
      << std::setw(5) << "tls" << std::setw(22) << "state" << std::setw(10) << "sessions"
      << std::setw(20) << "load" << std::setw(10) << "verified" << std::setw(38) << "server id"
      << std::setw(9) << "version" << std::setw(12) << "latency_us"
      << "reason\n";
  for (const ServerReport& s : servers) {
    // std::setw applies only to the next item, so each column sets it again, and unknown values
    // print "-". slowPings appears only in the JSON form.
    out << std::setw(6) << (s.best ? "*" : "") << std::setw(28) << AddressText(s) << std::setw(6)
        << s.priority << std::setw(5) << (s.tls ? "yes" : "no") << std::setw(22)
        << OutcomeWords(s.outcome) << std::setw(10) << s.sessions << std::setw(20)
        << (s.load ? StateName(*s.load) : "-") << std::setw(10) << (s.verified ? "yes" : "no")
        << std::setw(38) << s.serverId.value_or("-") << std::setw(9) << s.version.value_or("-")
        << std::setw(12) << (s.latencyUs ? std::to_string(*s.latencyUs) : "-")
        << (s.reason.empty() ? "-" : s.reason) << "\n";
  }
}

void WriteJson(const std::vector<ServerReport>& servers, std::ostream& out) {
  // No servers give {"servers":[]}. ordered_json keeps the keys in the order written below.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const ServerReport& s : servers) {
    // An empty reason is written as null, to match the other unknown fields.
    list.push_back({{"host", s.host},
                    {"port", JsonPort(s.port)},
                    {"priority", s.priority},
                    {"tls", s.tls},
                    {"state", OutcomeWords(s.outcome)},
                    {"reason", s.reason.empty() ? nlohmann::ordered_json(nullptr)
                                                : nlohmann::ordered_json(s.reason)},
                    {"sessions", s.sessions},
                    {"load", s.load ? nlohmann::ordered_json(StateName(*s.load))
                                    : nlohmann::ordered_json(nullptr)},
                    {"verified", s.verified},
                    {"server_id", JsonOptional(s.serverId)},
                    {"version", JsonOptional(s.version)},
                    {"latency_us", JsonOptional(s.latencyUs)},
                    {"slow_pings", s.slowPings},
                    {"best", s.best}});
  }
  // Invalid UTF-8 from a server is replaced rather than refused.
  out << nlohmann::ordered_json{{"servers", list}}.dump(-1, ' ', false,
                                                        nlohmann::json::error_handler_t::replace)
      << "\n";
}

}  // namespace sondrel::probe
