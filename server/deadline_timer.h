// One thread that runs actions at their time: the deadlines of scans that hold no worker while
// they wait for a client. An action runs on that thread, once, unless the timer stops first;
// it must be short and must not wait for the client.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace sondrel::server {

class DeadlineTimer {
 public:
  using Clock = std::chrono::steady_clock;
  using Action = std::function<void()>;

  DeadlineTimer();
  // Stops: actions not yet due never run.
  ~DeadlineTimer();
  DeadlineTimer(const DeadlineTimer&) = delete;
  DeadlineTimer& operator=(const DeadlineTimer&) = delete;

  void At(Clock::time_point when, Action action);

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::multimap<Clock::time_point, Action> actions_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace sondrel::server
