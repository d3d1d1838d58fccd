/*
 * Checks parsing of host:port text into host, port and whether a port was given, and formatting
 * back. Hosts with colons go in brackets on both sides.
 */
#include "protocol/host_port.h"

#include <gtest/gtest.h>

#include <string>

namespace sondrel {
namespace {

// The table covers these rules. IPv6 only in brackets; a port of 0 to 65535 in plain digits; an
// empty host allowed before a port. An optional port may be absent but not empty after its colon,
// and nothing may follow the port.
TEST(HostPortTest, ParsesTheFormsAddressesAreWrittenIn) {
  const struct {
    std::string text;
    PortPart port;
    bool parsed;
    std::string host;
    uint16_t portNumber;
    bool hasPort;
  } cases[] = {
      {"scan1.example:7081", PortPart::Required, true, "scan1.example", 7081, true},
      {"127.0.0.1:0", PortPart::Required, true, "127.0.0.1", 0, true},
      {"[::1]:65535", PortPart::Required, true, "::1", 65535, true},
      {":7081", PortPart::Required, true, "", 7081, true},
      {"[::]:7081", PortPart::Required, true, "::", 7081, true},
      {"redis.example", PortPart::Optional, true, "redis.example", 0, false},
      {"[fe80::1]", PortPart::Optional, true, "fe80::1", 0, false},
      {"redis.example", PortPart::Required, false, "", 0, false},
      {"host:65536", PortPart::Required, false, "", 0, false},
      {"host:", PortPart::Optional, false, "", 0, false},
      {"host:-1", PortPart::Required, false, "", 0, false},
      {"host:70 81", PortPart::Required, false, "", 0, false},
      {"::1:7081", PortPart::Required, false, "", 0, false},  // IPv6 only in brackets
      {"[::1:7081", PortPart::Required, false, "", 0, false},
      {"[::1]7081", PortPart::Required, false, "", 0, false},
      {"host:7081:tls", PortPart::Required, false, "", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<HostPort> parsed = ParseHostPort(c.text, c.port);
    ASSERT_EQ(parsed.has_value(), c.parsed);
    // Fields are compared only for parsed rows; a refusal carries no values to check.
    if (parsed) {
      EXPECT_EQ(parsed->host, c.host);
      EXPECT_EQ(parsed->port, c.portNumber);
      EXPECT_EQ(parsed->hasPort, c.hasPort);
    }
  }
}

// A host with colons gets brackets; names and IPv4 addresses stay as they are.
TEST(HostPortTest, FormatsAnIpv6HostInBrackets) {
  EXPECT_EQ(FormatHostPort("scan1.example", 7081), "scan1.example:7081");
  EXPECT_EQ(FormatHostPort("::1", 7081), "[::1]:7081");
  EXPECT_EQ(BracketedHost("10.0.0.1"), "10.0.0.1");
}

}  // namespace
}  // namespace sondrel
