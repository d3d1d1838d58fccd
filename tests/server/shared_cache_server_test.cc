// Servers that share a cache on Redis, driven by a hand-framed client: a file one server found
// clean is answered by another without a single read request; an entry written under other
// signature databases is not trusted; a Redis that goes away mid-run or answers nonsense leaves
// every verdict to the engine and is reported once; a client that serves other bytes than it
// fingerprinted puts nothing in either cache.
#include <openssl/evp.h>

#include <csignal>
#include <span>

#include "server/server_fixture.h"
#include "support/scan_server/fake_redis.h"
#include "support/scan_server/redis_process.h"

namespace sondrel::test {
namespace {

// The message types the client reacts to are the server's request for bytes, its final answer, and
// an answer given from a cache without reading the file.
constexpr uint32_t kReadRequest = 101;
constexpr uint32_t kFinalAnswer = 104;
constexpr uint32_t kServerCacheAnswer = 107;
const char* const kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

// Byte i is (i * 13 + seed) mod 256, so seed 1 gives 1, 14, 27, and so on. A different seed or
// size gives different bytes and so a different MD5, which keeps one test's files out of another's
// cache entries.
std::vector<uint8_t> Content(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<uint8_t>(i * 13 + seed);
  }
  return bytes;
}

// Copies kEicar into a 3000-byte file at offset 1000. The tests expect the server's bundled
// signatures to report the result as infected.
std::vector<uint8_t> Infected() {
  std::vector<uint8_t> bytes = Content(3000, 9);
  const std::string eicar = kEicar;
  std::copy(eicar.begin(), eicar.end(), bytes.begin() + 1000);
  return bytes;
}

using Fingerprint = std::array<uint8_t, 16>;

// A file of at most 64 KiB is fingerprinted whole: its MD5.
Fingerprint Md5Of(const std::vector<uint8_t>& bytes) {
  // EVP_Digest fills all 16 bytes for MD5. `length` is an output the call requires, and it is not
  // checked.
  Fingerprint digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr);
  return digest;
}

// answerType stays 0 when connecting, sending or reading frames failed before any answer came. A
// readRequests of 0 alongside a cache answer means the server pulled no bytes at all.
struct Scanned {
  uint32_t answerType = 0;  // 0: no answer
  size_t readRequests = 0;
};

class SharedCacheServerTest : public testing::Test {
 protected:
  // Every test here needs a real redis-server, so without one the whole suite is skipped instead
  // of failing.
  void SetUp() override {
    if (!RedisProcess::Installed()) {
      GTEST_SKIP() << "redis-server is not installed";
    }
    redis_.emplace();
    ASSERT_TRUE(redis_->ok()) << "redis-server does not start";
  }

  // Logs of every server are printed, but only on failure, so that the misbehaving server can be
  // found.
  void TearDown() override {
    if (HasFailure()) {
      for (const auto& server : servers_) {
        std::cerr << "server log:\n" << server->Log();
      }
    }
  }

  // Each server runs with metrics, debug logging, two workers and any `more` arguments, and writes
  // its own log file numbered by its position in servers_. The returned reference stays valid as
  // more servers are added, because servers_ holds unique_ptrs and the servers themselves never
  // move.
  ServerProcess& StartServer(const std::string& sharedCache, std::vector<std::string> more = {}) {
    ServerProcessOptions options;
    options.metrics = true;
    options.arguments = {"--shared-cache", sharedCache, "--log-level", "debug", "--workers", "2"};
    options.arguments.insert(options.arguments.end(), more.begin(), more.end());
    const auto log = dir_.path() / ("server" + std::to_string(servers_.size()) + ".log");
    servers_.push_back(std::make_unique<ServerProcess>(SONDREL_SERVER_PROGRAM, log, options));
    EXPECT_TRUE(servers_.back()->ok()) << servers_.back()->Log();
    return *servers_.back();
  }

  // Scans `content` through `server` with a strong fingerprint, its own unless `claimed` says
  // otherwise, answering every read request from `content`.
  static Scanned Scan(ServerProcess& server, const std::vector<uint8_t>& content,
                      bool cacheUsable = true, std::optional<Fingerprint> claimed = std::nullopt) {
    HandClient client;
    Scanned scanned;
    if (!client.Connect(server.port())) {
      return scanned;
    }
    HandScanRequest fields;
    fields.fileSize = content.size();
    fields.fingerprintValid = true;
    fields.strongFingerprint = true;
    fields.cacheUsable = cacheUsable;
    // `claimed` lets a test announce a fingerprint that does not belong to the bytes it will
    // serve.
    fields.fingerprint = claimed.value_or(Md5Of(content));
    if (!client.Send(ScanRequestFrame(fields))) {
      return scanned;
    }
    // Each read request is answered with the slice it asks for, clamped to the file. An offset
    // past the end gives an empty piece, and a count running past the end is cut: offset 59000
    // with count 4096 on a 60000-byte file sends 1000 bytes. The loop stops at the first final or
    // cache answer and ignores every other frame.
    const std::span<const uint8_t> all(content);
    while (const std::optional<WireFrame> frame = client.ReadFrame()) {
      if (frame->messageType == kReadRequest) {
        ++scanned.readRequests;
        const ReadRange range = RangeOf(*frame);
        const uint64_t offset = std::min<uint64_t>(range.offset, all.size());
        const auto piece =
            all.subspan(offset, std::min<uint64_t>(range.count, all.size() - offset));
        client.Send(
            ReadAnswerFrame(*frame, 2, ReadAnswerPayload(range.offset, range.count, piece, 0)));
      } else if (frame->messageType == kFinalAnswer || frame->messageType == kServerCacheAnswer) {
        scanned.answerType = frame->messageType;
        break;
      }
    }
    return scanned;
  }

  // Returns the outcome field of the most recent scan line in the server's log, or empty when no
  // scan has been logged yet.
  static std::string LastOutcome(const ServerProcess& server) {
    const std::vector<std::string> lines = server.ScanLines();
    return lines.empty() ? "" : ScanField(lines.back(), "outcome");
  }

  TempDir dir_;
  std::optional<RedisProcess> redis_;
  std::vector<std::unique_ptr<ServerProcess>> servers_;
};

TEST_F(SharedCacheServerTest, AFileFoundCleanThroughOneServerIsAnsweredByAnotherWithoutReading) {
  ServerProcess& first = StartServer(redis_->url());
  ServerProcess& second = StartServer(redis_->url());
  const std::vector<uint8_t> clean = Content(60000, 1);
  const std::vector<uint8_t> infected = Infected();

  // On this cold scan the server must read the file. The infected scan follows, and waiting for
  // the second scan line makes sure both verdicts are logged before the last outcome is checked.
  const Scanned cold = Scan(first, clean);
  EXPECT_EQ(cold.answerType, kFinalAnswer);
  EXPECT_GT(cold.readRequests, 0u);
  EXPECT_EQ(Scan(first, infected).answerType, kFinalAnswer);
  ASSERT_TRUE(first.WaitForLog("INFO scan ", 2));
  EXPECT_EQ(LastOutcome(first), "infected");

  // The second server has never seen this file. A cache answer with zero read requests, zero bytes
  // pulled and one shared-cache hit can only come from the entry the first server wrote to Redis.
  const Scanned shared = Scan(second, clean);
  EXPECT_EQ(shared.answerType, kServerCacheAnswer);
  EXPECT_EQ(shared.readRequests, 0u);
  ASSERT_TRUE(second.WaitForLog("INFO scan "));
  EXPECT_EQ(LastOutcome(second), "shared-cache-hit");
  EXPECT_EQ(second.Metric("sondrel_bytes_pulled_total"), 0);
  EXPECT_EQ(second.Metric("sondrel_shared_cache_hits_total"), 1);

  // Only clean results are shared, and only with requests that let a cache answer them.
  struct Case {
    const char* what;
    const std::vector<uint8_t>* content;
    bool cacheUsable;
    const char* outcome;
  };
  const Case cases[] = {
      {"an infected file", &infected, true, "infected"},
      {"a request that does not let a cache answer", &clean, false, "clean"},
  };
  // Counts the scan lines the second server has logged so far. Each case waits for one more line
  // before reading the last outcome, so every case checks its own line.
  size_t lines = 1;
  for (const Case& c : cases) {
    const Scanned scanned = Scan(second, *c.content, c.cacheUsable);
    EXPECT_EQ(scanned.answerType, kFinalAnswer) << c.what;
    EXPECT_GT(scanned.readRequests, 0u) << c.what;
    ASSERT_TRUE(second.WaitForLog("INFO scan ", ++lines)) << c.what;
    EXPECT_EQ(LastOutcome(second), c.outcome) << c.what;
  }
}

// other.ndb is added only to the second server, so the two servers run different database sets.
// The entry the first server writes must not answer the second, which has to pull the bytes and
// scan them itself.
TEST_F(SharedCacheServerTest, AnEntryWrittenUnderOtherSignatureDatabasesIsNotTrusted) {
  const auto other = dir_.Write("other.ndb", "Sondrel.Test.Other:0:*:0123456789abcdef0123\n");
  ServerProcess& first = StartServer(redis_->url());
  ServerProcess& second = StartServer(redis_->url(), {"--database", other.string()});
  const std::vector<uint8_t> clean = Content(50000, 4);
  EXPECT_EQ(Scan(first, clean).answerType, kFinalAnswer);
  const Scanned elsewhere = Scan(second, clean);
  EXPECT_EQ(elsewhere.answerType, kFinalAnswer);
  EXPECT_GT(elsewhere.readRequests, 0u) << "the engine scans it again";
  ASSERT_TRUE(second.WaitForLog("INFO scan "));
  EXPECT_EQ(LastOutcome(second), "clean");
}

TEST_F(SharedCacheServerTest, ARedisThatGoesAwayOrTalksNonsenseLeavesTheVerdictsToTheEngine) {
  // One server's Redis is killed after a first scan, one talks to a fake Redis that answers
  // garbage, and one to a fake that never answers. The silent one gets a 0.05-second timeout, so a
  // scan does not wait long for it.
  FakeRedis garbage(FakeRedis::Mode::Garbage);
  FakeRedis silent(FakeRedis::Mode::Silent);
  ServerProcess& talking = StartServer(redis_->url());
  ServerProcess& nonsense = StartServer(garbage.url());
  ServerProcess& mute = StartServer(silent.url(), {"--shared-cache-timeout", "0.05"});
  const std::vector<uint8_t> clean = Content(50000, 5);
  EXPECT_EQ(Scan(talking, clean).answerType, kFinalAnswer);
  redis_->Kill();

  const std::vector<uint8_t> infected = Infected();
  for (ServerProcess* server : {&talking, &nonsense, &mute}) {
    size_t lines = server->ScanLines().size();
    // Each round scans an infected file and a clean file whose seed changes with the round, so no
    // cache entry can answer the clean one. Every verdict must therefore come from the engine.
    for (int round = 0; round < 3; ++round) {
      EXPECT_EQ(Scan(*server, infected).answerType, kFinalAnswer);
      ASSERT_TRUE(server->WaitForLog("INFO scan ", ++lines));
      EXPECT_EQ(LastOutcome(*server), "infected");
      const Scanned scanned = Scan(*server, Content(30000, static_cast<uint8_t>(round)));
      EXPECT_EQ(scanned.answerType, kFinalAnswer);
      ASSERT_TRUE(server->WaitForLog("INFO scan ", ++lines));
      EXPECT_EQ(LastOutcome(*server), "clean");
    }
    // Counts every occurrence of the message in the whole log. Losing the shared cache must be
    // reported exactly once per server, however many scans follow.
    const std::string log = server->Log();
    size_t reported = 0;
    for (size_t at = log.find("going on with the local cache only"); at != std::string::npos;
         at = log.find("going on with the local cache only", at + 1)) {
      ++reported;
    }
    EXPECT_EQ(reported, 1u) << log;
  }
  // The file the first server scanned before Redis went is still answered from its own cache.
  EXPECT_EQ(Scan(talking, clean).answerType, kServerCacheAnswer);
}

TEST_F(SharedCacheServerTest, AClientThatServesOtherBytesThanItFingerprintedPoisonsNoCache) {
  ServerProcess& first = StartServer(redis_->url());
  ServerProcess& second = StartServer(redis_->url());
  const std::vector<uint8_t> infected = Infected();
  const std::vector<uint8_t> harmless = Content(infected.size(), 8);

  // The client announces the MD5 of the infected file but serves harmless bytes of the same size.
  // The verdict must follow the bytes actually served, and the mismatch must be logged and
  // counted.
  const Scanned lie = Scan(first, harmless, true, Md5Of(infected));
  EXPECT_EQ(lie.answerType, kFinalAnswer);
  ASSERT_TRUE(first.WaitForLog("INFO scan "));
  EXPECT_EQ(LastOutcome(first), "clean") << "the liar is told what its bytes are";
  EXPECT_TRUE(first.WaitForLog("WARN fingerprint mismatch from 127.0.0.1:")) << first.Log();
  EXPECT_EQ(first.Metric("sondrel_fingerprint_mismatches_total"), 1);

  // Had the lie been stored under the infected file's fingerprint, an honest scan of that file
  // would get a cache answer. Instead both servers must read the file and find it infected, which
  // shows that neither the local nor the shared cache kept the clean verdict.
  for (ServerProcess* server : {&first, &second}) {
    const size_t lines = server->ScanLines().size();
    const Scanned honest = Scan(*server, infected);
    EXPECT_EQ(honest.answerType, kFinalAnswer);
    EXPECT_GT(honest.readRequests, 0u);
    ASSERT_TRUE(server->WaitForLog("INFO scan ", lines + 1));
    EXPECT_EQ(LastOutcome(*server), "infected");
  }
}

}  // namespace
}  // namespace sondrel::test
