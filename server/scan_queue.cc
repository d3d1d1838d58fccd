/*
 * Runs queued tasks on a fixed set of worker threads under one mutex. Reserve and Submit count
 * places, and reserved plus queued tasks are held to the capacity, while running tasks are not
 * counted. After each change the load flags are recomputed under the lock, and the listener is
 * called outside it.
 */
#include "server/scan_queue.h"

#include <algorithm>

#include "protocol/load_flags.h"

namespace sondrel::server {

// Capacity 10 gives a high-water mark of 7, and capacity 1 gives 1 rather than 0. A share of 0
// means every worker, and a share above the worker count is lowered to it.
ScanQueue::ScanQueue(unsigned workers, size_t capacity, unsigned ownerShare)
    : workerCount_(std::max(1u, workers)),
      capacity_(std::max<size_t>(1, capacity)),
      highWater_(std::max<size_t>(1, capacity_ * 3 / 4)),
      ownerShare_(ownerShare == 0 ? workerCount_ : std::min(ownerShare, workerCount_)),
      flags_(load_flags::kUnderloaded) {}

ScanQueue::~ScanQueue() {
  Stop();
}

void ScanQueue::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (unsigned i = 0; i < workerCount_; ++i) {
    workers_.emplace_back([this] { RunWorker(); });
  }
}

bool ScanQueue::Reserve() {
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // With capacity 4, three reserved and one queued task refuse the next scan.
    if (shuttingDown_ || stopping_ || reserved_ + tasks_.size() >= capacity_) {
      return false;
    }
    ++reserved_;
    changed = UpdateFlags();
  }
  Notify(changed);
  return true;
}

void ScanQueue::Submit(const std::string& owner, Task task) {
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tasks are accepted even after BeginShutdown, so scans holding places still run.
    if (reserved_ > 0) {
      --reserved_;
    }
    tasks_.push_back({owner, std::move(task)});
    changed = UpdateFlags();
  }
  work_.notify_one();
  Notify(changed);
}

void ScanQueue::BeginShutdown() {
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shuttingDown_ = true;
    changed = UpdateFlags();
  }
  Notify(changed);
}

bool ScanQueue::IdleLocked() const {
  return tasks_.empty() && running_ == 0 && reserved_ == 0;
}

bool ScanQueue::WaitIdle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  return idle_.wait_until(lock, deadline, [this] { return IdleLocked(); });
}

void ScanQueue::Stop() {
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    // The threads are joined outside the lock, so they can take it to finish the remaining tasks.
    workers.swap(workers_);
  }
  work_.notify_all();
  for (std::thread& worker : workers) {
    worker.join();
  }
}

uint32_t ScanQueue::LoadFlags() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return flags_;
}

size_t ScanQueue::queued() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tasks_.size();
}

size_t ScanQueue::waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reserved_;
}

size_t ScanQueue::running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

ScanQueue::Queued ScanQueue::TakeNext() {
  // With a share of 2, owner A running 2 and tasks [A, B], B is taken.
  auto next = std::find_if(tasks_.begin(), tasks_.end(), [this](const Queued& queued) {
    const auto found = runningByOwner_.find(queued.owner);
    return found == runningByOwner_.end() || found->second < ownerShare_;
  });
  if (next == tasks_.end()) {
    next = tasks_.begin();
  }
  Queued taken = std::move(*next);
  tasks_.erase(next);
  return taken;
}

void ScanQueue::RunWorker() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    work_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    // Only a stop with nothing left ends the worker, so queued tasks still run.
    if (tasks_.empty()) {
      return;
    }
    Queued next = TakeNext();
    ++running_;
    ++runningByOwner_[next.owner];
    bool changed = UpdateFlags();
    // The task runs unlocked; Notify also runs unlocked because LoadFlags takes the same mutex.
    lock.unlock();
    Notify(changed);
    next.task();
    // Releases what the task captured before the lock is taken again.
    next.task = nullptr;
    lock.lock();
    --running_;
    if (--runningByOwner_[next.owner] == 0) {
      runningByOwner_.erase(next.owner);
    }
    changed = UpdateFlags();
    if (IdleLocked()) {
      idle_.notify_all();
    }
    lock.unlock();
    Notify(changed);
    lock.lock();
  }
}

uint32_t ScanQueue::ComputeFlags() const {
  // Capacity 8 gives overloaded from 6 reserved or queued scans.
  if (shuttingDown_ || reserved_ + tasks_.size() >= highWater_) {
    return load_flags::kOverloaded;
  }
  if (tasks_.empty() && running_ < workerCount_) {
    return load_flags::kUnderloaded;
  }
  return load_flags::kNormal;
}

bool ScanQueue::UpdateFlags() {
  const uint32_t flags = ComputeFlags();
  const bool changed = flags != flags_;
  flags_ = flags;
  return changed;
}

void ScanQueue::Notify(bool changed) {
  if (changed && listener_) {
    listener_(LoadFlags());
  }
}

}  // namespace sondrel::server
