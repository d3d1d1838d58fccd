// HOST:PORT, as the system writes an address in options, settings, server lists and log lines:
// an IPv6 host in brackets, the port a decimal number up to 65535.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sondrel {

struct HostPort {
  std::string host;  // without brackets; may be empty (":7081")
  uint16_t port = 0;
  bool hasPort = false;
};

enum class PortPart { Required, Optional };

// `text` as HOST:PORT (or HOST alone when the port is optional); nothing when a host with a colon
// is not in brackets, or the port is not a number up to 65535. The caller judges an empty host
// and port 0.
std::optional<HostPort> ParseHostPort(std::string_view text, PortPart port = PortPart::Required);

// The host, in brackets when it holds a colon.
std::string BracketedHost(std::string_view host);
std::string FormatHostPort(std::string_view host, uint16_t port);

}  // namespace sondrel
