// The private scan server sondrel-scan starts when it is told of no server and finds no settings:
// a sondrel-server beside the program or on the PATH, listening on an ephemeral loopback port,
// with its default signatures. It stops when this object goes, when the tool is interrupted, and
// when the tool dies.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "platform/child_process.h"

namespace sondrel::scan_tool {

class LocalServer {
 public:
  // Starts the server, its log in `logFile`, and waits until it listens; says why on `err` when
  // it cannot.
  static std::unique_ptr<LocalServer> Start(const std::string& logFile, std::ostream& err);
  ~LocalServer();

  uint16_t port() const { return port_; }
  const std::string& program() const { return program_; }
  // How many signatures the server loaded, as its log says; nothing when it does not.
  std::optional<unsigned long> signatures() const;

 private:
  LocalServer(platform::ChildProcess process, uint16_t port, std::string program,
              std::string logFile)
      : process_(std::move(process)),
        port_(port),
        program_(std::move(program)),
        logFile_(std::move(logFile)) {}

  platform::ChildProcess process_;
  uint16_t port_;
  std::string program_;
  std::string logFile_;
};

// The sondrel-server program to start: beside this program, else on the PATH; empty when none.
std::string FindServerProgram();

}  // namespace sondrel::scan_tool
