/*
 * Sorts each received message. Answers about the session itself go to the DispatchSink. Everything
 * else is routed by channel index to the special channel, to a table entry, or, for the broadcast
 * index, to every channel in use. A request that reaches no channel is answered with an error
 * reply that carries the delivery result.
 */
#include "comm/session_dispatcher.h"

#include "comm/channel_session_provider.h"
#include "comm/channel_table.h"
#include "comm/request_result.h"
#include "comm/sock_thread_channel.h"
#include "protocol/message_codes.h"
#include "protocol/received_message.h"

namespace sondrel {

SessionDispatcher::SessionDispatcher(DispatchSink& sink, LoggerPtr logger,
                                     const std::atomic<ChannelTable*>& channels,
                                     ChannelSessionProvider* provider, const SockCommSession* owner)
    : sink_(sink),
      logger_(std::move(logger)),
      channels_(channels),
      provider_(provider),
      owner_(owner) {}

// A ScanFinished final answer first updates the load flags and is then still routed to its
// channel; other ScanFinished kinds are dropped. A hello is routed only when ProcessHelloAnswer
// accepts it; ping and running-server answers end at the sink.
void SessionDispatcher::Dispatch(CommMessagePtr message) {
  if (message == nullptr) {
    return;
  }
  const ReceivedMessage received(*message);
  switch (received.messageType()) {
    case MessageType::ScanFinished:
      if (received.messageKind() != MessageKind::FinalAnswer) {
        return;
      }
      sink_.ApplyLoadFlags(received.serverStatus(), false);
      break;
    case MessageType::Hello:
      if (!sink_.ProcessHelloAnswer(message, received)) {
        return;
      }
      break;
    case MessageType::Ping:
      sink_.ProcessPingAnswer(received);
      return;
    case MessageType::ClientGetRunningServerData:
      sink_.ProcessRunningServerData(received);
      return;
    default:
      break;
  }
  Route(message, received);
}

void SessionDispatcher::Route(const CommMessagePtr& message, const ReceivedMessage& received) {
  const void* address = sink_.LogAddress();
  // Stays NoChannel unless a channel's Deliver sets it; this value becomes the code of any error
  // reply.
  int32_t result = DeliveryResult::NoChannel;
  const int32_t index = received.channelIndex();
  ChannelTable* table = channels_.load();
  // Looked up under the table's own lock, which is released before the provider's lookup.
  const std::shared_ptr<SockThreadChannel> entry = table != nullptr ? table->At(index) : nullptr;
  // With a provider, the special channel is found through it even when the table has no entry;
  // without one, the index is routed like any other.
  if (index == kSpecialChannelIndex && provider_ != nullptr) {
    if (auto channel = provider_->GetChannel(index, owner_)) {
      result = channel->Deliver(message);
    }
  } else if (entry != nullptr) {
    if (auto channel = ChannelFor(index, entry)) {
      result = channel->Deliver(message);
    }
  } else if (index == kAllChannels) {
    LOG_INFO(logger_, address << " Server appears to be down. Will notify all channels");
    sink_.ServerGone();
    if (table != nullptr) {
      for (const auto& tableEntry : table->Channels()) {
        if (!tableEntry->inUse()) {
          continue;
        }
        if (auto channel = ChannelFor(tableEntry->index(), tableEntry)) {
          channel->Deliver(message);
        }
      }
    }
  } else {
    LOG_INFO(logger_, address << " Received message has as target an unexisting channel " << index);
  }

  // A broadcast never gets an error reply, even when no channel took it.
  if (result == DeliveryResult::Delivered || index == kAllChannels) {
    return;
  }
  // Only a request that expects an answer gets a reply; other undelivered messages are just
  // logged.
  if (MessageKind::ExpectsAnswer(received.messageKind())) {
    sink_.SendErrorReply(received, static_cast<uint32_t>(result));
  }
  LOG_INFO(logger_, address << " Received message cannot be processed. " << received.route() << " "
                            << received.conversationId() << " " << received.payloadLength());
}

std::shared_ptr<SockThreadChannel> SessionDispatcher::ChannelOf(int32_t index) {
  ChannelTable* table = channels_.load();
  return table != nullptr ? ChannelFor(index, table->At(index)) : nullptr;
}

std::shared_ptr<SockThreadChannel> SessionDispatcher::ChannelFor(
    int32_t index, const std::shared_ptr<SockThreadChannel>& entry) {
  if (entry == nullptr) {
    return nullptr;
  }
  // With a provider, the table entry only shows that the index exists; delivery goes to the
  // channel the provider binds to this session, which may be null.
  return provider_ != nullptr ? provider_->GetChannel(index, owner_) : entry;
}

}  // namespace sondrel
