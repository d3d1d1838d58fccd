// The scan queue: a place held for a scan until a worker takes it, and the share of the workers
// that one owner holds while another's scans wait.
#include "server/scan_queue.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace sondrel::server {
namespace {

using Clock = std::chrono::steady_clock;

// Tasks that run until the test lets them go, recording the order they started in.
class Gates {
 public:
  // Each task records its name, then blocks until a release is available and uses it up. Releases
  // are counted, so one given before a task starts waiting is not lost.
  ScanQueue::Task Task(const std::string& name) {
    return [this, name] {
      std::unique_lock<std::mutex> lock(mutex_);
      started_.push_back(name);
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_ > 0; });
      --released_;
    };
  }
  // True once at least `count` tasks have started; false after 10 s.
  bool WaitStarted(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return started_.size() >= count; });
  }
  void ReleaseOne() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++released_;
    changed_.notify_all();
  }
  std::vector<std::string> started() {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> started_;
  int released_ = 0;
};

TEST(ScanQueueTest, APlaceIsHeldFromReservationUntilAWorkerTakesTheScan) {
  // With these arguments two reservations fill the queue, as the checks below show.
  ScanQueue queue(1, 2);
  queue.Start();
  ASSERT_TRUE(queue.Reserve());
  ASSERT_TRUE(queue.Reserve());
  EXPECT_FALSE(queue.Reserve()) << "full while two scans wait for their first bytes";
  EXPECT_EQ(queue.waiting(), 2u);
  // Reserved places count as pending work, so the queue is not idle even though nothing has been
  // submitted.
  EXPECT_FALSE(queue.WaitIdle(Clock::now() + std::chrono::milliseconds(50)));
  Gates gates;
  queue.Submit("a", gates.Task("first"));
  ASSERT_TRUE(gates.WaitStarted(1));
  // The started task's place was freed when a worker took it, so there is room for a third
  // reservation.
  EXPECT_TRUE(queue.Reserve()) << "the running scan holds no place";
  queue.Submit("a", gates.Task("second"));
  queue.Submit("a", gates.Task("third"));
  // Three releases for three tasks; releasing before the later tasks start is fine because
  // releases are counted.
  gates.ReleaseOne();
  gates.ReleaseOne();
  gates.ReleaseOne();
  EXPECT_TRUE(queue.WaitIdle(Clock::now() + std::chrono::seconds(10)));
  queue.Stop();
}

TEST(ScanQueueTest, AnOwnerAtItsShareWaitsWhileAnotherOwnersScanCanRun) {
  ScanQueue queue(2, 16, 1);
  queue.Start();
  Gates gates;
  size_t started = 0;
  for (const char* name : {"a1", "a2", "a3", "b1"}) {
    ASSERT_TRUE(queue.Reserve());
    queue.Submit(name[0] == 'a' ? "10.0.0.1" : "10.0.0.2", gates.Task(name));
    // Waiting for a1 and a2 to start fixes the order, so a3 and b1 are both queued while the
    // workers are busy.
    if (started < 2) {
      ASSERT_TRUE(gates.WaitStarted(++started));
    }
  }
  EXPECT_EQ(gates.started(), (std::vector<std::string>{"a1", "a2"}))
      << "nobody else waited: both workers went to one owner";
  // Ending one of owner a's tasks frees a worker; the next to start must be b1, not a3.
  gates.ReleaseOne();
  ASSERT_TRUE(gates.WaitStarted(3));
  EXPECT_EQ(gates.started().back(), "b1") << "ahead of a3, which waited longer";
  gates.ReleaseOne();
  gates.ReleaseOne();
  gates.ReleaseOne();
  EXPECT_TRUE(queue.WaitIdle(Clock::now() + std::chrono::seconds(10)));
  queue.Stop();
}

}  // namespace
}  // namespace sondrel::server
