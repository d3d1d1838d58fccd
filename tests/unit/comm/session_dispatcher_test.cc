// The dispatcher without a session: records from the fake server's own frame code go in, and a
// recording sink and the channels' handlers show where each went.
#include "comm/session_dispatcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/channel_table.h"
#include "comm/sock_comm_session.h"
#include "comm/sock_thread_channel.h"
#include "protocol/received_message.h"
#include "unit/comm/test_records.h"

namespace sondrel::test {
namespace {

// Records every sink call as one string, in call order, so a case can compare the whole sequence;
// `acceptHello` is what ProcessHelloAnswer returns, and the cases show that false keeps a hello
// answer from its channel.
class RecordingSink : public DispatchSink {
 public:
  // A server status of 0x4 gives "load 4"; an answer that came from a ping adds " ping".
  void ApplyLoadFlags(uint32_t serverStatus, bool fromPing) override {
    events.push_back("load " + std::to_string(serverStatus) + (fromPing ? " ping" : ""));
  }
  bool ProcessHelloAnswer(const CommMessagePtr&, const ReceivedMessage&) override {
    events.push_back("hello");
    return acceptHello;
  }
  void ProcessPingAnswer(const ReceivedMessage&) override { events.push_back("ping"); }
  void ProcessRunningServerData(const ReceivedMessage&) override { events.push_back("running"); }
  void ServerGone() override { events.push_back("gone"); }
  // Records the code and the index the record carried, so a request to the missing channel 7 shows
  // as "error reply 3 to channel 7".
  void SendErrorReply(const ReceivedMessage& received, uint32_t code) override {
    events.push_back("error reply " + std::to_string(code) + " to channel " +
                     std::to_string(received.channelIndex()));
  }
  const void* LogAddress() const override { return this; }

  bool acceptHello = true;
  std::vector<std::string> events;
};

// Each channel's handler notes the type of what reached it.
void NoteDelivery(const CommMessagePtr& message, void* context, void*) {
  // The context is the vector given to AcquireChannel (the run's `channels`), and the type prints
  // in decimal, so a hello answer of type 0xF0000001 shows as "channel got 4026531841".
  static_cast<std::vector<std::string>*>(context)->push_back(
      "channel got " + std::to_string(ReceivedMessage(*message).messageType()));
}

// Every frame carries the same four zero bytes; only type, kind, channel index and server status
// change, and index -1 is the broadcast index the cases use.
WireFrame Message(uint32_t type, uint32_t kind, int32_t channel, uint32_t serverStatus = 0) {
  WireFrame frame = PlainFrame(type, kind, {0, 0, 0, 0});
  frame.channelIndex = channel;
  frame.serverStatus = serverStatus;
  // The first request of each channel.
  frame.requestSeq = 1;
  return frame;
}

// Keeps the sink's calls apart from the channel deliveries, since the sink and NoteDelivery record
// into different vectors.
struct Routed {
  std::vector<std::string> sink;
  std::vector<std::string> channels;
};

// Two channels of the table waiting for an answer (0 and 1) and a third taken and given back (2);
// with `bound`, the table is the provider and channel 1 belongs to another session.
Routed Dispatch(const std::vector<WireFrame>& frames, bool acceptHello = true, bool bound = false) {
  Routed run;
  ChannelTable table;
  // Both sessions are built on the same table, so channel 1, acquired by `other`, can stand for a
  // channel of another session.
  const auto owner = std::make_shared<SockCommSession>("qx.sondrel.comm", &table);
  const auto other = std::make_shared<SockCommSession>("qx.sondrel.comm", &table);
  table.AcquireChannel(owner, &NoteDelivery, &run.channels, {});
  table.AcquireChannel(other, &NoteDelivery, &run.channels, {});
  table.AcquireChannel(owner, &NoteDelivery, &run.channels, {});
  // Channel 2 is given back, so the broadcast case shows that only channels 0 and 1, still in use,
  // get the message.
  table.ReleaseChannel(2);
  // Starts a request on each channel so each waits for an answer when the frames arrive.
  for (const auto& channel : table.Channels()) {
    channel->BeginRequest(nullptr);
  }
  const std::atomic<ChannelTable*> channels{&table};
  RecordingSink sink;
  sink.acceptHello = acceptHello;
  // With `bound` the table is also passed as the provider and `owner` as this session, which lets
  // the dispatcher tell channel 0 (owner's) from channel 1 (other's).
  SessionDispatcher dispatcher(sink, GetLogger("qx.sondrel.comm"), channels,
                               bound ? &table : nullptr, owner.get());
  for (const WireFrame& frame : frames) {
    dispatcher.Dispatch(Record(frame));
  }
  // Wait(0) is called on each channel after every frame has been dispatched and before the sink's
  // events are copied.
  for (const auto& channel : table.Channels()) {
    channel->Wait(0);
  }
  run.sink = sink.events;
  return run;
}

// Each case runs on a freshly built table and sink, so no case sees another's deliveries.
TEST(SessionDispatcherTest, SendsEachMessageWhereItBelongs) {
  using Strings = std::vector<std::string>;
  const struct {
    std::string name;
    std::vector<WireFrame> frames;
    bool acceptHello;
    bool bound;
    Strings sink;
    Strings channels;
  } cases[] = {
      {"a final answer: its load flags, then its channel",
       {Message(104, 1, 0, 0x4)},
       true,
       false,
       {"load 4"},
       {"channel got 104"}},
      {"a scan-finished message of another kind goes nowhere",
       {Message(104, 3, 0, 0x4)},
       true,
       false,
       {},
       {}},
      {"an accepted hello answer also reaches its channel",
       {Message(0xF0000001, 1, 1)},
       true,
       false,
       {"hello"},
       {"channel got 4026531841"}},
      {"a refused hello answer goes to no channel",
       {Message(0xF0000001, 1, 1)},
       false,
       false,
       {"hello"},
       {}},
      {"ping and running-server data answers stay with the session",
       {Message(0xF0000002, 1, 0), Message(0xF0000003, 1, 0)},
       true,
       false,
       {"ping", "running"},
       {}},
      {"a request to a channel that does not exist is answered with 3",
       {Message(101, 2, 7)},
       true,
       false,
       {"error reply 3 to channel 7"},
       {}},
      {"a one-way message to a channel that does not exist is dropped",
       {Message(103, 3, 7)},
       true,
       false,
       {},
       {}},
      {"the broadcast index: the server is gone, every channel in use hears it",
       {Message(104, 1, -1)},
       true,
       false,
       {"load 0", "gone"},
       {"channel got 104", "channel got 104"}},
      {"a request to a channel bound to another session is answered with 3",
       {Message(101, 2, 1)},
       true,
       true,
       {"error reply 3 to channel 1"},
       {}},
      {"a message to a channel bound to this session is delivered",
       {Message(101, 2, 0)},
       true,
       true,
       {},
       {"channel got 101"}},
  };
  for (const auto& c : cases) {
    // Puts the case name into any failure message, since all cases share the same two checks.
    SCOPED_TRACE(c.name);
    const Routed run = Dispatch(c.frames, c.acceptHello, c.bound);
    EXPECT_EQ(run.sink, c.sink);
    EXPECT_EQ(run.channels, c.channels);
  }
}

// With a null table, a request to channel 0 is still answered with error 3, a broadcast still
// yields its load flags and "gone", and a null record adds no event.
TEST(SessionDispatcherTest, NothingIsRoutedWithoutATable) {
  const std::atomic<ChannelTable*> none{nullptr};
  RecordingSink sink;
  SessionDispatcher dispatcher(sink, GetLogger("qx.sondrel.comm"), none, nullptr, nullptr);
  dispatcher.Dispatch(Record(Message(101, 2, 0)));
  dispatcher.Dispatch(Record(Message(104, 1, -1)));
  dispatcher.Dispatch(nullptr);
  EXPECT_EQ(sink.events,
            (std::vector<std::string>{"error reply 3 to channel 0", "load 0", "gone"}));
  EXPECT_EQ(dispatcher.ChannelOf(0), nullptr);
}

}  // namespace
}  // namespace sondrel::test
