// The scan server that runs as a service on this machine, which sondrel-scan uses when it is
// told of no server, as clamdscan uses the running clamd: its address comes from the installed
// server configuration (the first plain "listen" address; 127.0.0.1:7081 when there is none),
// and a short hello tells whether a scan server answers there.
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

#include "tools/common/server_spec.h"

namespace sondrel::scan_tool {

// The address the server configuration at `configPath` listens on; 127.0.0.1:7081 when the file
// names none. A file that cannot be read is reported on `verbose`, when given, and ignored.
tools::ServerSpec ServiceAddress(const std::string& configPath, std::ostream* verbose);

enum class ServiceAnswer {
  kScanServer,
  // Nothing accepts connections there.
  kNothing,
  // Something accepts connections there but does not answer a hello as a scan server does.
  kSomethingElse,
};

// Connects to `server` and sends a hello; waits at most `timeout` in all.
ServiceAnswer AskService(const tools::ServerSpec& server, std::chrono::milliseconds timeout);

}  // namespace sondrel::scan_tool
