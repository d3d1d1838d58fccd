// Clients that never answer a read request, that stop answering in the middle of a scan, or that
// only connect and stay silent cost only themselves: an honest client's scans are answered while
// they stall, each stalled scan ends at the read time-out with 1005, the server's memory stays
// bounded, and a server started with a low open-file limit still lets the honest client in.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <span>
#include <thread>

#include "platform/child_process.h"
#include "server/server_fixture.h"

namespace sondrel::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kReadRequest = 101;
constexpr uint32_t kFinalAnswer = 104;
constexpr int32_t kTimedOut = 1005;

std::vector<uint8_t> Content(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<uint8_t>(i * 31 + 7);
  }
  return bytes;
}

// A scan of `content` whose read requests are answered while they start below `answeredUpTo`;
// the others are left unanswered.
class ScanningClient {
 public:
  ScanningClient(std::vector<uint8_t> content, uint64_t answeredUpTo)
      : content_(std::move(content)), answeredUpTo_(answeredUpTo) {}

  bool Begin(uint16_t port, const std::string& source = "") {
    if (!client_.Connect(port, "127.0.0.1", kHandClientTimeoutMs, source)) {
      return false;
    }
    HandScanRequest fields;
    fields.fileSize = content_.size();
    fields.name = "stall-" + std::to_string(content_.size());
    return client_.Send(ScanRequestFrame(fields, 0, 1, 60000));
  }

  // Answers read requests until the final answer: its status; nothing when no frame came
  // within `timeoutMs` (the connection is closed then).
  std::optional<int32_t> Finish(int timeoutMs) {
    while (const std::optional<WireFrame> frame = client_.ReadFrame(timeoutMs)) {
      if (frame->messageType == kFinalAnswer) {
        return FinalStatusOf(*frame);
      }
      Answer(*frame);
    }
    return std::nullopt;
  }

  // Answers read requests until the one for the start of the file has been answered.
  bool AnswerFirstBlock() {
    while (const std::optional<WireFrame> frame = client_.ReadFrame()) {
      Answer(*frame);
      if (frame->messageType == kReadRequest && RangeOf(*frame).offset == 0) {
        return true;
      }
    }
    return false;
  }

 private:
  void Answer(const WireFrame& frame) {
    if (frame.messageType != kReadRequest) {
      return;
    }
    const ReadRange range = RangeOf(frame);
    if (range.offset < answeredUpTo_ && range.offset <= content_.size()) {
      const auto piece = std::span<const uint8_t>(content_).subspan(
          range.offset, std::min<uint64_t>(range.count, content_.size() - range.offset));
      client_.Send(
          ReadAnswerFrame(frame, 2, ReadAnswerPayload(range.offset, range.count, piece, 0)));
    }
  }

  HandClient client_;
  std::vector<uint8_t> content_;
  uint64_t answeredUpTo_;
};

struct Timed {
  std::optional<int32_t> status;
  std::chrono::milliseconds took{};
};

Timed ScanHonestly(uint16_t port, size_t size) {
  const Clock::time_point started = Clock::now();
  ScanningClient client(Content(size), UINT64_MAX);
  Timed timed;
  if (client.Begin(port)) {
    timed.status = client.Finish(20000);
  }
  timed.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  return timed;
}

// Connections that send nothing.
class IdleConnections {
 public:
  size_t Open(uint16_t port, size_t count) {
    const boost::asio::ip::tcp::endpoint server(boost::asio::ip::make_address("127.0.0.1"), port);
    for (size_t i = 0; i < count; ++i) {
      boost::asio::ip::tcp::socket socket(io_);
      boost::system::error_code error;
      socket.connect(server, error);
      if (error) {
        break;
      }
      sockets_.push_back(std::move(socket));
    }
    return sockets_.size();
  }

 private:
  boost::asio::io_context io_;
  std::vector<boost::asio::ip::tcp::socket> sockets_;
};

class StallTest : public ServerTest {
 protected:
  void SetUp() override {
    // The idle connections need descriptors of this process too.
    if (platform::RaiseOpenFileLimit() < 4500) {
      GTEST_SKIP() << "the open-file limit is too low for 2,000 idle connections";
    }
  }
};

TEST_F(StallTest, ClientsThatNeverAnswerAndIdleConnectionsCostTheHonestClientNothing) {
  Start({"--workers", "2", "--read-timeout", "4", "--idle-timeout", "60"});
  const uint64_t residentBefore = server_->ResidentKib().value_or(0);
  std::vector<std::unique_ptr<ScanningClient>> stallers;
  for (int i = 0; i < 2; ++i) {
    stallers.push_back(std::make_unique<ScanningClient>(Content(1u << 20), 0));
    ASSERT_TRUE(stallers.back()->Begin(server_->port()));
  }
  IdleConnections idle;
  ASSERT_EQ(idle.Open(server_->port(), 1000), 1000u);
  const Clock::time_point stalled = Clock::now();

  // Well inside the read time-out, which is what a worker held by a staller would cost.
  for (const size_t size : {size_t{5}, size_t{1} << 20}) {
    const Timed honest = ScanHonestly(server_->port(), size);
    EXPECT_EQ(honest.status, 0) << size;
    EXPECT_LT(honest.took, std::chrono::seconds(2)) << size;
    std::cout << "an honest scan of " << size << " bytes took " << honest.took.count() << " ms\n";
  }
  for (const auto& staller : stallers) {
    EXPECT_EQ(staller->Finish(10000), kTimedOut);
  }
  EXPECT_GE(Clock::now() - stalled, std::chrono::milliseconds(3500)) << "at the read time-out";
  const uint64_t residentAfter = server_->ResidentKib().value_or(0);
  std::cout << "server resident memory: " << residentBefore << " KiB before, " << residentAfter
            << " KiB with 1,000 idle connections\n";
  EXPECT_LT(residentAfter, residentBefore + 64 * 1024);
}

TEST_F(StallTest, AnAddressThatStallsMidScanHoldsNoMoreThanItsShareWhileOthersWait) {
  Start({"--workers", "2", "--worker-share", "50", "--read-timeout", "2", "--fetch-block", "64K",
         "--idle-timeout", "30"});
  // Each stalled scan answers its first block and then nothing: it holds a worker until the
  // read time-out. The first two take both workers, the others wait for one.
  std::vector<std::unique_ptr<ScanningClient>> stallers;
  for (int i = 0; i < 4; ++i) {
    stallers.push_back(std::make_unique<ScanningClient>(Content(1u << 20), 1));
    ASSERT_TRUE(stallers.back()->Begin(server_->port(), "127.0.0.2"));
    ASSERT_TRUE(stallers.back()->AnswerFirstBlock());
    // Let the scan reach a worker (or the queue) before the next arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  const Timed honest = ScanHonestly(server_->port(), 5000);
  EXPECT_EQ(honest.status, 0);
  for (const auto& staller : stallers) {
    EXPECT_EQ(staller->Finish(10000), kTimedOut);
  }
  // The first worker freed went to the other address, ahead of the stalled scans that waited
  // longer: its line follows the first time-out.
  const std::vector<std::string> lines = server_->ScanLines();
  ASSERT_EQ(lines.size(), 5u);
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(ScanField(lines[i], "outcome"), i == 1 ? "clean" : "timed-out") << lines[i];
  }
}

TEST_F(StallTest, ALowOpenFileLimitAtStartDoesNotKeepTheHonestClientOut) {
  ServerProcessOptions options;
  options.openFileLimit = 1024;
  options.arguments = {"--workers", "2", "--idle-timeout", "60"};
  server_ =
      std::make_unique<ServerProcess>(SONDREL_SERVER_PROGRAM, dir_.path() / "server.log", options);
  ASSERT_TRUE(server_->ok()) << server_->Log();
  EXPECT_TRUE(server_->WaitForLog("INFO open files: ")) << server_->Log();
  IdleConnections idle;
  ASSERT_EQ(idle.Open(server_->port(), 2000), 2000u);
  const Timed honest = ScanHonestly(server_->port(), 5000);
  EXPECT_EQ(honest.status, 0);
}

TEST_F(StallTest, ConnectionsBeyondTheLimitAreClosedAtOnce) {
  Start({"--max-connections", "20"});
  IdleConnections idle;
  ASSERT_EQ(idle.Open(server_->port(), 20), 20u);
  auto over = Connect();
  EXPECT_TRUE(over->WaitClosed(2000)) << "closed at once, not left to wait";
  EXPECT_TRUE(server_->WaitForLog("closing a new connection: 20 are open"));
  EXPECT_EQ(server_->Metric("sondrel_connections_over_limit_total"), 1);
}

}  // namespace
}  // namespace sondrel::test
