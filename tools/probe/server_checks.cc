/*
 * Runs one connect per server, each on a thread of its own, then collects the outcomes. Each
 * thread runs its session's Start, sets its done flag under mutex_ and notifies checkEnded_.
 * Finish waits on that until the deadline, interrupts the checks still running, joins every thread
 * and builds the results. StopAll, called from the destructor, interrupts and joins any thread not
 * yet joined and discards every session.
 */
#include "tools/probe/server_checks.h"

#include <algorithm>
#include <string>

#include "comm/session_pool.h"
#include "comm/sock_comm_client.h"
#include "comm/sock_comm_session.h"

namespace sondrel::probe {

ServerChecks::ServerChecks(SockCommClient& client, const std::vector<CommServerEntry>& servers) {
  // The threads start only in the second loop, after running_ has stopped growing, because each
  // one captures a reference to its own element.
  running_.reserve(servers.size());
  for (const CommServerEntry& entry : servers) {
    running_.push_back({entry, client.CreatePoolSession(entry), {}, false});
  }
  for (Running& check : running_) {
    check.thread = std::thread([this, &check] {
      try {
        check.session->Start();
      } catch (const std::exception&) {
        // A session that could not be started reports what its connect noted.
      }
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        // done is written under mutex_ so that Finish's wait predicate reads it consistently. The
        // notify follows the unlock.
        check.done = true;
      }
      checkEnded_.notify_all();
    });
  }
}

ServerChecks::~ServerChecks() {
  StopAll();
}

std::vector<ServerCheck> ServerChecks::Finish(std::chrono::steady_clock::time_point deadline) {
  std::vector<bool> inTime;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // With no servers all_of is true and the wait returns at once.
    checkEnded_.wait_until(lock, deadline, [this] {
      return std::all_of(running_.begin(), running_.end(),
                         [](const Running& check) { return check.done; });
    });
    // This snapshot of done is taken under the lock, so a check that ends after it still counts as
    // late.
    for (const Running& check : running_) {
      inTime.push_back(check.done);
    }
  }
  for (size_t i = 0; i < running_.size(); ++i) {
    if (!inTime[i]) {
      // Only the late checks are interrupted; join then waits for Start to return.
      running_[i].session->InterruptConnect();
    }
    running_[i].thread.join();
  }
  std::vector<ServerCheck> checks;
  for (size_t i = 0; i < running_.size(); ++i) {
    const Running& check = running_[i];
    // A late check is reported as TimedOut whatever its connect report says. The session is handed
    // out only when the check connected in time.
    ServerCheck result{check.entry, check.session->connectReport(), nullptr};
    if (!inTime[i]) {
      result.connect = {ConnectOutcome::TimedOut, "no answer in time"};
    } else if (result.connect.outcome == ConnectOutcome::Connected) {
      result.session = check.session;
    }
    checks.push_back(std::move(result));
  }
  return checks;
}

void ServerChecks::StopAll() {
  for (Running& check : running_) {
    // Threads joined by Finish are no longer joinable, so after Finish only DiscardSession runs
    // here.
    if (check.thread.joinable()) {
      check.session->InterruptConnect();
      check.thread.join();
    }
    DiscardSession(check.session);
  }
}

}  // namespace sondrel::probe
