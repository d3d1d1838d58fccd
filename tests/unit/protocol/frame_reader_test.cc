// The frame reader over streams cut as sockets cut them: whole frames, single bytes, frames
// without a body between others, and every refusal with what it reports.
#include "protocol/frame_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/received_message.h"
#include "support/fake_server/wire_frame.h"

namespace sondrel {
namespace {

using test::CompressedFrame;
using test::PackFrame;
using test::PlainFrame;
using test::WireFrame;

struct Outcome {
  std::vector<std::vector<uint8_t>> payloads;
  FrameReader::Status last = FrameReader::Status::NeedMore;
};

// Feeds `stream` to `reader` at most `chunk` bytes at a time, until the stream ends or the reader
// stops; collects the payloads of the delivered messages.
Outcome Feed(FrameReader& reader, const std::vector<uint8_t>& stream, size_t chunk) {
  Outcome outcome;
  size_t offset = 0;
  while (offset < stream.size()) {
    const std::span<uint8_t> buffer = reader.Buffer();
    EXPECT_FALSE(buffer.empty());
    const size_t count = std::min({chunk, buffer.size(), stream.size() - offset});
    std::memcpy(buffer.data(), stream.data() + offset, count);
    offset += count;
    outcome.last = reader.Consume(count);
    if (outcome.last == FrameReader::Status::Message) {
      const CommMessagePtr record = reader.TakeMessage();
      const auto payload = ReceivedMessage(*record).payload();
      outcome.payloads.emplace_back(payload.begin(), payload.end());
    } else if (outcome.last != FrameReader::Status::NeedMore) {
      break;
    }
  }
  return outcome;
}

// The frames one after the other; a frame with a body length of 0 is its header alone.
std::vector<uint8_t> Stream(const std::vector<WireFrame>& frames) {
  std::vector<uint8_t> bytes;
  for (const WireFrame& frame : frames) {
    const std::vector<uint8_t> packed =
        frame.bodyLength == 0 ? test::PackFrameHeader(frame) : PackFrame(frame);
    bytes.insert(bytes.end(), packed.begin(), packed.end());
  }
  return bytes;
}

TEST(FrameReaderTest, DeliversEveryMessageHoweverTheStreamIsCut) {
  WireFrame empty;
  empty.bodyLength = 0;
  std::vector<uint8_t> plain(3000);
  for (size_t i = 0; i < plain.size(); ++i) {
    plain[i] = static_cast<uint8_t>(i * 13);
  }
  const std::vector<uint8_t> stream = Stream(
      {empty, PlainFrame(104, 1, {1, 2, 3}), empty, empty, CompressedFrame(101, 2, plain), empty});
  for (const size_t chunk : {size_t{1}, size_t{7}, size_t{20}, stream.size()}) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    FrameReader reader;
    EXPECT_TRUE(reader.AtFrameStart());
    const Outcome outcome = Feed(reader, stream, chunk);
    EXPECT_EQ(outcome.last, FrameReader::Status::NeedMore);
    ASSERT_EQ(outcome.payloads.size(), 2u);
    EXPECT_EQ(outcome.payloads[0], (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(outcome.payloads[1], plain);
    EXPECT_TRUE(reader.AtFrameStart());
    EXPECT_FALSE(reader.ReadingBody());
  }
}

TEST(FrameReaderTest, SaysWhyAFrameIsRefused) {
  WireFrame otherVersion = PlainFrame(104, 1, {1});
  otherVersion.commVersion = 3;
  WireFrame tooShort = PlainFrame(104, 1, {});
  tooShort.bodyLength = 47;
  WireFrame tooLong = PlainFrame(104, 1, std::vector<uint8_t>(200, 'x'));
  WireFrame expandsTooFar = CompressedFrame(101, 2, std::vector<uint8_t>(100, 'x'));
  expandsTooFar.payloadLength = 1000;
  WireFrame notZlib = PlainFrame(101, 2, {1, 2, 3, 4, 5, 6, 7, 8});
  notZlib.compressed = 1;
  notZlib.compressedLength = 8;
  notZlib.payloadLength = 100;
  const FrameReader::Limits small{200, 500};
  const struct {
    std::string name;
    WireFrame frame;
    FrameReader::Status status;
    FrameProblem problem;
  } cases[] = {
      {"another version", otherVersion, FrameReader::Status::HeaderRefused,
       FrameProblem::WrongVersion},
      {"a body shorter than a message", tooShort, FrameReader::Status::HeaderRefused,
       FrameProblem::BodyTooShort},
      {"a body over the reader's limit", tooLong, FrameReader::Status::HeaderRefused,
       FrameProblem::BodyTooLong},
      {"a payload announced over the limit", expandsTooFar, FrameReader::Status::BodyRefused,
       FrameProblem::None},
      {"a payload that is no zlib stream", notZlib, FrameReader::Status::UncompressFailed,
       FrameProblem::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameReader reader(small);
    // A good frame first: a refusal ends the stream only where it comes.
    const Outcome outcome = Feed(reader, Stream({PlainFrame(104, 1, {9}), c.frame}), 5);
    EXPECT_EQ(outcome.payloads.size(), 1u);
    EXPECT_EQ(outcome.last, c.status);
    EXPECT_EQ(reader.problem(), c.problem);
    EXPECT_EQ(reader.header().commVersion, c.frame.commVersion);
    EXPECT_EQ(reader.header().bodyLength, c.frame.bodyLength);
  }
}

}  // namespace
}  // namespace sondrel
