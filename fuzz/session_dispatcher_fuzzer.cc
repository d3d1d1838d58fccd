// Feeds arbitrary records to the client's dispatcher on its own, with a sink that reads what it is
// handed, over a table with channels that wait, belong to another session, are free or do not
// exist, the special channel and the broadcast; then lets the waiting channels handle what reached
// them. The input is a sequence of records, each preceded by its length as 2 bytes, little-endian.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "comm/channel_table.h"
#include "comm/session_dispatcher.h"
#include "comm/sock_comm_session.h"
#include "comm/sock_thread_channel.h"
#include "protocol/comm_message.h"
#include "protocol/received_message.h"
#include "record_input.h"

namespace {

volatile uint64_t sink = 0;

uint64_t Touch(const sondrel::ReceivedMessage& received) {
  uint64_t sum = received.route() ^ received.conversationId() ^ received.messageType() ^
                 received.serverStatus() ^ received.payloadLength();
  for (const uint8_t byte : received.payload()) {
    sum += byte;
  }
  return sum;
}

void Handler(const sondrel::CommMessagePtr& message, void*, void*) {
  sink = sink + Touch(sondrel::ReceivedMessage(*message));
}

class ReadingSink : public sondrel::DispatchSink {
 public:
  void ApplyLoadFlags(uint32_t serverStatus, bool fromPing) override {
    sink = sink + serverStatus + (fromPing ? 1 : 0);
  }
  bool ProcessHelloAnswer(const sondrel::CommMessagePtr&,
                          const sondrel::ReceivedMessage& received) override {
    sink = sink + Touch(received);
    // Refuses every other hello, so that both ways are taken.
    return (received.serverStatus() & 1) == 0;
  }
  void ProcessPingAnswer(const sondrel::ReceivedMessage& received) override {
    sink = sink + Touch(received);
  }
  void ProcessRunningServerData(const sondrel::ReceivedMessage& received) override {
    sink = sink + Touch(received);
  }
  void ServerGone() override { sink = sink + 1; }
  void SendErrorReply(const sondrel::ReceivedMessage& received, uint32_t code) override {
    sink = sink + Touch(received) + code;
  }
  const void* LogAddress() const override { return this; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sondrel;
  ChannelTable table;
  table.CreateSpecialChannel();
  auto owner = std::make_shared<SockCommSession>("qx.sondrel.comm", &table);
  auto other = std::make_shared<SockCommSession>("qx.sondrel.comm", &table);
  table.AcquireChannel(owner, &Handler, nullptr, {});
  table.AcquireChannel(owner, &Handler, nullptr, {});
  table.AcquireChannel(other, &Handler, nullptr, {});
  table.AcquireChannel(owner, &Handler, nullptr, {});
  table.ReleaseChannel(3);
  for (const auto& channel : table.Channels()) {
    channel->BeginRequest(nullptr);
  }
  table.SpecialChannel()->SetHandler(&Handler, nullptr);
  table.SpecialChannel()->BeginRequest(nullptr);

  const std::atomic<ChannelTable*> channels{&table};
  ReadingSink readingSink;
  SessionDispatcher dispatcher(readingSink, GetLogger("qx.sondrel.comm"), channels, &table,
                               owner.get());
  fuzz::ForEachRecord(data, size,
                      [&](CommMessagePtr record) { dispatcher.Dispatch(std::move(record)); });

  for (const auto& channel : table.Channels()) {
    channel->Wait(0);
  }
  table.SpecialChannel()->Wait(0);
  return 0;
}
