// The scan workers and the bounded queue in front of them, and the load flags that follow from
// them: underloaded while a worker is free and nothing waits, overloaded once the scans waiting
// reach the high-water mark (three quarters of the capacity) or the server is shutting down,
// normal otherwise. A change of the flags is reported to the listener.
//
// A scan holds a place in the queue from its admission (Reserve) until a worker takes it, also
// while it waits for its first bytes from the client before it is submitted: a scan takes a
// worker only once it can run without waiting. A worker takes the oldest task whose owner (a
// client address) holds fewer than its share of the workers; only when every waiting task's
// owner is at its share does the oldest run regardless, so that no worker idles.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sondrel::server {

class ScanQueue {
 public:
  using Task = std::function<void()>;
  using LoadListener = std::function<void(uint32_t loadFlags)>;

  // `ownerShare`: the most workers one owner holds while others wait (at least 1).
  ScanQueue(unsigned workers, size_t capacity, unsigned ownerShare = 0);
  ~ScanQueue();
  ScanQueue(const ScanQueue&) = delete;
  ScanQueue& operator=(const ScanQueue&) = delete;

  // Set before Start.
  void SetLoadListener(LoadListener listener) { listener_ = std::move(listener); }
  void Start();
  // Holds a place for a scan; false when the queue is full or the server is shutting down.
  bool Reserve();
  // Queues `owner`'s task in a place that Reserve held.
  void Submit(const std::string& owner, Task task);
  // From now on nothing is accepted and the load is reported as overloaded.
  void BeginShutdown();
  // Waits until nothing runs, waits or holds a place, or until the deadline; true when idle.
  bool WaitIdle(std::chrono::steady_clock::time_point deadline);
  // Runs what is still queued and ends the workers.
  void Stop();

  uint32_t LoadFlags() const;
  // Scans queued for a worker, and scans holding a place while they wait for their first bytes.
  size_t queued() const;
  size_t waiting() const;
  size_t running() const;

 private:
  struct Queued {
    std::string owner;
    Task task;
  };

  void RunWorker();
  // The next task to run: the oldest whose owner is below its share, else the oldest.
  Queued TakeNext();
  bool IdleLocked() const;
  uint32_t ComputeFlags() const;
  // Recomputes the flags under the lock; returns whether they changed.
  bool UpdateFlags();
  void Notify(bool changed);

  const unsigned workerCount_;
  const size_t capacity_;
  const size_t highWater_;
  const unsigned ownerShare_;
  LoadListener listener_;
  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable idle_;
  std::deque<Queued> tasks_;
  std::map<std::string, unsigned> runningByOwner_;
  size_t reserved_ = 0;
  size_t running_ = 0;
  bool shuttingDown_ = false;
  bool stopping_ = false;
  uint32_t flags_;
  std::vector<std::thread> workers_;
};

}  // namespace sondrel::server
