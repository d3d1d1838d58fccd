/*
 * Carries one request at a time for a single channel, on a private io service. BeginRequest opens
 * a request under a new sequence number. Deliver, called from another thread, queues matching
 * answers on the io service, and Wait runs it on the caller's thread. HandleAnswer then passes
 * each answer to the handler until a final or error answer cancels the timer, or the timer
 * expires. All state is guarded by one recursive mutex.
 */
#include "comm/sock_thread_channel.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <chrono>

#include "comm/request_result.h"
#include "protocol/message_codes.h"
#include "protocol/received_message.h"
#include "protocol/session_records.h"

namespace sondrel {
namespace {

// Longer waits are cut to this, so that the expiry time stays representable.
constexpr uint64_t kLongestWaitUs = uint64_t{10} * 365 * 24 * 3600 * 1000 * 1000;

// The result an error answer carries: its 4-byte code, or ErrorWithoutCode.
int32_t ErrorAnswerCode(const ReceivedMessage& message) {
  // A payload of exactly kErrorCodeSize bytes that parses gives its code; any other payload gives
  // ErrorWithoutCode.
  const std::optional<uint32_t> code = ErrorCodeOf(message.payload());
  if (message.payloadLength() != kErrorCodeSize || !code) {
    return RequestResult::ErrorWithoutCode;
  }
  return static_cast<int32_t>(*code);
}

}  // namespace

SockThreadChannel::SockThreadChannel(int32_t index, MessageCallback handler, void* handlerContext)
    : handler_(handler),
      handlerContext_(handlerContext),
      index_(index),
      result_(RequestResult::Stopping) {}

// Refuses a second request while one is still waiting. restart is needed because run returned at
// the end of the previous Wait. The new requestSeq_ makes answers to earlier requests stale in
// Deliver and HandleAnswer.
bool SockThreadChannel::BeginRequest(void* requestKey) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (waiting_) {
    return false;
  }
  ioService_.restart();
  ++requestSeq_;
  waiting_ = true;
  answered_ = false;
  result_ = RequestResult::Stopping;
  requestKey_ = requestKey;
  conversationId_ = 0;
  sendCount_ = 0;
  return true;
}

// Handlers run on the caller's thread. The timer handler also runs when the timer is cancelled, so
// waiting_ is false whenever run returns. For example, Wait(UINT64_MAX) is cut to kLongestWaitUs,
// ten years of 365 days.
int32_t SockThreadChannel::Wait(uint64_t timeoutUs) {
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (timer_ == nullptr) {
      timer_ = std::make_unique<boost::asio::steady_timer>(ioService_);
    }
    timer_->expires_after(std::chrono::microseconds(std::min(timeoutUs, kLongestWaitUs)));
    // The handlers posted here run only inside this Wait, or are destroyed with the channel.
    timer_->async_wait([this](const boost::system::error_code&) {
      std::lock_guard<std::recursive_mutex> expired(mutex_);
      waiting_ = false;
    });
  }
  ioService_.run();
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return answered_ ? result_ : RequestResult::TimedOut;
}

// Deliver then refuses answers with NotWaiting; the timer stays armed.
void SockThreadChannel::AbandonRequest() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  waiting_ = false;
}

// A message sent to all channels skips the sequence check; any other message must carry the
// current requestSeq. The sequence is captured with the queued answer, so HandleAnswer can drop it
// if a new request has begun by then.
int32_t SockThreadChannel::Deliver(const CommMessagePtr& message) {
  const ReceivedMessage received(*message);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (received.channelIndex() != kAllChannels && received.requestSeq() != requestSeq_) {
    return DeliveryResult::StaleRequest;
  }
  if (!waiting_) {
    return DeliveryResult::NotWaiting;
  }
  if (answered_) {
    return DeliveryResult::AlreadyAnswered;
  }
  boost::asio::post(ioService_, [this, message, deliveredFor = requestSeq_] {
    HandleAnswer(message, deliveredFor);
  });
  return DeliveryResult::Delivered;
}

void SockThreadChannel::HandleAnswer(const CommMessagePtr& message, uint32_t deliveredFor) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // A message delivered for a request that has ended meanwhile belongs to nobody.
  if (answered_ || !waiting_ || deliveredFor != requestSeq_) {
    return;
  }
  const ReceivedMessage received(*message);
  const uint32_t kind = received.messageKind();
  if (MessageKind::ExpectsAnswer(kind)) {
    conversationId_ = received.conversationId();
  }
  // The handler runs for every message, intermediate ones too, with mutex_ held; being recursive,
  // the mutex lets the handler call this channel's methods from the same thread.
  if (handler_ != nullptr) {
    handler_(message, handlerContext_, requestKey_);
  }
  // Only a final or error answer ends the wait early.
  if (kind == MessageKind::FinalAnswer || kind == MessageKind::ErrorAnswer) {
    answered_ = true;
    result_ =
        kind == MessageKind::FinalAnswer ? RequestResult::Answered : ErrorAnswerCode(received);
    timer_->cancel();
  }
}

void SockThreadChannel::SetHandler(MessageCallback handler, void* handlerContext) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  handler_ = handler;
  handlerContext_ = handlerContext;
}

uint32_t SockThreadChannel::requestSeq() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return requestSeq_;
}

uint64_t SockThreadChannel::conversationId() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return conversationId_;
}

void SockThreadChannel::SetConversationId(uint64_t conversationId) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  conversationId_ = conversationId;
}

uint32_t SockThreadChannel::sendCount() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return sendCount_;
}

// Returns the new count, so the first send after BeginRequest gets 1.
uint32_t SockThreadChannel::IncrementSendCount() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return ++sendCount_;
}

bool SockThreadChannel::waiting() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return waiting_;
}

bool SockThreadChannel::answered() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return answered_;
}

}  // namespace sondrel
