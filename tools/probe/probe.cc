/*
 * Runs the probe. After the argument modes (usage error, help, version, status) are settled, it
 * builds settings from the settings file plus the --server entries. It then starts one check per
 * server beside a pool-mode client, sleeps for the requested seconds, and reports each server.
 * RunChecks owns the client's whole lifetime: options are set and settings propagated before
 * ServerChecks makes its sessions and before Start. The pool's sessions and its best session are
 * read before Stop. The exit code comes from how many reports are usable.
 */
#include "tools/probe/probe.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "comm/comm_client_options.h"
#include "comm/server_state.h"
#include "comm/session_pool.h"
#include "comm/sock_comm_client.h"
#include "comm/sock_comm_session.h"
#include "config/settings_file.h"
#include "config/settings_propagation.h"
#include "config/settings_store.h"
#include "platform/utf8.h"
#include "protocol/hello_record.h"
#include "sondrel/sondrel.h"
#include "tools/probe/probe_arguments.h"
#include "tools/probe/probe_report.h"
#include "tools/probe/probe_status.h"
#include "tools/probe/server_checks.h"

namespace sondrel::probe {
namespace {

// The settings the pool runs with: those of the settings file, or those a settings file listing
// only the servers would give, with the --server entries added.
bool BuildSettings(const ProbeArguments& arguments, Settings& settings, std::ostream& err) {
  SettingsFileRecord record;
  // The file is read only when --settings was given; otherwise the record starts empty.
  if (arguments.settingsFile &&
      !ReadSettingsFile(platform::ToWide(*arguments.settingsFile), record)) {
    err << "sondrel-probe: cannot read the settings file " << *arguments.settingsFile << "\n";
    return false;
  }
  // The --server entries go after the file's servers, so both sets are probed. Without --settings
  // only they appear.
  record.servers.insert(record.servers.end(), arguments.servers.begin(), arguments.servers.end());
  ApplyFileRecord(record, settings);
  return true;
}

// The checks may take a little longer than a pool run of 0 seconds, so that a server that
// answers at once is not reported as a time-out.
constexpr std::chrono::seconds kShortestCheck{1};

bool SameServer(const CommServerEntry& a, const CommServerEntry& b) {
  // Priority is not compared, so two entries differing only in priority count as one server.
  return a.address == b.address && a.port == b.port && a.useSSL == b.useSSL;
}

// The report of one server: its check, and the pool's sessions to it.
ServerReport Describe(const ServerCheck& check, const SessionPool::Sessions& pool,
                      const SockCommClient::SessionPtr& best) {
  int sessions = 0;
  // This starts as the check's own session, which is null unless the check connected in time, and
  // a pool session may replace it below.
  const SockCommSession* shown = check.session.get();
  bool isBest = false;
  for (const auto& session : pool) {
    if (!SameServer(session->serverEntry(), check.entry)) {
      continue;
    }
    ++sessions;
    // Once the best session is found it is kept, because the branch below is barred while isBest
    // is set.
    if (session == best) {
      isBest = true;
      shown = session.get();
    } else if (!isBest && check.connect.outcome == ConnectOutcome::Connected &&
               session->serverState().state < Server_Down) {
      // Otherwise the last non-down pool session to this server is shown, but only when the check
      // itself connected. A failed check therefore keeps a null session unless the best session
      // belongs to this server.
      shown = session.get();
    }
  }
  return DescribeServer(check.entry, check.connect, shown, sessions, isBest);
}

std::vector<ServerReport> RunChecks(const Settings& settings, int seconds) {
  SettingsStore store;
  store.ApplySettings(settings);
  SockCommClient client;
  const int32_t poolMode = 1;
  client.SetOption(kOptionPoolMode, &poolMode);
  // The payload option is given a pointer into `hello`, which lives until this function returns,
  // after Stop.
  const std::vector<uint8_t> hello = hello::MakeRecord("");
  const auto helloLength = static_cast<int32_t>(hello.size());
  client.SetOption(kOptionHelloLength, &helloLength);
  client.SetOption(kOptionHelloPayload, hello.data());
  PropagateSettings(store, client);
  // Both the sleep and the check deadline count from this one point.
  const auto started = std::chrono::steady_clock::now();
  // The check sessions are made after the options and settings are in place, and the checks run on
  // the servers those settings list.
  ServerChecks checks(client, client.ActiveOptions().servers);
  client.Start();
  // The probe sleeps the full run even when every check ended early, so the pool gets its whole
  // time.
  std::this_thread::sleep_until(started + std::chrono::seconds(seconds));
  // The check deadline is max(seconds, 1) after the start. With --seconds 0 the sleep returns at
  // once and the checks still get 1 second; with 6 both end at 6 s, so Finish either returns at
  // once or gives up the checks still running.
  const std::vector<ServerCheck> results = checks.Finish(
      started + std::max<std::chrono::seconds>(std::chrono::seconds(seconds), kShortestCheck));
  const auto best = client.SelectBestSession(Server_Down);
  // The best session and the pool snapshot are taken while the client still runs.
  const SessionPool::Sessions pool = client.Sessions();
  std::vector<ServerReport> servers;
  for (const ServerCheck& check : results) {
    servers.push_back(Describe(check, pool, best));
  }
  // `checks` was declared after `client`, so it is destroyed first on return and discards its
  // sessions while the client still exists.
  client.Stop();
  return servers;
}

int ExitCode(const std::vector<ServerReport>& servers) {
  // For example, 3 reports with 2 usable give kSomeNotUsable, and no reports at all give
  // kNoneUsable.
  const auto usable = std::count_if(servers.begin(), servers.end(), Usable);
  if (usable == 0) {
    return kNoneUsable;
  }
  return usable == static_cast<std::ptrdiff_t>(servers.size()) ? kUsable : kSomeNotUsable;
}

}  // namespace

// The modes are tried in a fixed order: a usage error first, then help, version and status. No
// settings are read for any of these.
int RunProbe(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  std::string error;
  const auto parsed = ParseProbeArguments(arguments, error);
  if (!parsed) {
    err << "sondrel-probe: " << error << "\n" << ProbeUsage();
    return kUsageError;
  }
  if (parsed->help) {
    out << ProbeHelp();
    return kUsable;
  }
  if (parsed->version) {
    out << "sondrel-probe " << SONDREL_VERSION << "\n";
    return kUsable;
  }
  if (parsed->statusSocket) {
    return RunStatus(*parsed->statusSocket, parsed->json, out, err);
  }
  Settings settings;
  if (!BuildSettings(*parsed, settings, err)) {
    return kUsageError;
  }
  // An empty server list is still checked and reported. JSON prints an empty list, the text form
  // prints a notice, and the exit code becomes kNoneUsable.
  const std::vector<ServerReport> servers = RunChecks(settings, parsed->seconds);
  if (parsed->json) {
    WriteJson(servers, out);
  } else if (servers.empty()) {
    out << "no servers configured\n";
  } else {
    WriteText(servers, out);
  }
  return ExitCode(servers);
}

}  // namespace sondrel::probe
