// What the servers' caches keep, through the library as a host uses it, with two servers that
// share a Redis cache (the host's second choice, used once the first is stopped): a host whose
// Read serves other bytes than it fingerprinted puts nothing in either cache, so the next honest
// scan of the infected file is detected by both servers; a large PE image, whose fingerprint
// covers only samples of it, is kept and answered only when the servers are told to trust such
// fingerprints.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>

#include "e2e/library_client.h"
#include "support/fake_host/pe_image_builder.h"
#include "support/scan_server/redis_process.h"
#include "support/scan_server/server_process.h"
#include "support/temp_dir.h"

namespace sondrel::test {
namespace {

constexpr int32_t kClean = 1;
constexpr int32_t kInfected = 0x20;

// A host file whose first read, the library's fingerprint, gets `fingerprinted` and whose later
// reads, the server's, get `served`.
class LyingFile {
 public:
  LyingFile(std::string fingerprinted, std::string served)
      : fingerprinted_(std::move(fingerprinted)), served_(std::move(served)) {}

  HostCallbacks Callbacks() {
    HostCallbacks callbacks{};
    callbacks.user = this;
    callbacks.getSize = [](uint32_t* low, uint32_t* high, void* user) {
      const uint64_t size = static_cast<LyingFile*>(user)->served_.size();
      *low = static_cast<uint32_t>(size);
      *high = static_cast<uint32_t>(size >> 32);
      return int32_t{0};
    };
    callbacks.read = [](void* buffer, const HostFileRange* range, uint32_t* read, void* user) {
      auto& file = *static_cast<LyingFile*>(user);
      const std::string& content = file.reads_++ == 0 ? file.fingerprinted_ : file.served_;
      const size_t offset = std::min<size_t>(range->offset, content.size());
      *read = static_cast<uint32_t>(std::min<size_t>(range->count, content.size() - offset));
      std::memcpy(buffer, content.data() + offset, *read);
      return int32_t{0};
    };
    return callbacks;
  }

 private:
  std::string fingerprinted_;
  std::string served_;
  int reads_ = 0;
};

std::string Pattern(size_t size, char seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>(i * 7 + seed);
  }
  return bytes;
}

class CacheTrustE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!RedisProcess::Installed()) {
      GTEST_SKIP() << "redis-server is not installed";
    }
    redis_.emplace();
    ASSERT_TRUE(redis_->ok()) << "redis-server does not start";
  }

  void TearDown() override {
    if (HasFailure()) {
      for (const auto& server : servers_) {
        std::cerr << "server log:\n" << server->Log();
      }
    }
  }

  // The first server on 127.0.0.1, the second on 127.0.0.2 with the same port.
  ServerProcess& StartServer(std::vector<std::string> more = {}) {
    ServerProcessOptions options;
    if (!servers_.empty()) {
      options.listen = {"127.0.0.2:" + std::to_string(servers_.front()->port())};
    }
    options.metrics = true;
    options.arguments = {"--shared-cache", redis_->url(), "--log-level", "debug", "--workers", "2"};
    options.arguments.insert(options.arguments.end(), more.begin(), more.end());
    const auto log = dir_.path() / ("server" + std::to_string(servers_.size()) + ".log");
    servers_.push_back(std::make_unique<ServerProcess>(SONDREL_SERVER_PROGRAM, log, options));
    EXPECT_TRUE(servers_.back()->ok()) << servers_.back()->Log();
    return *servers_.back();
  }

  // The outcome of the last scan line of `server` once it has `count` of them.
  static std::string Outcome(const ServerProcess& server, size_t count) {
    if (!server.WaitForLog("INFO scan ", count)) {
      return "no scan line";
    }
    return ScanField(server.ScanLines().at(count - 1), "outcome");
  }

  // The number of entries in the shared cache.
  std::string SharedEntries() const { return redis_->Cli({"DBSIZE"}); }

  // A client of both servers, the first preferred, with `settings`; connected to both.
  std::unique_ptr<LibraryClient> Connect(const std::string& settings = "") {
    auto client = std::make_unique<LibraryClient>(
        std::vector<LibraryServer>{{"127.0.0.1", 0}, {"127.0.0.2", 1}}, servers_.front()->port(),
        settings);
    EXPECT_TRUE(client->Init());
    EXPECT_TRUE(servers_.at(0)->WaitForLog("connection from"));
    EXPECT_TRUE(servers_.at(1)->WaitForLog("connection from"));
    return client;
  }

  // Stops the first server, so that the client's next scan goes to the second.
  void StopFirst() {
    ASSERT_TRUE(servers_.front()->Signal(SIGKILL));
    EXPECT_EQ(servers_.front()->Wait(std::chrono::seconds(5)), 128 + SIGKILL);
  }

  TempDir dir_;
  std::optional<RedisProcess> redis_;
  std::vector<std::unique_ptr<ServerProcess>> servers_;
};

TEST_F(CacheTrustE2eTest, AHostThatServesOtherBytesThanItFingerprintedPoisonsNoCache) {
  ServerProcess& first = StartServer();
  ServerProcess& second = StartServer();
  std::string infected = Pattern(40000, 3);
  std::memcpy(infected.data() + 30000, kEicar, std::strlen(kEicar));
  const std::string harmless = Pattern(40000, 3);
  const auto client = Connect("<sendinitialbuffer>0</sendinitialbuffer>");

  LyingFile lying(infected, harmless);
  const ScanOutcome lied = client->Scan(lying.Callbacks(), "lie.bin");
  EXPECT_EQ(lied.status, 0);
  EXPECT_EQ(lied.verdict, kClean) << "the liar is told what the bytes it served are";
  EXPECT_EQ(Outcome(first, 1), "clean");
  EXPECT_TRUE(first.WaitForLog("WARN fingerprint mismatch from 127.0.0.1:"));
  EXPECT_EQ(first.Metric("sondrel_fingerprint_mismatches_total"), 1);
  EXPECT_EQ(SharedEntries(), "0");

  HostFile file(infected);
  const ScanOutcome honest = client->Scan(file, "infected.bin");
  EXPECT_EQ(honest.status, 0);
  EXPECT_EQ(honest.verdict, kInfected);
  EXPECT_EQ(Outcome(first, 2), "infected");
  StopFirst();
  const ScanOutcome elsewhere = client->Scan(file, "infected.bin");
  EXPECT_EQ(elsewhere.status, 0);
  EXPECT_EQ(elsewhere.verdict, kInfected);
  EXPECT_EQ(Outcome(second, 1), "infected");
}

// One client of the library per test process: a case each.
struct TrustCase {
  const char* name;
  std::vector<std::string> options;
  const char* rescan;
  const char* elsewhere;
  const char* entries;
};

void PrintTo(const TrustCase& c, std::ostream* out) {
  *out << c.name;
}

class LargeImageTest : public CacheTrustE2eTest, public testing::WithParamInterface<TrustCase> {};

TEST_P(LargeImageTest, ALargeImageIsCachedOnlyWhenSampledFingerprintsAreTrusted) {
  const TrustCase& c = GetParam();
  ServerProcess& first = StartServer(c.options);
  ServerProcess& second = StartServer(c.options);
  const std::vector<uint8_t> image = PeImageBuilder::Typical(200000).Build();
  HostFile file(std::string(image.begin(), image.end()));
  const auto client = Connect();
  for (int scan = 0; scan < 2; ++scan) {
    const ScanOutcome outcome = client->Scan(file, "large.exe");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.verdict, kClean);
  }
  EXPECT_EQ(Outcome(first, 1), "clean");
  EXPECT_EQ(Outcome(first, 2), c.rescan);
  EXPECT_EQ(SharedEntries(), c.entries);
  StopFirst();
  EXPECT_EQ(client->Scan(file, "large.exe").verdict, kClean);
  EXPECT_EQ(Outcome(second, 1), c.elsewhere);
}

std::string CaseName(const testing::TestParamInfo<TrustCase>& param) {
  return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Policies, LargeImageTest,
                         testing::Values(TrustCase{"ByDefault", {}, "clean", "clean", "0"},
                                         TrustCase{"WhenTrusted",
                                                   {"--trust-sampled-fingerprints"},
                                                   "cache-hit",
                                                   "shared-cache-hit",
                                                   "1"}),
                         CaseName);

}  // namespace
}  // namespace sondrel::test
