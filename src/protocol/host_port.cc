/*
 * Parses and writes HOST:PORT. A leading '[' takes the host up to ']', otherwise the host runs up
 * to the first colon, and what follows must be ':' and decimal digits only.
 */
#include "protocol/host_port.h"

#include <charconv>

namespace sondrel {

std::optional<HostPort> ParseHostPort(std::string_view text, PortPart port) {
  HostPort parsed;
  std::string_view rest;
  if (text.starts_with('[')) {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) {
      return std::nullopt;
    }
    parsed.host = std::string(text.substr(1, close - 1));
    rest = text.substr(close + 1);
  } else {
    const size_t colon = text.find(':');
    parsed.host = std::string(text.substr(0, colon));
    // With "a:b:c" the host is "a" and rest is ":b:c", whose digits "b:c" fail below, so an
    // unbracketed IPv6 host is refused.
    rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
  }
  if (rest.empty()) {
    if (port == PortPart::Required) {
      return std::nullopt;
    }
    return parsed;
  }
  const std::string_view digits = rest.substr(1);
  unsigned value = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, value);
  // from_chars accepts no sign and reports overflow as an error, so "host:", "host:+80" and
  // "host:70000" all give nothing.
  if (rest.front() != ':' || digits.empty() || error != std::errc() || stop != end ||
      value > 65535) {
    return std::nullopt;
  }
  parsed.port = static_cast<uint16_t>(value);
  parsed.hasPort = true;
  return parsed;
}

std::string BracketedHost(std::string_view host) {
  return host.find(':') != std::string_view::npos ? "[" + std::string(host) + "]"
                                                  : std::string(host);
}

std::string FormatHostPort(std::string_view host, uint16_t port) {
  return BracketedHost(host) + ":" + std::to_string(port);
}

}  // namespace sondrel
