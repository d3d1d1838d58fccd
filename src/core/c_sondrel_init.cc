// Init and Uninit: bringing the client up on the first Init (settings, connection manager with
// its callbacks, hello and settings), a context with its own request channel for every caller,
// and taking everything down again with the final Uninit.
#include <algorithm>
#include <boost/thread/lock_guard.hpp>
#include <chrono>
#include <thread>
#include <vector>

#include "comm/comm_client_options.h"
#include "comm/sock_comm_client.h"
#include "comm/sock_comm_session.h"
#include "companions/monitor_calls.h"
#include "config/settings_propagation.h"
#include "core/c_sondrel.h"
#include "core/engine_version.h"
#include "logging/log.h"
#include "platform/utf8.h"
#include "protocol/hello_record.h"
#include "scan/scan_conversation.h"

namespace sondrel {
namespace {

using InitLock = boost::lock_guard<boost::recursive_mutex>;

constexpr int32_t kPoolModeOn = 1;
constexpr int32_t kHelloLength = static_cast<int32_t>(hello::kRecordSize);
// The longest wait for new sessions, in ms, and how often it looks whether they are up.
constexpr int32_t kLongestSettle = 1000;
// With the 1000 ms cap, the settle loop looks at most about a thousand times.
constexpr std::chrono::milliseconds kSettlePoll{1};

int64_t SecondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void CSondrel::SetInitEnvironment(InitEnvironment environment) {
  InitLock guard(lock_);
  environment_ = std::move(environment);
}

// BringUp runs only while initialised_ is false, so a failed first Init is tried again by the next
// call. Every successful call, first or not, returns a new context with its own channel.
int32_t CSondrel::Init(ScanContext** context, const char* path) {
  InitLock guard(lock_);
  if (!initialised_) {
    const int32_t result = BringUp(path);
    if (result != 0) {
      LOG_FATAL(logger_, "Init comm failed " << result);
      return result;
    }
  }
  // The context stays in a unique_ptr until the channel is acquired, so an exception frees it. The
  // caller then owns it until Uninit deletes it.
  auto created = std::make_unique<ScanContext>();
  created->channel = commClient_->AcquireChannel();
  *context = created.release();
  return SONDREL_STATUS_SUCCESS;
}

int32_t CSondrel::BringUp(const char* path) {
  // ServerStatusHandler drops reports while this is set, so a client brought up again after
  // TakeDown must clear it before the connection manager starts.
  shuttingDown_ = false;
  enginePath_.Assign(platform::ToWide(path != nullptr ? path : ""));
  settings_.SetLogger(logger_);
  LoadMonitors();

  const int32_t result = StartCommClient();
  LOG_TRACE(logger_, "Init Comm ret: " << result);
  if (result != 0) {
    return result;
  }
  slots_.SetCommClient(commClient_.get());
  slots_.SetTimeout(settings_.GetScanOptions().timeout);
  LoadCache();
  SettleSessions();
  // Slot pairs move only after the settle wait, which gives a server the chance to become usable
  // first.
  slots_.TransferAllSlotPairs();
  // Set last, so a failure above leaves the client uninitialised.
  initialised_ = true;
  initTime_ = SecondsNow();
  return 0;
}

// Example: settleWait 5000 is clamped to 1000 ms, and a negative settleWait to 0. With the default
// settleTime of 1000 ms the deadline is then 1000 ms or 0 ms away, and at 0 the loop never runs.
void CSondrel::SettleSessions() {
  const auto wanted =
      std::chrono::milliseconds(std::clamp(settings_.GetSettings().settleWait, 0, kLongestSettle));
  const auto deadline =
      std::chrono::steady_clock::now() + std::min(wanted, environment_.settleTime);
  const bool pairsToMove = slots_.HasPairsToTransfer();
  while (std::chrono::steady_clock::now() < deadline) {
    // statusReported_ and canScanRemote_ are set by ServerStatusHandler on the connection
    // manager's thread; this loop only polls them.
    if (commClient_->FirstPassDone() && statusReported_ && (!pairsToMove || canScanRemote_)) {
      return;
    }
    std::this_thread::sleep_for(kSettlePoll);
  }
}

bool CSondrel::LoadSettingsFile() {
  return environment_.settingsDirectory ? settings_.LoadFromFile(*environment_.settingsDirectory)
                                        : settings_.LoadFromFile();
}

int32_t CSondrel::StartCommClient() {
  boost::lock_guard<boost::mutex> guard(commClientLock_);
  commClient_ = environment_.makeCommClient ? environment_.makeCommClient()
                                            : std::make_unique<SockCommClient>();
  if (commClient_ == nullptr) {
    LOG_ERROR(logger_, "Cannot load comm client");
    return SONDREL_STATUS_COMM_CLIENT_FAILED;
  }
  // Takes localCache_ as it is at this moment.
  conversation_ = {commClient_.get(), &settings_, &cacheExclusions_, localCache_, logger_};
  commClient_->SetOption(kOptionServerGoneCallback,
                         reinterpret_cast<const void*>(&OnDemandSlotEvents::OnServerGone));
  // The server-gone callback gets the slot registry as its context; the other callbacks get the
  // client.
  commClient_->SetOption(kOptionServerGoneContext, &slots_);
  commClient_->SetOption(kOptionHelloCallback, reinterpret_cast<const void*>(&OnServerMessage));
  commClient_->SetOption(kOptionAvailabilityCallback,
                         reinterpret_cast<const void*>(&ServerStatusHandler));
  commClient_->SetOption(kOptionBestChangedCallback,
                         reinterpret_cast<const void*>(&OnBestSessionChanged));
  commClient_->SetOption(kOptionCallbackContext, this);
  commClient_->SetOption(kOptionPoolMode, &kPoolModeOn);
  commClient_->ApplyOptions();
  // The hello record is set and applied before Start.
  PushEngineVersion();
  PropagateSettings(settings_, *commClient_);

  int32_t result = commClient_->Start();
  // No server reachable yet is not a failure: Init goes on, and availability comes later through
  // ServerStatusHandler.
  if (result == SockCommSession::kNotConnected) {
    result = 0;
  }
  // On any other code commClient_ ends up null, so the caller cannot reach a half-started manager.
  if (result != 0) {
    commClient_->Stop();
    commClient_.reset();
  }
  return result;
}

void CSondrel::PushEngineVersion() {
  const std::wstring enginePath(enginePath_.View());
  const std::string version = ReadEngineVersion(enginePath);
  const std::string directory = platform::ToUtf8(enginePath);
  if (!version.empty()) {
    LOG_DEBUG(logger_, "Engine version from " << directory << " is " << version);
  } else {
    LOG_WARN(logger_, "Cannot read engine version from " << directory);
  }
  const std::vector<uint8_t> record = hello::MakeRecord(version);
  commClient_->SetOption(kOptionHelloLength, &kHelloLength);
  commClient_->SetOption(kOptionHelloPayload, record.data());
  commClient_->ApplyOptions();
}

// The context is deleted whatever the flags. Only the low byte of flags asks for the final Uninit;
// for example, 0x100 does not.
int32_t CSondrel::Uninit(ScanContext* context, int32_t flags) {
  InitLock guard(lock_);
  if (context != nullptr) {
    // -1 marks a context without a channel.
    if (context->channel != -1 && commClient_ != nullptr) {
      commClient_->ReleaseChannel(context->channel);
    }
    delete context;
  }
  if ((flags & 0xFF) != 0) {
    if (initialised_) {
      TakeDown();
    }
    initialised_ = false;
  }
  return SONDREL_STATUS_SUCCESS;
}

void CSondrel::TakeDown() {
  // Set first, so status reports arriving during the takedown no longer touch the client; the
  // monitors are unloaded last.
  shuttingDown_ = true;
  UnloadCache();
  LOG_INFO(logger_, "Uninit comm client");
  DeleteCommClient();
  UnloadMonitors();
}

void CSondrel::DeleteCommClient() {
  // Detached before the lock is taken, so the slot registry no longer reaches the manager that is
  // being stopped.
  slots_.SetCommClient(nullptr);
  boost::lock_guard<boost::mutex> guard(commClientLock_);
  if (commClient_ != nullptr) {
    commClient_->Stop();
    commClient_.reset();
  }
}

void CSondrel::OnServerMessage(const CommMessagePtr& message, void* client, void* requester) {
  // requester is taken to be the ScanContext whose request the message answers.
  if (client == nullptr) {
    return;
  }
  HandleConversationMessage(message, static_cast<ScanContext*>(requester),
                            static_cast<CSondrel*>(client)->conversation_);
}

bool CSondrel::OnBestSessionChanged(void* client) {
  if (client == nullptr) {
    // A null context is reported back to the caller as false.
    return false;
  }
  NotifyInternalMonitor(static_cast<CSondrel*>(client)->internalMonitorRegistration_.load(),
                        kEventBestSessionChanged, nullptr);
  return true;
}

}  // namespace sondrel
