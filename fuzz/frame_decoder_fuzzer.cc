// Feeds arbitrary bytes to the frame reader the library and the server read with, as a socket
// would hand them over (header, then body, until the input ends), and reads every field and
// payload byte of what is delivered.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#include "protocol/comm_message.h"
#include "protocol/frame_reader.h"
#include "protocol/received_message.h"

namespace {

uint64_t Touch(const sondrel::ReceivedMessage& message) {
  uint64_t sum = message.route() ^ message.conversationId() ^ message.messageType() ^
                 message.messageKind() ^ message.sendCount() ^ message.payloadLength() ^
                 static_cast<uint32_t>(message.answerTimeoutMs()) ^ message.serverStatus() ^
                 static_cast<uint32_t>(message.channelIndex()) ^ message.requestSeq();
  for (const uint8_t byte : message.payload()) {
    sum += byte;
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sondrel;
  std::span<const uint8_t> input(data, size);
  volatile uint64_t sink = 0;
  FrameReader reader;
  while (!input.empty()) {
    const std::span<uint8_t> buffer = reader.Buffer();
    const size_t count = std::min(buffer.size(), input.size());
    std::memcpy(buffer.data(), input.data(), count);
    input = input.subspan(count);
    const FrameReader::Status status = reader.Consume(count);
    if (status == FrameReader::Status::Message) {
      sink = sink + Touch(ReceivedMessage(*reader.TakeMessage()));
    } else if (status != FrameReader::Status::NeedMore) {
      break;
    }
  }
  return 0;
}
