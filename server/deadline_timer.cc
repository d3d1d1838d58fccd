/*
 * Runs each action on one thread once its time_point is due, earliest first, taking them from a
 * time-ordered multimap guarded by mutex_. At wakes the thread so it can recheck the first entry.
 */
#include "server/deadline_timer.h"

namespace sondrel::server {

DeadlineTimer::DeadlineTimer() : thread_([this] { Run(); }) {}

DeadlineTimer::~DeadlineTimer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void DeadlineTimer::At(Clock::time_point when, Action action) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    actions_.emplace(when, std::move(action));
  }
  changed_.notify_all();
}

void DeadlineTimer::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (actions_.empty()) {
      changed_.wait(lock);
      continue;
    }
    const auto first = actions_.begin();
    if (first->first > Clock::now()) {
      changed_.wait_until(lock, first->first);
      continue;
    }
    Action action = std::move(first->second);
    actions_.erase(first);
    // The lock is released while the action runs, so an action may call At, and the action's
    // captures are destroyed before the lock is taken again.
    lock.unlock();
    action();
    action = nullptr;
    lock.lock();
  }
}

}  // namespace sondrel::server
