/*
 * Reads a frame's fixed-size header, checks its fields against the protocol version and the length
 * bounds, and turns the body that follows into a message record, inflated with zlib when the
 * header marks it compressed. ParseFrameHeader feeds CheckFrameHeader, whose verdicts
 * DescribeFrameProblem puts into words. DecodeBody repeats the length checks against the body's
 * real size rather than the announced one.
 */
#include "protocol/frame_decoder.h"

#include <zlib.h>

#include <cstring>
#include <utility>

#include "protocol/byte_reader.h"

namespace sondrel {

FrameHeader ParseFrameHeader(std::span<const uint8_t, frame::kFrameHeaderSize> bytes) {
  const ByteReader reader(bytes);
  FrameHeader header;
  // A field the reader cannot supply becomes 0 instead of failing the parse.
  header.bodyLength = reader.U32At(frame::kBodyLength).value_or(0);
  header.commVersion = reader.U32At(frame::kCommVersionField).value_or(0);
  header.compressed = reader.U32At(frame::kCompressed).value_or(0);
  header.compressedLength = reader.U32At(frame::kCompressedLength).value_or(0);
  header.frameReserved = reader.U32At(frame::kFrameReserved).value_or(0);
  return header;
}

FrameProblem CheckFrameHeader(const FrameHeader& header, uint32_t maxBodyLength) {
  if (header.commVersion != frame::kCommVersion) {
    return FrameProblem::WrongVersion;
  }
  // An empty body is accepted before any length bound is applied.
  if (header.bodyLength == 0) {
    return FrameProblem::None;
  }
  if (header.bodyLength > maxBodyLength) {
    return FrameProblem::BodyTooLong;
  }
  if (header.bodyLength < frame::kBodyOverhead) {
    return FrameProblem::BodyTooShort;
  }
  // bodyLength is at least kBodyOverhead here, so the subtraction cannot wrap.
  if (header.compressed != 0 &&
      header.compressedLength > header.bodyLength - frame::kBodyOverhead) {
    return FrameProblem::CompressedLengthTooLong;
  }
  return FrameProblem::None;
}

const char* DescribeFrameProblem(FrameProblem problem) {
  switch (problem) {
    case FrameProblem::None:
      return "none";
    case FrameProblem::WrongVersion:
      return "communication version that is not ours";
    case FrameProblem::BodyTooLong:
      return "body longer than the largest frame accepted";
    case FrameProblem::BodyTooShort:
      return "body shorter than a message header and trailer";
    case FrameProblem::CompressedLengthTooLong:
      return "compressed length beyond the body";
  }
  return "unknown";
}

// An uncompressed body is handed on as it is. A compressed one gets a new record of the announced
// payload length plus the overhead. refusal is set only when the body is refused outright.
DecodedBody DecodeBody(const FrameHeader& header, CommMessagePtr body, uint32_t maxPayloadLength) {
  DecodedBody decoded;
  const size_t bodyLength = body->size();
  if (bodyLength < frame::kBodyOverhead) {
    decoded.refusal = DescribeFrameProblem(FrameProblem::BodyTooShort);
    return decoded;
  }
  if (header.compressed == 0) {
    decoded.status = BodyStatus::Delivered;
    decoded.record = std::move(body);
    return decoded;
  }

  // Checked against the bytes actually received, so the inflate input never reads past the body.
  if (header.compressedLength > bodyLength - frame::kBodyOverhead) {
    decoded.refusal = DescribeFrameProblem(FrameProblem::CompressedLengthTooLong);
    return decoded;
  }
  decoded.payloadLength = ByteReader(body->bytes()).U32At(frame::kPayloadLength).value_or(0);
  // Bounded before the allocation, so the announced length alone cannot make the record
  // arbitrarily large.
  if (decoded.payloadLength > maxPayloadLength) {
    decoded.refusal = "announced payload longer than the largest accepted";
    return decoded;
  }
  CommMessagePtr record = CommMessage::Allocate(decoded.payloadLength + frame::kBodyOverhead);
  if (record == nullptr) {
    decoded.refusal = "no memory for the decompressed payload";
    return decoded;
  }
  // Only the message header is taken over: the payload and the trailer behind it are what
  // zlib produces followed by zeros, even when the stream expands to fewer bytes than announced.
  std::memcpy(record->data(), body->data(), frame::kMessageHeaderSize);
  // In: the room for the payload. Out: the bytes zlib actually wrote, kept so the caller can
  // compare them with payloadLength. A stream that would expand past the room fails instead.
  uLongf outputLength = decoded.payloadLength;
  decoded.zlibCode = uncompress(record->data() + frame::kPayload, &outputLength,
                                body->data() + frame::kPayload, header.compressedLength);
  decoded.outputLength = outputLength;
  // On failure the new record is dropped, while zlibCode and outputLength stay for the caller.
  if (decoded.zlibCode != Z_OK) {
    decoded.status = BodyStatus::UncompressFailed;
    return decoded;
  }
  decoded.status = BodyStatus::Delivered;
  decoded.record = std::move(record);
  return decoded;
}

}  // namespace sondrel
