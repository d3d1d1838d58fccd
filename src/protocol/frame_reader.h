// The one reader of frames off a byte stream, for the library and the scan server alike, without
// I/O: the caller reads into Buffer() (the rest of the frame header, then the rest of the body),
// as many bytes as its socket gives, and reports them with Consume(). The reader parses and
// checks the header (version and bounds), allocates the body only once the header has bounded
// it, decodes the body and hands over the record, or says precisely why the frame is refused.
// Frames without a body are skipped. Each caller keeps its own log text and its own reaction.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/comm_message.h"
#include "protocol/frame_decoder.h"
#include "protocol/frame_layout.h"
#include "protocol/wire_limits.h"

namespace sondrel {

class FrameReader {
 public:
  struct Limits {
    uint32_t maxBodyLength = kMaxFrameBodyLength;
    uint32_t maxPayloadLength = kMaxDecompressedPayloadLength;
  };

  enum class Status {
    // Read more bytes into Buffer().
    NeedMore,
    // TakeMessage() holds the received record; the next frame may be read.
    Message,
    // The header is refused (problem() says why, header() what it held).
    HeaderRefused,
    // No memory for a body of header().bodyLength bytes.
    NoMemory,
    // The body cannot be decoded as framed (decoded().refusal).
    BodyRefused,
    // zlib could not decompress the payload (decoded().zlibCode, decoded().outputLength).
    UncompressFailed,
  };

  FrameReader() : FrameReader(Limits{}) {}
  explicit FrameReader(Limits limits) : limits_(limits) {}

  // Where the next bytes of the stream go; never empty while reading goes on.
  std::span<uint8_t> Buffer();
  // `count` bytes (at most Buffer().size()) have been written to the start of Buffer(). After any
  // status but NeedMore and Message the reader is done: the stream cannot be read on.
  Status Consume(size_t count);

  // No byte of the next frame has come yet.
  bool AtFrameStart() const { return !readingBody_ && headerFilled_ == 0; }
  // The header has been accepted and the body is being read.
  bool ReadingBody() const { return readingBody_; }

  // The last header read.
  const FrameHeader& header() const { return header_; }
  FrameProblem problem() const { return problem_; }
  // What decoding the last body gave: the announced and produced lengths of a compressed
  // payload (a short output is delivered with its tail left zero), the refusal, zlib's code.
  const DecodedBody& decoded() const { return decoded_; }
  CommMessagePtr TakeMessage() { return std::move(decoded_.record); }

 private:
  Status HeaderComplete();
  Status BodyComplete();

  Limits limits_;
  std::array<uint8_t, frame::kFrameHeaderSize> headerBytes_{};
  size_t headerFilled_ = 0;
  FrameHeader header_;
  FrameProblem problem_ = FrameProblem::None;
  CommMessagePtr body_;
  size_t bodyFilled_ = 0;
  bool readingBody_ = false;
  DecodedBody decoded_;
};

}  // namespace sondrel
