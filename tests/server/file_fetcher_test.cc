// The fetch behind the engine's reads: what is served from the initial buffer, which blocks are
// asked for (aligned, clamped to the file, past the initial buffer, ahead while reading in
// order), and that a failed, late or cancelled fetch never yields bytes.
#include "server/file_fetcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "server/final_status.h"

namespace sondrel::server {
namespace {

using Clock = std::chrono::steady_clock;

// One read request as passed to the fetcher's callback. The defaulted == lets whole vectors of
// requests be compared.
struct Asked {
  uint64_t offset;
  uint32_t count;
  friend bool operator==(const Asked&, const Asked&) = default;
};

std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) {
    // The period 251 is prime, so it divides no power-of-two block size, and a block taken from a
    // shifted offset holds different bytes. For example, byte 4096 is 4096 % 251 = 80, not 0.
    bytes[i] = static_cast<uint8_t>(i % 251);
  }
  return bytes;
}

// A fetcher whose read requests are answered from `file` in the order asked by a thread of their
// own, as a client does, or only recorded.
class FetcherTest : public testing::Test {
 protected:
  // Builds a fresh fetcher over a file of `size` pattern bytes with a deadline `timeout` from now.
  // With `answer` false, requests are only recorded and the test feeds the pieces itself.
  void Make(uint64_t size, std::span<const uint8_t> initial, FetchSettings settings,
            bool answer = true, Clock::duration timeout = std::chrono::seconds(5)) {
    // The old answerer reads file_ and fetcher_, so it is joined before either is replaced.
    StopAnswering();
    file_ = Pattern(size);
    asked_.clear();
    fetcher_ = std::make_unique<FileFetcher>(
        size, 0, initial, settings, Clock::now() + timeout,
        [this, answer](uint64_t offset, uint32_t count, std::chrono::milliseconds) {
          // The callback can run on whichever thread makes the fetcher ask, so asked_ and pending_
          // are only touched under mutex_.
          std::lock_guard<std::mutex> lock(mutex_);
          asked_.push_back({offset, count});
          if (answer) {
            pending_.push_back({offset, count});
            changed_.notify_all();
          }
        });
    // stop_ is cleared only after the old thread has been joined. A thread is started even when
    // nothing will be answered; it just waits until it is stopped.
    stop_ = false;
    answerer_ = std::thread([this] { Answer(); });
  }
  void Answer() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      changed_.wait(lock, [this] { return stop_ || !pending_.empty(); });
      // After a stop, requests already queued are still answered; the thread returns only once the
      // queue is empty.
      if (pending_.empty()) {
        return;
      }
      const Asked next = pending_.front();
      pending_.erase(pending_.begin());
      // The lock is dropped for OnPiece: if that piece leads to another request, the callback
      // takes mutex_ and would deadlock here.
      lock.unlock();
      // Each answer is final, has status 0 and carries exactly the asked range of file_.
      fetcher_->OnPiece(true, next.offset, next.count, 0, {file_.data() + next.offset, next.count});
      lock.lock();
    }
  }
  void StopAnswering() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // stop_ is set under the lock so the waiting predicate cannot miss it between its check and
      // its sleep.
      stop_ = true;
    }
    changed_.notify_all();
    if (answerer_.joinable()) {
      answerer_.join();
    }
  }
  // Members are destroyed after TearDown, so the thread is joined while fetcher_ still exists.
  void TearDown() override { StopAnswering(); }

  std::vector<uint8_t> file_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Asked> asked_;
  // Requests recorded but not yet answered, in the order they were asked.
  std::vector<Asked> pending_;
  bool stop_ = false;
  std::thread answerer_;
  std::unique_ptr<FileFetcher> fetcher_;
};

TEST_F(FetcherTest, ReadsInOrderFetchAlignedBlocksAheadAndPastTheInitialBuffer) {
  const std::vector<uint8_t> initial = Pattern(1000);
  Make(10000, initial, {.blockSize = 4096, .window = 2});
  std::vector<uint8_t> read(10000);
  // The file is read in order in 512-byte reads; the last one is 10000 - 9728 = 272 bytes.
  for (uint64_t offset = 0; offset < 10000; offset += 512) {
    const auto count = std::min<uint64_t>(512, 10000 - offset);
    ASSERT_EQ(fetcher_->Read(read.data() + offset, count, offset), static_cast<int64_t>(count));
  }
  EXPECT_EQ(read, file_);
  // The first request runs from the end of the 1000-byte initial buffer to the block boundary:
  // 4096 - 1000 = 3096. The last block is clamped to the file: 10000 - 8192 = 1808.
  EXPECT_EQ(asked_, (std::vector<Asked>{{1000, 3096}, {4096, 4096}, {8192, 1808}}));
  // Only fetched bytes count: 3096 + 4096 + 1808 = 9000; the initial buffer's 1000 bytes are not
  // included.
  EXPECT_EQ(fetcher_->bytesPulled(), 9000u);
  EXPECT_EQ(fetcher_->readRequests(), 3u);
  EXPECT_EQ(fetcher_->Read(read.data(), 10, 10000), 0) << "the end of the file";
  EXPECT_EQ(fetcher_->Read(read.data(), 100, 9950), 50) << "cut at the end of the file";
}

TEST_F(FetcherTest, TheInitialBufferAloneServesAFileItHolds) {
  const std::vector<uint8_t> initial = Pattern(300);
  Make(300, initial, {});
  std::vector<uint8_t> read(300);
  ASSERT_EQ(fetcher_->Read(read.data(), 300, 0), 300);
  EXPECT_EQ(read, initial);
  EXPECT_TRUE(asked_.empty());
  // No request was made, so no time was spent waiting.
  EXPECT_EQ(fetcher_->waited(), Clock::duration::zero());
}

TEST_F(FetcherTest, TheFirstBlockIsAskedForAtOnceAndTheScanIsReadyOnlyOnceItIsIn) {
  struct Case {
    const char* what;
    uint64_t size;
    size_t initial;
    uint32_t blockSize;
    std::vector<Asked> first;
  };
  const std::vector<Case> cases = {
      {"past the initial buffer", 40000, 16384, 1u << 20, {{16384, 23616}}},
      {"no initial buffer", 5000, 0, 1u << 20, {{0, 5000}}},
      {"held by the initial buffer", 3000, 3000, 1u << 20, {}},
      {"larger than one block", 9000, 0, 4096, {{0, 4096}}},
      {"a large file", 3u << 20, 16384, 1u << 20, {{16384, (1u << 20) - 16384}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> initial = Pattern(c.initial);
    // Nothing is answered, so the test controls when the first bytes arrive.
    Make(c.size, initial, {.blockSize = c.blockSize, .window = 2}, false);
    std::atomic<int> ready{0};
    fetcher_->AwaitFirstBytes([&ready] { ++ready; });
    {
      // asked_ is written by the callback under mutex_.
      std::lock_guard<std::mutex> lock(mutex_);
      EXPECT_EQ(asked_, c.first);
      // Ready is signalled at once only when the initial buffer already holds the first block, so
      // nothing is asked for.
      EXPECT_EQ(ready.load(), c.first.empty() ? 1 : 0) << "ready before the bytes are in";
    }
    for (const Asked& asked : c.first) {
      fetcher_->OnPiece(true, asked.offset, asked.count, 0,
                        std::span<const uint8_t>(file_).subspan(asked.offset, asked.count));
    }
    EXPECT_EQ(ready.load(), 1);
    std::vector<uint8_t> read(std::min<uint64_t>(c.size, c.blockSize));
    ASSERT_EQ(fetcher_->Read(read.data(), read.size(), 0), static_cast<int64_t>(read.size()));
    EXPECT_TRUE(std::equal(read.begin(), read.end(), file_.begin()));
    std::lock_guard<std::mutex> lock(mutex_);
    // When the file extends past the first block, this read adds exactly one request for the next
    // block.
    EXPECT_EQ(asked_.size(), c.first.size() + (c.size > c.blockSize ? 1 : 0))
        << "the first block is not asked for again; the engine's read asks ahead";
  }
}

TEST_F(FetcherTest, AClientThatNeverSendsTheFirstBlockMakesTheScanReadyWithATimeOut) {
  Make(5000, {}, {}, false);
  std::atomic<int> ready{0};
  fetcher_->AwaitFirstBytes([&ready] { ++ready; });
  EXPECT_EQ(ready.load(), 0);
  // The callback runs once, now, with the fetch failed.
  fetcher_->FailAwaitingFirstBytes(final_status::kTimedOut, "late");
  EXPECT_EQ(ready.load(), 1);
  EXPECT_EQ(fetcher_->failureStatus(), final_status::kTimedOut);
  // Further failures neither signal ready again nor lead to a successful read.
  fetcher_->FailAwaitingFirstBytes(final_status::kTimedOut, "late");
  fetcher_->Fail(final_status::kAbandoned, "gone");
  EXPECT_EQ(ready.load(), 1) << "ready once";
  std::vector<uint8_t> read(10);
  EXPECT_EQ(fetcher_->Read(read.data(), 10, 0), -1);
}

TEST_F(FetcherTest, PiecesThatDoNotAnswerTheRequestFailTheFetchForGood) {
  struct Case {
    const char* what;
    bool final;
    uint64_t offset;
    uint32_t count;
    int32_t status;
    size_t length;
    int32_t expected;
  };
  // The first three cases break the request's own terms. A nonzero status, or a final piece
  // shorter than the 4096 asked in a file of 8192 bytes, counts as the client's read error.
  const Case cases[] = {
      {"wrong offset", true, 1, 4096, 0, 4095, final_status::kProtocolViolation},
      {"wrong count", true, 0, 4095, 0, 4095, final_status::kProtocolViolation},
      {"too many bytes", true, 0, 4096, 0, 4097, final_status::kProtocolViolation},
      {"chunk without 234", false, 0, 4096, 0, 100, final_status::kProtocolViolation},
      {"read failed", true, 0, 4096, 30, 10, final_status::kClientReadError},
      {"short", true, 0, 4096, 0, 4000, final_status::kClientReadError},
  };
  for (const Case& c : cases) {
    // Each case gets a fetcher that asks for one 4096-byte block and answers nothing itself.
    Make(8192, {}, {.blockSize = 4096, .window = 1}, false);
    std::vector<uint8_t> data(c.length, 1);
    // The read blocks until the piece below is handled, so it runs on its own thread.
    std::thread reader([&] {
      std::vector<uint8_t> read(100);
      EXPECT_EQ(fetcher_->Read(read.data(), 100, 0), -1) << c.what;
    });
    // Spinning until a request exists makes the piece answer something that was asked for;
    // otherwise it would be refused, as the last check shows.
    while (fetcher_->readRequests() == 0) {
      std::this_thread::yield();
    }
    fetcher_->OnPiece(c.final, c.offset, c.count, c.status, data);
    reader.join();
    EXPECT_EQ(fetcher_->failureStatus(), c.expected) << c.what;
    std::vector<uint8_t> read(10);
    EXPECT_EQ(fetcher_->Read(read.data(), 10, 0), -1) << c.what << ": failed for good";
  }
  // A fresh fetcher with no read made has no request outstanding.
  Make(8192, {}, {}, false);
  EXPECT_EQ(fetcher_->OnPiece(true, 0, 10, 0, {}), FileFetcher::PieceCheck::Refused)
      << "a piece nothing asked for";
}

TEST_F(FetcherTest, AReadWaitsNoLongerThanTheDeadlineTheReadTimeOutOrACancellation) {
  struct Case {
    const char* what;
    Clock::duration deadline;
    std::chrono::milliseconds readTimeout;
    const char* reason;
  };
  const Case cases[] = {
      {"the scan's deadline", std::chrono::milliseconds(200), std::chrono::seconds(10), "in time"},
      {"the read time-out", std::chrono::seconds(10), std::chrono::milliseconds(200),
       "read time-out"},
  };
  std::vector<uint8_t> read(10);
  for (const Case& c : cases) {
    // Each case makes one of the two limits 200 ms and the other 10 s, so the failure reason shows
    // which limit ended the wait.
    Make(8192, {}, {.readTimeout = c.readTimeout}, false, c.deadline);
    const auto started = Clock::now();
    EXPECT_EQ(fetcher_->Read(read.data(), 10, 0), -1) << c.what;
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5)) << c.what;
    EXPECT_EQ(fetcher_->failureStatus(), final_status::kTimedOut) << c.what;
    EXPECT_NE(fetcher_->failureReason().find(c.reason), std::string::npos) << c.what;
    // 150 ms leaves a margin below the 200 ms limit for timer coarseness.
    EXPECT_GE(fetcher_->waited(), std::chrono::milliseconds(150)) << "the wait is counted";
  }

  Make(8192, {}, {}, false);
  // Fail from another thread has to wake the Read that is blocked waiting for bytes.
  std::thread canceller([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fetcher_->Fail(final_status::kAbandoned, "gone");
  });
  EXPECT_EQ(fetcher_->Read(read.data(), 10, 0), -1);
  canceller.join();
  EXPECT_EQ(fetcher_->failureStatus(), final_status::kAbandoned);
}

}  // namespace
}  // namespace sondrel::server
