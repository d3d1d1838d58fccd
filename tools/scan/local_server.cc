/*
 * Starts a private sondrel-server and learns its port. FindServerProgram picks the program, and
 * Start launches it on loopback port 0. Start then reads the child's lines until one announces the
 * port it got, and wraps the child in a LocalServer. While the child runs, its pid is handed to
 * platform::StopChildOnSignals. Before the child is stopped, that call is made again with 0, both
 * on failure in Start and in the destructor. signatures() later reads the count from the server's
 * log file.
 */
#include "tools/scan/local_server.h"

#include <chrono>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/process_info.h"
#include "platform/utf8.h"
#include "protocol/host_port.h"

namespace sondrel::scan_tool {
namespace {

constexpr const char* kServerName = "sondrel-server";
// Loading large signature databases takes a while.
constexpr auto kListenWait = std::chrono::seconds(120);
constexpr auto kStopGrace = std::chrono::seconds(5);

// The port of a "listening ADDRESS:PORT" line.
std::optional<uint16_t> ListeningPort(std::string_view line) {
  constexpr std::string_view kPrefix = "listening ";
  if (!line.starts_with(kPrefix)) {
    return std::nullopt;
  }
  const std::optional<HostPort> address = ParseHostPort(line.substr(kPrefix.size()));
  if (!address || address->port == 0) {
    return std::nullopt;
  }
  return address->port;
}

}  // namespace

std::string FindServerProgram() {
  // The copy beside this executable is preferred over any found on the PATH.
  const std::string beside = platform::ToUtf8(platform::ExecutableDirectory()) + kServerName;
  if (platform::IsExecutableFile(beside)) {
    return beside;
  }
  return platform::FindOnPath(kServerName);
}

std::unique_ptr<LocalServer> LocalServer::Start(const std::string& logFile, std::ostream& err) {
  const std::string program = FindServerProgram();
  if (program.empty()) {
    err << "sondrel-scan: no scan server given and no sondrel-server beside the program or on "
           "the PATH to start (see --server, --settings)\n";
    return nullptr;
  }
  std::string error;
  // Port 0 lets the system choose a free port, so the real port is only known from the line the
  // server prints.
  std::optional<platform::ChildProcess> process = platform::ChildProcess::Start(
      program, {"--listen", "127.0.0.1:0", "--log-level", "info"}, error, logFile);
  if (!process) {
    err << "sondrel-scan: cannot start " << program << ": " << error << "\n";
    return nullptr;
  }
  platform::StopChildOnSignals(process->pid());
  // There is one deadline for the whole wait. Each ReadLine gets only the time left, so many
  // unrelated lines cannot stretch the wait beyond kListenWait.
  const auto deadline = std::chrono::steady_clock::now() + kListenWait;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const std::optional<std::string> line = process->ReadLine(left);
    // No line within the time left, or no more lines at all, ends the wait as a failure.
    if (!line) {
      break;
    }
    if (const std::optional<uint16_t> port = ListeningPort(*line)) {
      return std::unique_ptr<LocalServer>(
          new LocalServer(std::move(*process), *port, program, logFile));
    }
  }
  platform::StopChildOnSignals(0);
  err << "sondrel-scan: " << program << " did not start listening\n";
  return nullptr;
}

std::optional<unsigned long> LocalServer::signatures() const {
  constexpr std::string_view kLoaded = "signatures loaded: ";
  std::ifstream log(logFile_);
  std::string line;
  while (std::getline(log, line)) {
    const size_t at = line.find(kLoaded);
    if (at != std::string::npos) {
      try {
        // The first line with the marker decides: "signatures loaded: 1234" gives 1234. A value
        // stoul cannot read gives nothing instead of looking further, and a log that cannot be
        // opened gives nothing too.
        return std::stoul(line.substr(at + kLoaded.size()));
      } catch (const std::exception&) {
        return std::nullopt;
      }
    }
  }
  return std::nullopt;
}

LocalServer::~LocalServer() {
  // The child is taken out of the signal handling first, then given kStopGrace to end.
  platform::StopChildOnSignals(0);
  process_.Stop(kStopGrace);
}

}  // namespace sondrel::scan_tool
