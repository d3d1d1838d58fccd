// What the metrics listener tells operators and orchestrators: /live while the process runs,
// /ready only while the server takes scans (not while its signatures load, still on its old
// engine after a reload that failed, not once it stops), and metrics that the README lists.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

#include "platform/child_process.h"
#include "support/scan_server/hand_client.h"
#include "support/scan_server/server_process.h"
#include "support/temp_dir.h"

namespace sondrel::test {
namespace {

using namespace std::chrono_literals;

uint16_t FreePort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

// Polls `path` until it answers `status`.
bool WaitForStatus(uint16_t port, const std::string& path, int status) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (HttpGet(port, path).status == status) {
      return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(OperationsTest, ReadyOnlyWhileTheServerTakesScans) {
  TempDir dir;
  const auto databases = dir.path() / "db";
  std::filesystem::create_directories(databases);
  // Enough signatures that loading them takes a while (most of a second here).
  {
    std::ofstream many(databases / "many.hdb");
    char line[96];
    for (unsigned i = 0; i < 300000; ++i) {
      std::snprintf(line, sizeof(line), "%032x:%u:Sondrel.Test.Many%u\n", i * 7919u + 1, 1000 + i,
                    i);
      many << line;
    }
  }
  const uint16_t metrics = FreePort();
  std::string error;
  std::optional<platform::ChildProcess> server = platform::ChildProcess::Start(
      SONDREL_SERVER_PROGRAM,
      {"--listen", "127.0.0.1:0", "--metrics", "127.0.0.1:" + std::to_string(metrics), "--database",
       databases.string(), "--shutdown-timeout", "3", "--log-level", "debug"},
      error, (dir.path() / "server.log").string());
  ASSERT_TRUE(server) << error;

  ASSERT_TRUE(WaitForStatus(metrics, "/live", 200)) << "the endpoint answers while loading";
  EXPECT_EQ(HttpGet(metrics, "/ready").status, 503);
  const std::optional<std::string> listening = server->ReadLine(30s);
  ASSERT_TRUE(listening.has_value());
  ASSERT_TRUE(listening->starts_with("listening 127.0.0.1:")) << *listening;
  EXPECT_TRUE(WaitForStatus(metrics, "/ready", 200));
  EXPECT_NE(HttpGet(metrics, "/metrics").body.find("\nsondrel_signatures "), std::string::npos)
      << "the engine in use is described";

  // A reload that fails keeps the old engine, and the server ready.
  std::ofstream(databases / "broken.ndb") << "not a signature\n";
  ASSERT_TRUE(server->Signal(SIGHUP));
  const auto reloaded = std::chrono::steady_clock::now() + 10s;
  while (HttpGet(metrics, "/metrics").body.find("sondrel_reloads_total{result=\"failed\"} 1") ==
             std::string::npos &&
         std::chrono::steady_clock::now() < reloaded) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(HttpGet(metrics, "/ready").status, 200);

  // A scan that waits for its client holds the stop up: meanwhile the server is not ready.
  HandClient client;
  ASSERT_TRUE(client.Connect(
      static_cast<uint16_t>(std::stoi(listening->substr(listening->rfind(':') + 1)))));
  HandScanRequest fields;
  fields.fileSize = 100000;
  ASSERT_TRUE(client.Send(ScanRequestFrame(fields)));
  ASSERT_TRUE(client.ReadFrameOfType(101)) << "the scan has begun";
  ASSERT_TRUE(server->Signal(SIGTERM));
  EXPECT_TRUE(WaitForStatus(metrics, "/ready", 503));
  EXPECT_EQ(server->Wait(15s), 0);
}

TEST(OperationsTest, EveryMetricTheServerServesIsInTheReadme) {
  TempDir dir;
  ServerProcessOptions options;
  options.metrics = true;
  ServerProcess server(SONDREL_SERVER_PROGRAM, dir.path() / "server.log", options);
  ASSERT_TRUE(server.ok()) << server.Log();
  std::ifstream file(SONDREL_README);
  std::stringstream readme;
  readme << file.rdbuf();
  const std::string metrics = server.Metrics();
  constexpr std::string_view kType = "# TYPE ";
  size_t names = 0;
  std::istringstream lines(metrics);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(kType)) {
      ++names;
      const std::string name =
          line.substr(kType.size(), line.find(' ', kType.size()) - kType.size());
      EXPECT_NE(readme.str().find("`" + name), std::string::npos) << name << " is not in README.md";
    }
  }
  EXPECT_GT(names, 20u) << metrics;
}

}  // namespace
}  // namespace sondrel::test
