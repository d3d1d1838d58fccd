// What the session does with what its dispatcher hands back: every received message, and the
// records the session makes up itself when the connection is lost or a write fails, pass through
// process_message to the SessionDispatcher on the I/O thread; the hello, ping and running-server
// data answers and the load flags come back here.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>

#include "comm/send_message.h"
#include "comm/sock_comm_session.h"
#include "comm/utc_clock.h"
#include "logging/log.h"
#include "protocol/hello_record.h"
#include "protocol/message_codes.h"
#include "protocol/received_message.h"
#include "protocol/running_data.h"
#include "protocol/session_records.h"

namespace sondrel {
namespace {

// The log line of each load flag when a ping answer reports it, in the order of kLoadFlags.
constexpr const char* kLoadFlagLines[] = {
    " client session is Server_Underloaded",
    " client session is Server_Normal",
    " client session is Server_Overloaded",
    " client session is Server_Normal",
};
static_assert(std::size(kLoadFlagLines) == std::size(kLoadFlags));

// Only the last load flag of a ping answer counts towards the state's count.
constexpr size_t kCountingPingFlag = 3;

}  // namespace

void SockCommSession::process_message(CommMessagePtr message) {
  dispatcher_.Dispatch(std::move(message));
}

void SockCommSession::ServerGone() {
  SetServerState(Server_Down, true);
}

void SockCommSession::SendErrorReply(const ReceivedMessage& received, uint32_t code) {
  std::array<uint8_t, kErrorCodeSize> payload = MakeErrorCode(code);
  send_message(*this, received.requestSeq(), received.channelIndex(), received.conversationId(),
               MessageType::ErrorReply, MessageKind::ErrorAnswer, payload.data(), payload.size(),
               true, 0, -1);
}

void SockCommSession::ApplyLoadFlags(uint32_t serverStatus, bool fromPing) {
  for (size_t i = 0; i < std::size(kLoadFlags); ++i) {
    if ((serverStatus & kLoadFlags[i].bit) == 0) {
      continue;
    }
    if (fromPing) {
      LOG_DEBUG(logger(), address() << kLoadFlagLines[i]);
    }
    SetServerState(kLoadFlags[i].state, !fromPing || i == kCountingPingFlag);
  }
}

bool SockCommSession::ProcessHelloAnswer(const CommMessagePtr& message,
                                         const ReceivedMessage& received) {
  CallHelloCallback(message);
  const uint32_t flags = hello::AnswerFlags(received.payload());
  if (!EvaluateHelloFlags(flags)) {
    SetServerState(Server_Down, true);
    do_close();
    return false;
  }
  SetServerState(Server_Normal, true);
  connected_.store(true);
  NoteConnect(ConnectOutcome::Connected, "");
  if (connectAsync_.load() && !runningDataRequested_.exchange(true)) {
    SendRunningDataRequest();
  }
  return true;
}

bool SockCommSession::EvaluateHelloFlags(uint32_t flags) {
  const bool allowed = (flags & hello::kMajorVersionMismatch) == 0;
  if (!allowed) {
    LOG_ERROR(logger(),
              address() << " Major version mismatch! Cannot continue!!! Launch a product update.");
  }
  if ((flags & hello::kMinorVersionMismatch) != 0) {
    LOG_INFO(logger(), address() << " Minor version mismatch! Launch a product update.");
  }
  if ((flags & hello::kEngineMajorMismatch) != 0) {
    LOG_INFO(logger(), address() << " Engine version major mismatch. Will scan without context! "
                                    "Perform a signature update!");
  }
  if ((flags & hello::kEngineMinorMismatch) != 0) {
    LOG_INFO(logger(), address() << " Engine version minor mismatch. Perform a signature update!");
  }
  if (!allowed) {
    LOG_FATAL(logger(),
              address() << " server dows not allow connection. Perform signature and product "
                           "update! "
                        << flags);
    NoteConnect(ConnectOutcome::VersionMismatch,
                "the server does not accept this client's major version");
  }
  return allowed;
}

void SockCommSession::ProcessPingAnswer(const ReceivedMessage& received) {
  const auto payload = received.payload();
  if (received.payloadLength() == 0) {
    pingEchoes_.store(false);
  } else if (auto echoed = PingTimestamp(payload)) {
    // An answer of 1 to 7 bytes echoes, but carries no whole timestamp to measure with.
    const auto latency = static_cast<int64_t>(UtcMicrosecondsSince1400() - *echoed);
    LOG_DEBUG(logger(), address() << " client session received ping from server latency in "
                                     "microseconds is : "
                                  << latency);
    RecordLatency(static_cast<uint64_t>(latency));
  }
  // Cleared once the answer is taken into account: PingServer, which waits for the clear, and
  // the drop rule after it then see the latency and the count of slow pings this answer made.
  {
    const std::lock_guard<std::mutex> lock(pingAnswerMutex_);
    pingOutstanding_.store(0);
  }
  pingAnswered_.notify_all();
  const CommServerEntry entry = serverEntry();
  LOG_DEBUG(logger(), address() << " client session received ping from server: " << entry.address
                                << " usessl: " << entry.useSSL
                                << " load: " << received.serverStatus());
  ApplyLoadFlags(received.serverStatus(), true);
}

void SockCommSession::RecordLatency(uint64_t latencyUs) {
  lastLatencyUs_.store(static_cast<int64_t>(
      std::min<uint64_t>(latencyUs, static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))));
  if (latencyUs > latencyThresholdUs()) {
    slowPingCount_.fetch_add(1);
  } else {
    slowPingCount_.store(0);
  }
}

void SockCommSession::ProcessRunningServerData(const ReceivedMessage& received) {
  const std::optional<running_data::RunningData> data =
      running_data::ParseRecord(received.payload());
  if (!data) {
    LOG_ERROR(logger(), address() << " Could not deserialize a ServerGetRunningServerData");
    return;
  }
  // Logged before the waiting Start can go on and log that it has the data.
  LOG_INFO(logger(), address() << " Obtained server data. ID: " << FormatServerIdentity(data->id)
                               << "Version: " << data->versionMajor << "." << data->versionMinor);
  {
    std::lock_guard<std::mutex> lock(runningDataMutex_);
    serverRunningId_ = data->id;
    serverVersionMajor_ = data->versionMajor;
    serverVersionMinor_ = data->versionMinor;
    runningDataObtained_.store(true);
  }
  runningDataChanged_.notify_all();
}

int SockCommSession::SendRunningDataRequest() {
  std::array<uint8_t, running_data::kRequestSize> request = running_data::MakeRequest();
  return send_message(*this, 0, 0, 0, MessageType::ClientGetRunningServerData, MessageKind::Request,
                      request.data(), request.size(), true, 0,
                      static_cast<int32_t>(requestTimeoutMs()));
}

void SockCommSession::ClientGetRunningServerData() {
  const int sent = SendRunningDataRequest();
  if (sent != 0) {
    LOG_ERROR(logger(),
              address() << " ClientGetRunningServerData: sending/receiving the message returned "
                        << sent);
    return;
  }
  std::unique_lock<std::mutex> lock(runningDataMutex_);
  runningDataChanged_.wait_for(lock, std::chrono::milliseconds(requestTimeoutMs()), [this] {
    return runningDataObtained() || stopRequested() || connectInterrupted();
  });
  lock.unlock();
  if (runningDataObtained()) {
    LOG_INFO(logger(), address() << " Obtained running-server data");
  } else {
    LOG_WARN(logger(), address() << " Not obtained running-server data");
  }
}

}  // namespace sondrel
