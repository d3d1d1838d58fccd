/*
 * Parses a server given as HOST:PORT[:tls][@PRIORITY] into a ServerSpec by peeling suffixes from
 * the right: first the priority after the last '@', then a trailing ":tls", and finally the host
 * and port through ParseHostPort.
 */
#include "tools/common/server_spec.h"

#include <charconv>
#include <limits>

#include "protocol/host_port.h"

namespace sondrel::tools {
namespace {

// A whole decimal number between `low` and `high`.
std::optional<int> ParseNumber(std::string_view text, int low, int high) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // The `stop != end` test rejects trailing text such as "5x". std::from_chars for int accepts a
  // leading '-' but not '+', so "-3" parses and "+3" does not.
  if (text.empty() || error != std::errc() || stop != end || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<ServerSpec> ParseServerSpec(std::string_view text) {
  ServerSpec server;
  // Only the last '@' counts. Any earlier '@' stays in the address part and is left to
  // ParseHostPort.
  if (const size_t at = text.rfind('@'); at != std::string_view::npos) {
    const auto priority = ParseNumber(text.substr(at + 1), std::numeric_limits<int>::min(),
                                      std::numeric_limits<int>::max());
    if (!priority) {
      return std::nullopt;
    }
    server.priority = *priority;
    text = text.substr(0, at);
  }
  constexpr std::string_view kTls = ":tls";
  // The suffix goes before the host and port are parsed, so "scan:443:tls" gives port 443 with tls
  // set.
  if (text.ends_with(kTls)) {
    server.tls = true;
    text.remove_suffix(kTls.size());
  }
  const std::optional<HostPort> address = ParseHostPort(text);
  // An empty host or port 0 is refused even when ParseHostPort accepts it.
  if (!address || address->host.empty() || address->port == 0) {
    return std::nullopt;
  }
  server.address = address->host;
  server.port = address->port;
  return server;
}

}  // namespace sondrel::tools
