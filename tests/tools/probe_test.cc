// The probe run as a function against fake scan servers: the report, the best server and the exit
// code.
#include "tools/probe/probe.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/fake_server/fake_server.h"
#include "support/fake_server/server_frames.h"
#include "support/fake_server/session_script.h"
#include "support/temp_dir.h"

namespace sondrel::probe {
namespace {

using test::FakeConnection;
using test::FakeServer;
using test::FakeServerOptions;

// Two different ids, so the server_id of each report object shows which fake server answered.
constexpr std::array<uint8_t, 16> kFirstId = {0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x33, 0x33,
                                              0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55};
constexpr std::array<uint8_t, 16> kSecondId = {0xaa, 0xaa, 0xaa, 0xaa, 0xbb, 0xbb, 0xcc, 0xcc,
                                               0xdd, 0xdd, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee};

// A fake server whose session script sends running-server data carrying id and version 3.minor;
// the expectations below read minor 7 as version "3.7". With tls set the fake listens with TLS,
// and its pin is available from certificatePin().
std::unique_ptr<FakeServer> ServerWithId(const std::array<uint8_t, 16>& id,
                                         const std::string& address, uint16_t minor = 1,
                                         bool tls = false) {
  test::SessionScript script;
  script.runningData = test::RunningServerData(24, id, 3, minor);
  FakeServerOptions options;
  options.address = address;
  options.tls = tls;
  // The script is captured by value, so the handler keeps its own copy after this function
  // returns.
  return std::make_unique<FakeServer>(
      [script](FakeConnection& connection) { test::ServeSession(connection, script); }, options);
}

struct ProbeRun {
  int exitCode;
  std::string out;
  std::string err;
};

// Runs the probe in this process, capturing both streams.
ProbeRun Probe(const std::vector<std::string>& arguments) {
  std::ostringstream out;
  std::ostringstream err;
  const int exitCode = RunProbe(arguments, out, err);
  return {exitCode, out.str(), err.str()};
}

// The server objects of a JSON report, without their braces.
std::vector<std::string> ServerObjects(const std::string& report) {
  const std::string prefix = "{\"servers\":[{";
  const std::string suffix = "}]}\n";
  if (report.rfind(prefix, 0) != 0 || report.size() < prefix.size() + suffix.size() ||
      report.compare(report.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return {};
  }
  const std::string body =
      report.substr(prefix.size(), report.size() - prefix.size() - suffix.size());
  std::vector<std::string> objects;
  size_t start = 0;
  // After the first split each search starts past the previous separator.
  for (size_t end = body.find("},{"); end != std::string::npos; end = body.find("},{", start)) {
    objects.push_back(body.substr(start, end - start));
    start = end + 3;
  }
  // The text after the last separator is the last object, and the only one when there is no
  // separator.
  objects.push_back(body.substr(start));
  return objects;
}

// The value text of `key` in a server object (no value holds a comma).
std::string FieldOf(const std::string& object, const std::string& key) {
  const std::string marker = "\"" + key + "\":";
  const size_t start = object.find(marker);
  if (start == std::string::npos) {
    return "<missing>";
  }
  const size_t valueStart = start + marker.size();
  return object.substr(valueStart, object.find(',', valueStart) - valueStart);
}

// Builds the host:port@priority form that --server takes.
std::string ServerArgument(const FakeServer& server, int priority) {
  return server.endpoint().address().to_string() + ":" + std::to_string(server.port()) + "@" +
         std::to_string(priority);
}

TEST(ProbeTest, ReportsEveryServerAndTheBestAsJson) {
  auto first = ServerWithId(kFirstId, "127.0.0.1");
  auto second = ServerWithId(kSecondId, "127.0.0.2", 7);
  const ProbeRun run = Probe({"--server", ServerArgument(*first, 2), "--server",
                              ServerArgument(*second, 1), "--seconds", "1", "--json"});
  EXPECT_EQ(run.exitCode, kUsable);
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> servers = ServerObjects(run.out);
  ASSERT_EQ(servers.size(), 2u) << run.out;
  // In the order they are configured; the preferred one is the best.
  const std::vector<std::pair<std::string, std::string>> expected[] = {
      {{"host", "\"127.0.0.1\""},
       {"port", std::to_string(first->port())},
       {"priority", "2"},
       {"tls", "false"},
       {"state", "\"connected\""},
       {"reason", "null"},
       {"load", "\"Server_Normal\""},
       {"verified", "false"},
       {"server_id", "\"11111111-2222-3333-4444-555555555555\""},
       {"version", "\"3.1\""},
       {"slow_pings", "0"},
       {"best", "false"}},
      {{"host", "\"127.0.0.2\""},
       {"port", std::to_string(second->port())},
       {"priority", "1"},
       {"tls", "false"},
       {"state", "\"connected\""},
       {"reason", "null"},
       {"load", "\"Server_Normal\""},
       {"verified", "false"},
       {"server_id", "\"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee\""},
       {"version", "\"3.7\""},
       {"slow_pings", "0"},
       {"best", "true"}},
  };
  // Fields are compared one at a time because latency and session counts differ from run to run.
  for (size_t i = 0; i < servers.size(); ++i) {
    SCOPED_TRACE(servers[i]);
    for (const auto& [key, value] : expected[i]) {
      EXPECT_EQ(FieldOf(servers[i], key), value) << key;
    }
    // These two vary, so each need only be a non-empty string of digits.
    for (const std::string key : {"latency_us", "sessions"}) {
      const std::string number = FieldOf(servers[i], key);
      EXPECT_FALSE(number.empty()) << key;
      EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << key;
    }
  }
  // The best server is expected to report sessions opened to it.
  EXPECT_NE(FieldOf(servers[1], "sessions"), "0");
}

// A server the pool does not need (a standby) is checked all the same, and each server that is
// not usable says why in the library's own words.
TEST(ProbeTest, NamesWhyEachServerIsNotUsable) {
  auto up = ServerWithId(kFirstId, "127.0.0.1");
  uint16_t closedPort = 0;
  {
    // The fake server is destroyed at once, so its port is left with nothing listening and a
    // connection to it is refused.
    const FakeServer closed([](FakeConnection&) {});
    closedPort = closed.port();
  }
  // A TLS server whose real pin differs from the 64 "a" pin in the settings, so the expected state
  // is "TLS pin failed".
  auto pinned = ServerWithId(kSecondId, "127.0.0.3", 1, /*tls=*/true);
  FakeServerOptions closingOptions;
  closingOptions.address = "127.0.0.4";
  // The handler returns without a word, so the probe gets no hello answer.
  const FakeServer closing([](FakeConnection&) {}, closingOptions);
  FakeServerOptions refusingOptions;
  refusingOptions.address = "127.0.0.5";
  const FakeServer refusing(
      [](FakeConnection& connection) {
        test::SessionScript script;
        // Bit 0 of the hello answer's flags: the server refuses the client's major version.
        script.hello = [](const test::WireFrame&) {
          return std::optional<test::WireFrame>(test::HelloAnswer(0x1));
        };
        test::ServeSession(connection, script);
      },
      refusingOptions);
  // A server's own pin comes from a settings file; the others are added with --server.
  test::TempDir directory;
  const auto path = directory.path() / "qxcore.xml";
  // portSSL gives the port of the file's TLS servers. This server is expected first in the report,
  // ahead of the --server entries.
  std::ofstream(path) << "<settings><portSSL>" << pinned->port() << "</portSSL><servers><server>"
                      << "<address>127.0.0.3</address><useSSL>1</useSSL><tlspin>"
                      << std::string(64, 'a') << "</tlspin><priority>3</priority>"
                      << "</server></servers></settings>";
  const auto endpoint = [](const std::string& host, uint16_t port, int priority) {
    return host + ":" + std::to_string(port) + "@" + std::to_string(priority);
  };
  const ProbeRun run =
      Probe({"--settings", path.string(), "--server", ServerArgument(*up, 1), "--server",
             endpoint("127.0.0.2", closedPort, 2), "--server", ServerArgument(closing, 4),
             "--server", ServerArgument(refusing, 5), "--seconds", "1", "--json"});
  // One usable server out of five gives kSomeNotUsable.
  EXPECT_EQ(run.exitCode, kSomeNotUsable) << run.out << run.err;
  const std::vector<std::string> servers = ServerObjects(run.out);
  ASSERT_EQ(servers.size(), 5u) << run.out;
  // Expected in report order: the settings file's server, then the --server entries as given, so
  // index 1 is the one connected server.
  const struct {
    std::string state;
    std::string reasonPart;
  } expected[] = {
      {"TLS pin failed", "not pinned"}, {"connected", "null"},           {"refused", "refused"},
      {"no hello answer", "hello"},     {"version mismatch", "version"},
  };
  for (size_t i = 0; i < servers.size(); ++i) {
    SCOPED_TRACE(servers[i]);
    EXPECT_EQ(FieldOf(servers[i], "state"), "\"" + expected[i].state + "\"");
    const size_t reason = servers[i].find("\"reason\":");
    ASSERT_NE(reason, std::string::npos);
    // The reason is searched from its key onward, not with FieldOf, because the library's wording
    // may contain commas.
    EXPECT_NE(servers[i].find(expected[i].reasonPart, reason), std::string::npos);
    // Only the connected server, index 1, may be best.
    EXPECT_EQ(FieldOf(servers[i], "best"), i == 1 ? "true" : "false");
    // A server that is not usable reports no sessions and a null load.
    if (i != 1) {
      EXPECT_EQ(FieldOf(servers[i], "sessions"), "0");
      EXPECT_EQ(FieldOf(servers[i], "load"), "null");
    }
  }
}

TEST(ProbeTest, ReadsTheServersOfASettingsFileAndPrintsATable) {
  auto first = ServerWithId(kFirstId, "127.0.0.1");
  auto second = ServerWithId(kSecondId, "127.0.0.2");
  test::TempDir directory;
  const auto path = directory.path() / "qxcore.xml";
  // Every server of a settings file uses the file's port.
  std::ofstream(path) << "<settings><port>" << first->port()
                      << "</port><servers><server><address>127.0.0.1</address>"
                      << "<priority>3</priority></server></servers></settings>";
  const ProbeRun run = Probe(
      {"--settings", path.string(), "--server", ServerArgument(*second, 4), "--seconds", "1"});
  EXPECT_EQ(run.exitCode, kUsable);
  std::istringstream lines(run.out);
  std::string header;
  std::string best;
  std::string other;
  // One header line, then one row per server in order: the settings file's server first, then the
  // --server one.
  std::getline(lines, header);
  std::getline(lines, best);
  std::getline(lines, other);
  EXPECT_EQ(header.rfind("best  server", 0), 0u) << run.out;
  // The best column holds "*" and the other row has a blank there, so both rows start aligned
  // under "best  ".
  EXPECT_EQ(best.rfind("*     127.0.0.1:" + std::to_string(first->port()), 0), 0u) << run.out;
  for (const std::string part :
       {" 3 ", " connected ", "Server_Normal", "11111111-2222-3333-4444-555555555555"}) {
    EXPECT_NE(best.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(other.rfind("      127.0.0.2:" + std::to_string(second->port()), 0), 0u) << run.out;
  EXPECT_NE(other.find(" connected "), std::string::npos) << run.out;
}

TEST(ProbeTest, ShowsWhetherATlsServerWasVerified) {
  auto server = ServerWithId(kFirstId, "127.0.0.1", 1, /*tls=*/true);
  // The fake server's real pin, so pinning succeeds wherever it is placed.
  const std::string pin = "<tlspin>" + server->certificatePin() + "</tlspin>";
  // The pin of the settings, the server's own pin (with no other TLS setting), or nothing.
  const struct {
    std::string name;
    std::string settingsPin;
    std::string serverPin;
  } cases[] = {{"pinned in the settings", pin, ""},
               {"pinned on the server", "", pin},
               {"nothing configured", "", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir directory;
    const auto path = directory.path() / "qxcore.xml";
    // settingsPin goes at the top level of the settings and serverPin inside the server element.
    // With neither, the connection still succeeds but is not verified.
    std::ofstream(path) << "<settings><portSSL>" << server->port() << "</portSSL>" << c.settingsPin
                        << "<servers><server><address>127.0.0.1</address>"
                        << "<useSSL>1</useSSL>" << c.serverPin << "</server></servers></settings>";
    const ProbeRun run = Probe({"--settings", path.string(), "--seconds", "1", "--json"});
    EXPECT_EQ(run.exitCode, kUsable) << run.out << run.err;
    const std::vector<std::string> servers = ServerObjects(run.out);
    ASSERT_EQ(servers.size(), 1u) << run.out;
    EXPECT_EQ(FieldOf(servers[0], "tls"), "true") << servers[0];
    EXPECT_EQ(FieldOf(servers[0], "state"), "\"connected\"") << servers[0];
    EXPECT_EQ(FieldOf(servers[0], "verified"), c.name == "nothing configured" ? "false" : "true")
        << servers[0];
  }
}

TEST(ProbeTest, NoReachableServerExitsWithOne) {
  uint16_t port = 0;
  {
    const FakeServer closed([](FakeConnection&) {});
    port = closed.port();
  }
  // --seconds 0, with only a refused server, in JSON and then as a table.
  const ProbeRun json =
      Probe({"--server", "127.0.0.1:" + std::to_string(port), "--seconds", "0", "--json"});
  EXPECT_EQ(json.exitCode, kNoneUsable);
  const std::vector<std::string> servers = ServerObjects(json.out);
  ASSERT_EQ(servers.size(), 1u) << json.out;
  EXPECT_EQ(FieldOf(servers[0], "state"), "\"refused\"");
  const ProbeRun text = Probe({"--server", "127.0.0.1:" + std::to_string(port), "--seconds", "0"});
  EXPECT_EQ(text.exitCode, kNoneUsable);
  EXPECT_NE(text.out.find(" refused "), std::string::npos) << text.out;
}

TEST(ProbeTest, UsageErrorsExitWithTwoAndPrintTheUsage) {
  // An unknown option, no arguments at all, and a settings file that cannot be read must each give
  // kUsageError, nothing on standard output and an error prefixed "sondrel-probe: ".
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--bogus"}, std::vector<std::string>{},
        std::vector<std::string>{"--settings", "/nonexistent/qxcore.xml"}}) {
    const ProbeRun run = Probe(arguments);
    EXPECT_EQ(run.exitCode, kUsageError);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("sondrel-probe: ", 0), 0u) << run.err;
  }
  // The usage text accompanies an unknown option.
  EXPECT_NE(Probe({"--bogus"}).err.find("usage: sondrel-probe"), std::string::npos);
  const ProbeRun help = Probe({"--help"});
  // --help and --version write to standard output and exit 0.
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.rfind("usage: sondrel-probe", 0), 0u);
  const ProbeRun version = Probe({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("sondrel-probe ", 0), 0u) << version.out;
}

}  // namespace
}  // namespace sondrel::probe
