// Where a session's received messages go, without the socket: the answers that concern the session
// itself (hello, ping, running-server data, and the load flags of a final answer) go to the
// session through a DispatchSink; everything else goes by channel index to the channel that waits
// for it, the special channel or, for the broadcast index, every channel in use; a request that
// nothing can take is answered with an error reply through the sink. Runs on the session's I/O
// thread; a fuzz target and the unit tests drive it with a sink of their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "logging/log.h"
#include "protocol/comm_message.h"

namespace sondrel {

class ChannelSessionProvider;
class ChannelTable;
class ReceivedMessage;
class SockCommSession;
class SockThreadChannel;

// What the dispatcher needs of its session.
class DispatchSink {
 public:
  virtual ~DispatchSink() = default;
  // The server's load flags, from a final answer (or, with `fromPing`, a ping answer).
  virtual void ApplyLoadFlags(uint32_t serverStatus, bool fromPing) = 0;
  // False when the answer refuses the client: the hello then goes to no channel.
  virtual bool ProcessHelloAnswer(const CommMessagePtr& message,
                                  const ReceivedMessage& received) = 0;
  virtual void ProcessPingAnswer(const ReceivedMessage& received) = 0;
  virtual void ProcessRunningServerData(const ReceivedMessage& received) = 0;
  // A message for every channel: the server is going away.
  virtual void ServerGone() = 0;
  // Answers `received`, a request, with error code `code`.
  virtual void SendErrorReply(const ReceivedMessage& received, uint32_t code) = 0;
  // What the session's log lines begin with.
  virtual const void* LogAddress() const = 0;
};

class SessionDispatcher {
 public:
  // `channels` is the session's table (it may change or be null); `provider`, when there is
  // one, says which channel of the table is bound to `owner`.
  SessionDispatcher(DispatchSink& sink, LoggerPtr logger,
                    const std::atomic<ChannelTable*>& channels, ChannelSessionProvider* provider,
                    const SockCommSession* owner);

  void Dispatch(CommMessagePtr message);
  // The channel of the table at `index`, as it is bound to the session; null when none is.
  std::shared_ptr<SockThreadChannel> ChannelOf(int32_t index);

 private:
  void Route(const CommMessagePtr& message, const ReceivedMessage& received);
  // The channel to deliver to: through the provider when there is one, else the table's entry.
  std::shared_ptr<SockThreadChannel> ChannelFor(int32_t index,
                                                const std::shared_ptr<SockThreadChannel>& entry);

  DispatchSink& sink_;
  LoggerPtr logger_;
  const std::atomic<ChannelTable*>& channels_;
  ChannelSessionProvider* const provider_;
  const SockCommSession* const owner_;
};

}  // namespace sondrel
