// Connection set-up of a session: name resolution, the TCP connect with fall-through to the next
// address, socket options, the TLS handshake and the hello, synchronously on the calling thread
// (Connect) or asynchronously on the session's I/O thread (AsyncConnect and its handlers).
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/socket_base.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comm/blocking_deadline.h"
#include "comm/send_message.h"
#include "comm/sock_comm_session.h"
#include "comm/utc_clock.h"
#include "logging/log.h"
#include "platform/process_info.h"
#include "platform/socket_options.h"
#include "protocol/byte_reader.h"
#include "protocol/hello_record.h"
#include "protocol/little_endian.h"
#include "protocol/message_codes.h"
#include "protocol/received_message.h"

namespace sondrel {

// Publishes the socket that a blocking call is about to use, so that InterruptConnect can shut it
// down, and tells whether the call must be skipped. The check and the publication share
// interruptMutex_, which InterruptConnect takes only after raising its flag. So either the
// constructor sees the flag, or InterruptConnect finds the handle. The socket must already be
// open, because its handle is read only here.
class SockCommSession::InterruptibleCall {
 public:
  explicit InterruptibleCall(SockCommSession& session) : session_(session) {
    std::lock_guard<std::mutex> lock(session_.interruptMutex_);
    interrupted_ = session_.connectInterrupted();
    if (!interrupted_) {
      session_.blockingSocket_ = session_.socket().native_handle();
    }
  }
  // Clears the handle under the mutex, then wakes InterruptConnect so that its loop ends without
  // waiting out a 10 ms step.
  ~InterruptibleCall() {
    {
      std::lock_guard<std::mutex> lock(session_.interruptMutex_);
      session_.blockingSocket_ = kNoSocket;
    }
    session_.blockingCallEnded_.notify_all();
  }
  InterruptibleCall(const InterruptibleCall&) = delete;
  InterruptibleCall& operator=(const InterruptibleCall&) = delete;

  // The connect has been given up: the call must not be made.
  bool interrupted() const { return interrupted_; }

 private:
  SockCommSession& session_;
  bool interrupted_ = false;
};

// Raises the flag under runningDataMutex_ and notifies runningDataChanged_, so a
// ClientGetRunningServerData wait, whose predicate checks connectInterrupted(), ends at once. It
// then returns only after any blocking call's guard is gone. Nothing here clears the flag.
void SockCommSession::InterruptConnect() {
  {
    std::lock_guard<std::mutex> dataLock(runningDataMutex_);
    connectInterrupted_.store(true);
  }
  runningDataChanged_.notify_all();
  std::unique_lock<std::mutex> lock(interruptMutex_);
  // A shutdown that comes just before the call has begun does not end it, so it is repeated
  // until the call is over.
  while (blockingSocket_ != kNoSocket) {
    platform::ShutdownSocket(blockingSocket_);
    // wait_for releases interruptMutex_, which the guard's destructor needs in order to clear
    // blockingSocket_.
    blockingCallEnded_.wait_for(lock, std::chrono::milliseconds(10));
  }
}

// Returns 0 when the session connects or is already connected. It returns kNotConnected for an
// interrupt, unusable TLS settings, a failed resolve or a failed hello, and otherwise the failure
// of ConnectFirstReachable. In async mode, AsyncConnect's 0 only means the attempt has started.
int32_t SockCommSession::Connect() {
  if (IsConnected()) {
    return 0;
  }
  if (!syncMode()) {
    return AsyncConnect();
  }
  const std::string host = GetHost();
  const std::string port = GetPort();
  EndpointList endpoints;
  if (connectInterrupted() || !TlsUsable() || resolve(host, port, endpoints)) {
    return kNotConnected;
  }
  if (const int32_t failure = ConnectFirstReachable(endpoints); failure != 0) {
    return failure;
  }
  // ExchangeHello returns nothing, so its result is read back through IsConnected below; each of
  // its failure paths returns before connected_ is stored.
  if (helloLength() != 0) {
    ExchangeHello(host, port);
  } else {
    SetServerState(Server_Normal, true);
    connected_.store(true);
  }
  if (!IsConnected()) {
    Disconnect();
    return kNotConnected;
  }
  return 0;
}

// Uses the injected resolver_ when one is set, else ResolveTcp. An empty result with no error
// becomes host_not_found, so a caller that gets no error always has at least one endpoint, which
// StartConnect's endpoints.front() needs.
boost::system::error_code SockCommSession::resolve(const std::string& host, const std::string& port,
                                                   EndpointList& endpoints) {
  boost::system::error_code error = resolver_ ? resolver_(host, port, endpoints)
                                              : ResolveTcp(ownIoService(), host, port, endpoints);
  if (!error && endpoints.empty()) {
    error = boost::asio::error::host_not_found;
  }
  if (error) {
    LOG_ERROR(logger(), address() << " Error resolving query for " << host << ":" << port
                                  << ". Error: " << error.value() << " - " << error.message());
    NoteConnect(ConnectOutcome::NoSuchHost, error.message());
  }
  return error;
}

// Gives each attempt a fresh socket opened for the endpoint's protocol. The close error is
// overwritten by the open, so only a failure to open is returned. For TLS, a new stream is
// attached and its checks armed before the open.
boost::system::error_code SockCommSession::ReopenSocket(
    const boost::asio::ip::tcp::endpoint& endpoint) {
  boost::system::error_code error;
  ClearClosed();
  socket().close(error);
  if (useTls()) {
    // A stream that has been closed or failed a handshake cannot be used again.
    attach_tls(true, tlsContext());
    ArmTlsChecks();
  }
  socket().open(endpoint.protocol(), error);
  return error;
}

// Tries the endpoints in order and returns 0 at the first one that connects and, with TLS,
// completes its handshake, leaving that socket open. Otherwise it closes the socket and returns
// the last failure. If A is refused and B fails its handshake, the result is kNotConnected. If A
// fails its handshake and B is refused, the result is B's socket error value. An empty list gives
// kNotConnected.
int32_t SockCommSession::ConnectFirstReachable(const EndpointList& endpoints) {
  int32_t failure = kNotConnected;
  for (const auto& endpoint : endpoints) {
    boost::system::error_code error = ReopenSocket(endpoint);
    if (!error) {
      // Scoped to this block, so blockingSocket_ is cleared before the next endpoint's socket is
      // reopened.
      InterruptibleCall call(*this);
      if (call.interrupted()) {
        error = boost::asio::error::operation_aborted;
      } else {
        socket().connect(endpoint, error);
      }
    }
    if (error) {
      // Each failed address overwrites the connect report, so it names the last one.
      NoteConnect(OutcomeOfConnectError(error), error.message());
      failure = error.value();
      continue;
    }
    AddHostName();
    SetSocketOptions(OptionChecks::AllAtInfo);
    if (!useTls()) {
      return 0;
    }
    {
      const BlockingDeadline deadline(socket().native_handle(), socketTimeoutMs());
      InterruptibleCall call(*this);
      if (call.interrupted()) {
        error = boost::asio::error::operation_aborted;
      } else {
        tlsStream()->handshake(boost::asio::ssl::stream_base::client, error);
      }
    }
    NoteHandshake(error);
    if (!error) {
      return 0;
    }
    LOG_ERROR(logger(),
              address() << " Error on handshake " << error.value() << " " << error.message());
    // A handshake failure replaces any earlier socket error as the result.
    failure = kNotConnected;
  }
  boost::system::error_code ignored;
  socket().close(ignored);
  return failure;
}

// Appends the current time as a little-endian timestamp to the hello and waits synchronously for a
// Hello answer. The deadline and the guard cover both the send and the Receive, so
// InterruptConnect can break either one. An interrupt returns without recording an outcome.
void SockCommSession::ExchangeHello(const std::string& host, const std::string& port) {
  std::vector<uint8_t> hello = helloPayload();
  hello.resize(hello.size() + hello::kTimestampSize);
  StoreLittleEndian<uint64_t>(hello.data() + hello.size() - hello::kTimestampSize,
                              UtcMicrosecondsSince1400());
  const BlockingDeadline deadline(socket().native_handle(), socketTimeoutMs());
  const InterruptibleCall call(*this);
  if (call.interrupted()) {
    return;
  }
  const int sent = send_message(*this, 0, 0, 0, MessageType::Hello, MessageKind::Request,
                                hello.data(), static_cast<uint32_t>(hello.size()), true, 0, -1);
  if (sent != 0) {
    LOG_ERROR(logger(), address() << " Error sending hello message to " << host << ":" << port
                                  << ". Error: " << sent);
    NoteConnect(ConnectOutcome::NoHello, "the hello could not be sent");
    return;
  }
  CommMessagePtr answer;
  // answer is read only when Receive returned 0; an answer of any other message type counts as no
  // answer.
  if (Receive(answer) != 0 || ReceivedMessage(*answer).messageType() != MessageType::Hello) {
    LOG_ERROR(logger(), address() << " Error received from hello response " << host << ":" << port);
    NoteConnect(ConnectOutcome::NoHello, "the server did not answer the hello");
    return;
  }
  ProcessSyncHelloAnswer(answer);
}

// The callback sees every answer, even one that is then refused. Latency is measured only when
// both the header length and the real payload equal kEchoingAnswerSize. For example, an echoed
// 1,000,000 µs read with the clock at 1,002,500 gives 2,500 µs. A major version mismatch returns
// before connected_ is set.
void SockCommSession::ProcessSyncHelloAnswer(const CommMessagePtr& answer) {
  CallHelloCallback(answer);
  const ReceivedMessage message(*answer);
  const auto payload = message.payload();
  if (message.payloadLength() == hello::kEchoingAnswerSize &&
      payload.size() == hello::kEchoingAnswerSize) {
    const uint64_t echoed = ByteReader(payload).U64At(hello::kEchoedTimestampOffset).value_or(0);
    const uint64_t latency = UtcMicrosecondsSince1400() - echoed;
    LOG_DEBUG(logger(), address() << " client session hello from server latency in "
                                     "microseconds is : "
                                  << latency);
    RecordLatency(latency);
  }
  const uint32_t flags = hello::AnswerFlags(payload);
  if (!EvaluateHelloFlags(flags)) {
    return;
  }
  SetServerState(HelloLoadState(message.serverStatus()), true);
  connected_.store(true);
  NoteConnect(ConnectOutcome::Connected, "");
}

// Returns 0 once the first connect is started; the outcome arrives later through handle_connect
// and handle_handshake. Unlike Connect, it checks for a stop rather than an interrupt, and it
// marks the server down on an early failure.
int32_t SockCommSession::AsyncConnect() {
  if (stopRequested()) {
    return kStopRequested;
  }
  const std::string host = GetHost();
  const std::string port = GetPort();
  EndpointList endpoints;
  if (!TlsUsable() || resolve(host, port, endpoints)) {
    SetServerState(Server_Down, true);
    return kNotConnected;
  }
  // Cleared for each new connection, so that ProcessHelloAnswer sends the running-data request
  // once for it.
  runningDataRequested_.store(false);
  StartConnect(std::move(endpoints));
  return 0;
}

// Needs a nonempty list, which resolve guarantees to AsyncConnect; handle_connect passes only a
// nonempty remainder. The rest of the list travels by value inside the handler, which also holds a
// shared pointer keeping the session alive. A failed reopen goes straight to handle_connect, so
// the next address is still tried; if every reopen fails, this recurses once per address.
void SockCommSession::StartConnect(EndpointList endpoints) {
  const boost::asio::ip::tcp::endpoint endpoint = endpoints.front();
  endpoints.erase(endpoints.begin());
  const boost::system::error_code error = ReopenSocket(endpoint);
  if (error) {
    LOG_INFO(logger(),
             address() << " Cannot connect to " << endpoint << ". Error: " << error.message());
    do_close();
    SetServerState(Server_Down, true);
    handle_connect(error, std::move(endpoints));
    return;
  }
  auto handler = [self = SharedSelf(), remaining = std::move(endpoints)](
                     const boost::system::error_code& result) mutable {
    self->handle_connect(result, std::move(remaining));
  };
  // With TLS, the handler runs on the strand, the same executor the handshake handler uses.
  if (useTls()) {
    socket().async_connect(endpoint, boost::asio::bind_executor(strand(), std::move(handler)));
  } else {
    socket().async_connect(endpoint, std::move(handler));
  }
}

// A stop ends the attempt. Otherwise a failure moves on to the next address, and only the failure
// of the last address is recorded as the outcome. After a TCP connect, TLS sessions start an async
// handshake; plain sessions go to OnConnected, where only a keep-alive failure is logged, at error
// level.
void SockCommSession::handle_connect(const boost::system::error_code& error,
                                     EndpointList remaining) {
  if (error) {
    if (stopRequested()) {
      // A stop closed the socket under the connect: no further address is tried.
      do_close();
      return;
    }
    if (!remaining.empty()) {
      LogConnectFailure("", error);
      LOG_INFO(logger(), address() << " Trying with the next ip... ");
      do_close();
      StartConnect(std::move(remaining));
      return;
    }
    LogConnectFailure("handle_connect ", error);
    NoteConnect(OutcomeOfConnectError(error), error.message());
    SetServerState(Server_Down, true);
    do_close();
    return;
  }
  if (useTls()) {
    tlsStream()->async_handshake(
        boost::asio::ssl::stream_base::client,
        boost::asio::bind_executor(strand(),
                                   [self = SharedSelf()](const boost::system::error_code& result) {
                                     self->handle_handshake(result);
                                   }));
    return;
  }
  OnConnected(OptionChecks::KeepAliveAtError);
}

// A failed handshake ends the attempt and marks the server down; the addresses left unused by the
// TCP connect are not tried here.
void SockCommSession::handle_handshake(const boost::system::error_code& error) {
  NoteHandshake(error);
  if (error) {
    LogConnectFailure("handle_handshake ", error);
    SetServerState(Server_Down, true);
    do_close();
    return;
  }
  OnConnected(OptionChecks::AllAtInfo);
}

void SockCommSession::LogConnectFailure(std::string_view where,
                                        const boost::system::error_code& error) {
  LOG_INFO(logger(), address() << " Cannot connect to " << GetHost() << ":" << GetPort() << ". "
                               << where << "Error: " << error.value() << " - " << error.message());
}

// Sends the hello without the timestamp that ExchangeHello appends, then starts reading. The
// session counts as connected only once ProcessHelloAnswer accepts the answer.
void SockCommSession::OnConnected(OptionChecks checks) {
  LOG_INFO(logger(), address() << " Connected! " << GetHost() << ":" << GetPort());
  // try_to_lock, so this handler never waits for a Stop that holds connectMutex_.
  std::unique_lock<std::mutex> lock(connectMutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    // A Stop is running: it closes the connection.
    return;
  }
  const bool wasSyncMode = syncMode();
  // The hello is written synchronously from this thread.
  SetSyncMode(true);
  AddHostName();
  SetSocketOptions(checks);
  std::vector<uint8_t> hello = helloPayload();
  const int sent = send_message(*this, 0, 0, 0, MessageType::Hello, MessageKind::Request,
                                hello.empty() ? nullptr : hello.data(),
                                static_cast<uint32_t>(hello.size()), true, 0, -1);
  SetSyncMode(wasSyncMode);
  lock.unlock();
  if (sent != 0) {
    LOG_ERROR(logger(), address() << " Cannot send hello message. Error: " << sent);
    NoteConnect(ConnectOutcome::NoHello, "the hello could not be sent");
    SetServerState(Server_Down, true);
    do_close();
    return;
  }
  do_read_header();
  SetServerState(Server_Normal, true);
}

// AllAtInfo logs each option that fails at info level; any other value logs only a keep-alive
// failure, at error level. A socketTimeoutMs of zero leaves the receive and send timeouts
// untouched.
void SockCommSession::SetSocketOptions(OptionChecks checks) {
  const bool logAll = checks == OptionChecks::AllAtInfo;
  boost::system::error_code error;
  socket().set_option(boost::asio::ip::tcp::no_delay(true), error);
  if (error && logAll) {
    LOG_INFO(logger(), address() << " Cannot set TCP_NODELAY on connection.");
  }
  socket().set_option(boost::asio::socket_base::keep_alive(true), error);
  if (error && logAll) {
    LOG_INFO(logger(), address() << " Cannot set SO_KEEPALIVE on connection.");
  } else if (error) {
    LOG_ERROR(logger(), address() << " Cannot set SO_KEEPALIVE on connection.");
  }
  const uint32_t timeoutMs = socketTimeoutMs();
  if (timeoutMs == 0) {
    return;
  }
  const platform::NativeSocket native = socket().native_handle();
  if (platform::SetSocketTimeout(native, platform::SocketTimeout::Receive, timeoutMs) != 0 &&
      logAll) {
    LOG_INFO(logger(), address() << " Cannot set SO_RCVTIMEO on connection.");
  }
  if (platform::SetSocketTimeout(native, platform::SocketTimeout::Send, timeoutMs) != 0 && logAll) {
    LOG_INFO(logger(), address() << " Cannot set SO_SNDTIMEO on connection.");
  }
}

// Written from both the calling thread and the I/O thread, hence the mutex. The last call wins,
// and connectReport returns a copy under the same mutex.
void SockCommSession::NoteConnect(ConnectOutcome outcome, std::string detail) {
  const std::lock_guard<std::mutex> lock(connectReportMutex_);
  connectReport_ = {outcome, std::move(detail)};
}

ConnectReport SockCommSession::connectReport() const {
  const std::lock_guard<std::mutex> lock(connectReportMutex_);
  return connectReport_;
}

// Does nothing while helloPayload_ is shorter than a whole record. The host name comes from
// hostNameQuery_ when it is set, else from the platform. The name is logged with the major and
// minor versions read from the record, or 0 where a read fails.
void SockCommSession::AddHostName() {
  std::lock_guard<std::mutex> lock(helloMutex_);
  if (helloPayload_.size() < hello::kRecordSize) {
    return;
  }
  const std::string name =
      hello::CopyHostName(helloPayload_, hostNameQuery_ ? hostNameQuery_() : platform::HostName());
  const ByteReader record(helloPayload_);
  LOG_INFO(logger(), address() << " Detected client hostname is: " << name << " "
                               << record.U16At(hello::kVersionMajorOffset).value_or(0) << " "
                               << record.U16At(hello::kVersionMinorOffset).value_or(0));
}

}  // namespace sondrel
