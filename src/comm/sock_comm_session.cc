/*
 * Runs one session's lifecycle on its own io_context and I/O thread. Start connects either on the
 * calling thread (briefly switching into synchronous mode) or by posting AsyncConnect, then arms a
 * keep-alive timer and launches the thread; Stop marks the stop, closes and cancels the timer
 * through the I/O thread, and joins it. Read errors are only logged, while write errors and close
 * feed locally built error-answer records into process_message so that waiting channels are
 * released. Server entry, hello payload, callback and running-server data each sit behind their
 * own mutex.
 */
#include "comm/sock_comm_session.h"

#include <boost/asio/post.hpp>
#include <exception>
#include <utility>

#include "comm/channel_table.h"
#include "comm/request_result.h"
#include "comm/sock_thread_channel.h"
#include "logging/log.h"
#include "protocol/frame_layout.h"
#include "protocol/little_endian.h"
#include "protocol/message_codes.h"
#include "protocol/received_message.h"

namespace sondrel {
namespace {

// The first keep-alive tick comes 1 second after Start, then one every 30 seconds for as long as
// timerStopped_ stays false.
constexpr std::chrono::seconds kFirstKeepAlive{1};
constexpr std::chrono::seconds kKeepAliveInterval{30};
// Consecutive request time-outs after which the server counts as down.
constexpr int32_t kTimeoutsForDown = 3;

// A record as the read loop delivers it (message header, 4-byte payload, trailer), made up by the
// session itself: an error answer with `code` for channel `channelIndex`.
CommMessagePtr SyntheticErrorAnswer(int32_t channelIndex, uint32_t code) {
  // The record holds the frame overhead plus a 4-byte payload, with each field written
  // little-endian at its frame offset; when Allocate yields null, every caller skips delivery.
  CommMessagePtr record = CommMessage::Allocate(frame::kBodyOverhead + 4);
  if (record != nullptr) {
    uint8_t* bytes = record->data();
    StoreLittleEndian<int32_t>(bytes + frame::kChannelIndex, channelIndex);
    StoreLittleEndian<uint32_t>(bytes + frame::kMessageKind, MessageKind::ErrorAnswer);
    StoreLittleEndian<uint32_t>(bytes + frame::kPayloadLength, 4);
    StoreLittleEndian<uint32_t>(bytes + frame::kPayload, code);
  }
  return record;
}

}  // namespace

SockCommSession::SockCommSession(std::string_view loggerCategory,
                                 ChannelSessionProvider* channelProvider)
    : CommSocketBase(*ownIoService_, loggerCategory),
      dispatcher_(*this, logger(), channels_, channelProvider, this),
      keepAliveTimer_(*ownIoService_) {}

SockCommSession::~SockCommSession() {
  // Set first so that a keep-alive tick already queued does not re-arm; the io_context is stopped
  // before the join so that run() returns.
  timerStopped_.store(true);
  if (ioThread_.joinable()) {
    ownIoService().stop();
    if (ioThread_.get_id() == std::this_thread::get_id()) {
      // The last reference went away inside a handler: the thread ends on its own and keeps the
      // io_context alive until then.
      ioThread_.detach();
    } else {
      ioThread_.join();
    }
  }
}

std::shared_ptr<SockCommSession> SockCommSession::SharedSelf() {
  // Requires the session to be owned by a shared_ptr; shared_from_this comes from the socket base,
  // hence the cast.
  return std::static_pointer_cast<SockCommSession>(shared_from_this());
}

void SockCommSession::close() {
  // The state goes down before the socket closes; the broadcast to kAllChannels with Stopping
  // releases every requester waiting on the session's channels.
  SetServerState(Server_Down, true);
  connected_.store(false);
  LOG_INFO(logger(), address() << " Closing connection");
  do_close();
  LOG_INFO(logger(), address() << " Connection closed");
  if (!syncMode()) {
    if (CommMessagePtr broadcast = SyntheticErrorAnswer(kAllChannels, RequestResult::Stopping)) {
      process_message(std::move(broadcast));
    }
  }
}

void SockCommSession::on_read_error(const boost::system::error_code& error) {
  if (!stopRequested()) {
    LOG_INFO(logger(), address() << " on_read_error:" << error.message());
  }
}

void SockCommSession::on_write_error(const boost::system::error_code& error) {
  LOG_INFO(logger(), address() << " on_write_error: " << error.value() << " " << error.message());
  // Delivered as an error answer for channel index 0, carrying the error's value as its code.
  if (CommMessagePtr record = SyntheticErrorAnswer(0, static_cast<uint32_t>(error.value()))) {
    process_message(std::move(record));
  }
}

int SockCommSession::Receive(CommMessagePtr& message) {
  const int result = CommSocketBase::Receive(message);
  if (result != 0) {
    return result;
  }
  // Reached only after a successful receive; a channel index with no channel leaves nothing to
  // update.
  const ReceivedMessage received(*message);
  if (auto channel = dispatcher_.ChannelOf(received.channelIndex())) {
    channel->SetConversationId(received.conversationId());
  }
  return 0;
}

int32_t SockCommSession::Start() {
  // Cleared first so that an earlier Stop does not linger; a running I/O thread makes a second
  // Start return 0 without doing anything.
  stopRequested_.store(false);
  if (syncMode() || ioThread_.joinable()) {
    return 0;
  }
  // An io_context that has been stopped returns from run() at once until it is restarted.
  ownIoService().restart();
  bool connectFailed = false;
  if (connectAsync_.load()) {
    boost::asio::post(ownIoService(), [self = SharedSelf()] { self->AsyncConnect(); });
  } else {
    // Synchronous mode makes Connect take the blocking path on this thread instead of posting
    // AsyncConnect.
    SetSyncMode(true);
    const int32_t result = Connect();
    SetSyncMode(false);
    if (result == 0) {
      StartReading();
    } else {
      // A failed connect still starts the timer and the I/O thread, and Start still returns 0.
      connectFailed = true;
      SetServerState(Server_Down, true);
    }
  }
  timerStopped_.store(false);
  ArmKeepAlive(kFirstKeepAlive);
  ioThreadRunning_.store(true);
  // The thread captures the io_context's shared_ptr and copies of logger and address, never the
  // session, so the session can be destroyed while the thread runs.
  ioThread_ = std::thread([io = ownIoService_, logger = logger(), address = address()] {
    // A handler that throws must not end the host process: the failure is logged and the
    // session's I/O goes on.
    while (true) {
      try {
        io->run();
        return;
      } catch (const std::exception& exception) {
        LOG_ERROR(logger, address << " I/O thread: " << exception.what());
      }
    }
  });
  // An asynchronous connect asks once its hello has been accepted.
  if (!connectFailed && !connectAsync_.load()) {
    ClientGetRunningServerData();
  }
  return 0;
}

void SockCommSession::Stop() {
  // connectMutex_ is held for the whole stop. stopRequested_ is set under runningDataMutex_ and
  // then notified, so a wait for running-server data wakes and sees the stop.
  std::lock_guard<std::mutex> lock(connectMutex_);
  {
    std::lock_guard<std::mutex> dataLock(runningDataMutex_);
    stopRequested_.store(true);
  }
  runningDataChanged_.notify_all();
  if (syncMode()) {
    return;
  }
  auto self = SharedSelf();
  RunOnIoThread([self] { self->close(); });
  // Set before the cancel is posted, so a tick already in the queue ends its chain instead of
  // re-arming.
  timerStopped_.store(true);
  RunOnIoThread([self] { self->keepAliveTimer_.cancel(); });
  JoinIoThread();
}

int32_t SockCommSession::Restart() {
  Stop();
  return Start();
}

void SockCommSession::Disconnect() {
  // Synchronous mode has no I/O thread to post to, so the full close runs here; otherwise only
  // do_close is posted, and the state is left as it is.
  if (syncMode()) {
    connected_.store(false);
    close();
    return;
  }
  RunOnIoThread([self = SharedSelf()] { self->do_close(); });
}

void SockCommSession::RunOnIoThread(std::function<void()> work) {
  // With no I/O thread running, the work runs inline on the caller; with TLS it goes through the
  // strand so that it does not interleave with the stream's own handlers.
  if (!ioThreadRunning_.load()) {
    work();
  } else if (useTls()) {
    boost::asio::post(strand(), std::move(work));
  } else {
    boost::asio::post(ownIoService(), std::move(work));
  }
}

void SockCommSession::StartReading() {
  // With TLS the first read is posted through the strand; a plain socket starts reading on the
  // calling thread.
  if (useTls()) {
    boost::asio::post(strand(), [self = SharedSelf()] { self->do_read_header(); });
  } else {
    do_read_header();
  }
}

void SockCommSession::ArmKeepAlive(std::chrono::seconds delay) {
  keepAliveTimer_.expires_after(delay);
  // The timer only keeps the I/O thread busy: it does not keep the session alive.
  keepAliveTimer_.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
    auto base = weak.lock();
    // A cancelled timer, or a session already gone, ends the chain of re-arms.
    if (error || base == nullptr) {
      return;
    }
    auto self = std::static_pointer_cast<SockCommSession>(base);
    if (!self->timerStopped()) {
      self->ArmKeepAlive(kKeepAliveInterval);
    }
  });
}

void SockCommSession::JoinIoThread() {
  // Joining from the I/O thread itself would fail, so in that case the thread is left alone and
  // ioThreadRunning_ stays true.
  if (ioThread_.joinable() && ioThread_.get_id() != std::this_thread::get_id()) {
    ioThread_.join();
    ioThreadRunning_.store(false);
  }
}

int32_t SockCommSession::SetHelloCallback(void* context, MessageCallback callback) {
  std::lock_guard<std::mutex> lock(callbackMutex_);
  helloContext_ = context;
  helloCallback_ = callback;
  return 0;
}

void SockCommSession::CallHelloCallback(const CommMessagePtr& message) {
  // Copied under the lock and called outside it, so a callback may call SetHelloCallback without
  // deadlocking.
  MessageCallback callback = nullptr;
  void* context = nullptr;
  {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    callback = helloCallback_;
    context = helloContext_;
  }
  if (callback != nullptr) {
    callback(message, context, nullptr);
  }
}

void SockCommSession::LogTraffic() {
  log_traffic();
}

void SockCommSession::SetChannels(ChannelTable* channels) {
  channels_.store(channels);
}

void SockCommSession::SetHost(const std::string& host) {
  std::lock_guard<std::mutex> lock(entryMutex_);
  serverEntry_.address = host;
}

void SockCommSession::SetNodeId(const std::string& nodeId) {
  std::lock_guard<std::mutex> lock(entryMutex_);
  serverEntry_.nodeid = nodeId;
}

void SockCommSession::SetPort(const std::string& port) {
  std::lock_guard<std::mutex> lock(entryMutex_);
  serverEntry_.port = port;
}

std::string SockCommSession::GetHost() const {
  std::lock_guard<std::mutex> lock(entryMutex_);
  return serverEntry_.address;
}

std::string SockCommSession::GetPort() const {
  std::lock_guard<std::mutex> lock(entryMutex_);
  return serverEntry_.port;
}

void SockCommSession::SetServerEntry(const CommServerEntry& entry) {
  std::lock_guard<std::mutex> lock(entryMutex_);
  serverEntry_ = entry;
}

CommServerEntry SockCommSession::serverEntry() const {
  std::lock_guard<std::mutex> lock(entryMutex_);
  return serverEntry_;
}

void SockCommSession::SetHelloPayload(const uint8_t* payload, uint32_t length) {
  std::lock_guard<std::mutex> lock(helloMutex_);
  // A null payload clears it, and an empty hello means no hello is sent at connect.
  if (payload == nullptr) {
    helloPayload_.clear();
  } else {
    helloPayload_.assign(payload, payload + length);
  }
}

std::vector<uint8_t> SockCommSession::helloPayload() const {
  std::lock_guard<std::mutex> lock(helloMutex_);
  return helloPayload_;
}

uint32_t SockCommSession::helloLength() const {
  std::lock_guard<std::mutex> lock(helloMutex_);
  return static_cast<uint32_t>(helloPayload_.size());
}

void SockCommSession::SetResolver(Resolver resolver) {
  resolver_ = std::move(resolver);
}

void SockCommSession::SetHostNameQuery(HostNameQuery query) {
  hostNameQuery_ = std::move(query);
}

void SockCommSession::RecordRequestTimeout() {
  // fetch_add returns the previous count: on the third time-out 2 + 1 = 3 ≥ 3 marks the server
  // down, and every later time-out marks it again until ClearTimeoutCount.
  if (timeoutCount_.fetch_add(1) + 1 >= kTimeoutsForDown) {
    SetServerState(Server_Down, true);
  }
}

ServerIdentity SockCommSession::serverRunningId() const {
  std::lock_guard<std::mutex> lock(runningDataMutex_);
  return serverRunningId_;
}

uint16_t SockCommSession::serverVersionMajor() const {
  std::lock_guard<std::mutex> lock(runningDataMutex_);
  return serverVersionMajor_;
}

uint16_t SockCommSession::serverVersionMinor() const {
  std::lock_guard<std::mutex> lock(runningDataMutex_);
  return serverVersionMinor_;
}

}  // namespace sondrel
