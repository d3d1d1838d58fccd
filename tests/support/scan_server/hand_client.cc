/*
 * Turns Boost.Asio into blocking calls for tests: each connect, write or read is started as one
 * asynchronous operation and driven by RunFor until it completes or its time-out passes, in which
 * case the socket is closed. A frame is read as a 20-byte header, whose first little-endian u32
 * gives the body length, then the body, and the whole is handed to ParseFrame; outgoing frames go
 * through PackFrame. The payload builders write little-endian fields in a fixed order with Put16,
 * Put32 and Put64, and optional values can replace the true length fields. Once a time-out has
 * closed the socket, ReadFrame returns nothing without waiting.
 */
#include "support/scan_server/hand_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <functional>

namespace sondrel::test {
namespace {

namespace asio = boost::asio;

// Writes little-endian, low byte first: 0x1234 goes out as 34 12.
void Put16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
}

// Writes the low 32 bits, then the high 32 bits, so the 64-bit value is little-endian as a whole.
void Put64(std::vector<uint8_t>& out, uint64_t value) {
  Put32(out, static_cast<uint32_t>(value));
  Put32(out, static_cast<uint32_t>(value >> 32));
}

// Reads four bytes at `offset` as a little-endian u32. The caller must make sure that offset + 4
// does not exceed the size.
uint32_t Get32(std::span<const uint8_t> bytes, size_t offset) {
  return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<uint32_t>(bytes[offset + 2]) << 16 |
         static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

void Append(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Runs one asynchronous operation to completion or time-out (then the socket is closed).
boost::system::error_code RunFor(
    asio::io_context& io, asio::ip::tcp::socket& socket, int timeoutMs,
    const std::function<void(std::function<void(const boost::system::error_code&)>)>& start) {
  // Starts as timed_out, so if the completion handler never runs, a time-out is what is reported.
  boost::system::error_code result = asio::error::timed_out;
  bool done = false;
  // run_for leaves the context stopped, and without restart the next operation on this io_context
  // would not run.
  io.restart();
  start([&](const boost::system::error_code& error) {
    result = error;
    done = true;
  });
  io.run_for(std::chrono::milliseconds(timeoutMs));
  // Closing the socket cancels the pending operation. run() then lets its handler complete, so
  // nothing that refers to this function's locals runs after it has returned.
  if (!done) {
    boost::system::error_code ignored;
    socket.close(ignored);
    io.restart();
    io.run();
    return asio::error::timed_out;
  }
  return result;
}

}  // namespace

HandClient::HandClient() : socket_(io_) {}

bool HandClient::Connect(uint16_t port, const std::string& host, int timeoutMs,
                         const std::string& source) {
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(host), port);
  // Binding before connecting fixes the local address, so a different 127.x address appears to the
  // server as another client. A failure to open or bind returns false without trying to connect.
  if (!source.empty()) {
    boost::system::error_code error;
    socket_.open(endpoint.protocol(), error);
    if (!error) {
      socket_.bind(asio::ip::tcp::endpoint(asio::ip::make_address(source), 0), error);
    }
    if (error) {
      return false;
    }
  }
  // A set error code converts to true, so the negation is true only on success; this holds for
  // each RunFor caller here.
  return !RunFor(io_, socket_, timeoutMs, [&](auto done) {
    socket_.async_connect(endpoint,
                          [done](const boost::system::error_code& error) { done(error); });
  });
}

bool HandClient::SendRaw(std::span<const uint8_t> bytes, int timeoutMs) {
  return !RunFor(io_, socket_, timeoutMs, [&](auto done) {
    asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()),
                      [done](const boost::system::error_code& error, size_t) { done(error); });
  });
}

bool HandClient::Send(const WireFrame& frame, int timeoutMs) {
  const std::vector<uint8_t> bytes = PackFrame(frame);
  return SendRaw(bytes, timeoutMs);
}

// async_read completes only when the whole buffer is filled or an error occurs, so a stream that
// ends early gives an error instead of a partial frame.
bool HandClient::ReadExactly(std::span<uint8_t> buffer, int timeoutMs) {
  return !RunFor(io_, socket_, timeoutMs, [&](auto done) {
    asio::async_read(socket_, asio::buffer(buffer.data(), buffer.size()),
                     [done](const boost::system::error_code& error, size_t) { done(error); });
  });
}

std::optional<WireFrame> HandClient::ReadFrame(int timeoutMs) {
  // A body length below 48 or above 64 << 20 bytes is refused before the resize, so a garbage
  // header cannot cause a huge allocation.
  std::vector<uint8_t> bytes(20);
  if (!socket_.is_open() || !ReadExactly(bytes, timeoutMs)) {
    return std::nullopt;
  }
  const uint32_t bodyLength = Get32(bytes, 0);
  if (bodyLength < 48 || bodyLength > (64u << 20)) {
    return std::nullopt;
  }
  // The header stays at the front of the buffer, so ParseFrame receives the whole frame.
  bytes.resize(20 + bodyLength);
  if (!ReadExactly(std::span<uint8_t>(bytes).subspan(20), timeoutMs)) {
    return std::nullopt;
  }
  return ParseFrame(bytes);
}

std::optional<WireFrame> HandClient::ReadFrameOfType(uint32_t type, int timeoutMs) {
  // One deadline covers every frame read, so skipped frames cannot stretch the wait, and each read
  // gets only the time left. A failed read returns nothing at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return std::nullopt;
    }
    std::optional<WireFrame> frame = ReadFrame(static_cast<int>(left.count()));
    if (!frame || frame->messageType == type) {
      return frame;
    }
  }
}

// Reads and discards data until a read fails. Any error, end of stream included, counts as closed,
// and a time-out counts as not closed. A socket already closed by Close or by an earlier time-out
// returns true at once.
bool HandClient::WaitClosed(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::vector<uint8_t> sink(65536);
  while (socket_.is_open()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return false;
    }
    const boost::system::error_code error =
        RunFor(io_, socket_, static_cast<int>(left.count()), [&](auto done) {
          socket_.async_read_some(
              asio::buffer(sink),
              [done](const boost::system::error_code& readError, size_t) { done(readError); });
        });
    if (error == asio::error::timed_out) {
      return false;
    }
    if (error) {
      return true;
    }
  }
  return true;
}

void HandClient::Close() {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

std::vector<uint8_t> HelloPayload(uint16_t major, uint16_t minor, const std::string& engine,
                                  std::optional<uint64_t> timestamp) {
  std::vector<uint8_t> payload;
  Put16(payload, major);
  Put16(payload, minor);
  // The payload is 292 bytes: major at offset 0, minor at 2, zeros elsewhere. At most 31
  // characters of the engine text go to offsets 5 through 35, so offset 36 stays zero. A timestamp
  // is appended after the 292 bytes, giving 300.
  payload.resize(292, 0);
  for (size_t i = 0; i < engine.size() && i < 31; ++i) {
    payload[5 + i] = static_cast<uint8_t>(engine[i]);
  }
  if (timestamp) {
    Put64(payload, *timestamp);
  }
  return payload;
}

// The name always ends with a NUL. The text gets one only when it is not empty, so an empty text
// sends length 0 and no bytes.
std::vector<uint8_t> ScanRequestPayload(const HandScanRequest& fields) {
  std::vector<uint8_t> name(fields.name.begin(), fields.name.end());
  name.push_back(0);
  std::vector<uint8_t> text(fields.text.begin(), fields.text.end());
  if (!text.empty()) {
    text.push_back(0);
  }
  std::vector<uint8_t> out;
  // The order of these writes is the byte layout of the request, so inserting or moving one write
  // shifts every later offset.
  Put32(out, static_cast<uint32_t>(fields.action));
  Put64(out, fields.fileSize);
  Put32(out, fields.extraLength.value_or(0));
  Put64(out, 0);  // extra address
  out.push_back(fields.fingerprintValid ? 1 : 0);
  Append(out, fields.fingerprint);
  out.push_back(fields.cacheUsable ? 1 : 0);
  out.push_back(0);  // reserved
  Put32(out, 0);     // process information
  out.push_back(0);  // clean traces
  // An override writes a different length while the real name bytes still follow, so a test can
  // make the declared length disagree with the bytes sent.
  Put32(out, fields.nameLength.value_or(static_cast<uint32_t>(name.size())));
  Put64(out, 0x1000);  // name address: ignored by the receiver
  out.push_back(fields.strongFingerprint ? 1 : 0);
  Append(out, name);
  const auto initialLength = static_cast<uint32_t>(fields.initialBuffer.size());
  Put64(out, 0);
  Put32(out, initialLength);
  // The initial buffer's address field is nonzero only when there is an initial buffer.
  Put64(out, initialLength != 0 ? 0x2000 : 0);
  Put32(out, fields.initialLength.value_or(initialLength));
  Put32(out, 0);
  Append(out, fields.initialBuffer);
  for (const uint32_t word : {0u, 0u, 0u, 0u, 16u, 40u, 0xFFFFFFFFu, 0u, 0u, 0u, 0u}) {
    Put32(out, word);
  }
  // By default the count is the number of whole 16-byte entries, so 48 bytes give 3. A trailing
  // partial entry is still appended but not counted.
  Put32(out, fields.optionCount.value_or(static_cast<uint32_t>(fields.options.size() / 16)));
  Append(out, fields.options);
  Put32(out, fields.textLength.value_or(static_cast<uint32_t>(text.size())));
  Append(out, text);
  Put32(out, fields.profileValue);
  Append(out, fields.trailing);
  return out;
}

WireFrame ScanRequestFrame(const HandScanRequest& fields, int32_t channel, uint32_t seq,
                           int32_t timeoutMs) {
  // Builds message type 100 through PlainFrame and then sets the route fields: the channel, the
  // sequence number, a send count of 1 and the answer timeout.
  WireFrame frame = PlainFrame(100, 0, ScanRequestPayload(fields));
  frame.channelIndex = channel;
  frame.requestSeq = seq;
  frame.sendCount = 1;
  frame.answerTimeoutMs = timeoutMs;
  return frame;
}

std::vector<uint8_t> ReadAnswerPayload(uint64_t offset, uint32_t requestedCount,
                                       std::span<const uint8_t> data, int32_t status,
                                       std::optional<uint32_t> dataLengthField) {
  std::vector<uint8_t> out;
  Put64(out, offset);
  Put32(out, requestedCount);
  // The address field is nonzero only when data follows.
  Put64(out, data.empty() ? 0 : 0x3000);
  Put32(out, dataLengthField.value_or(static_cast<uint32_t>(data.size())));
  Put32(out, static_cast<uint32_t>(status));
  Append(out, data);
  return out;
}

// Copies the sequence, the channel and the conversation id from the request so that the answer
// matches its route. The answer timeout is set to -1.
WireFrame ReadAnswerFrame(const WireFrame& request, uint32_t kind, std::vector<uint8_t> payload) {
  WireFrame frame = PlainFrame(102, kind, std::move(payload));
  frame.requestSeq = request.requestSeq;
  frame.channelIndex = request.channelIndex;
  frame.conversationId = request.conversationId;
  frame.answerTimeoutMs = -1;
  return frame;
}

// A payload shorter than 28 bytes gives offset 0 and count 0. Otherwise the offset is built from
// the u32 at 0 (low half) and the u32 at 4 (high half), and the count is the u32 at 8. For
// example, the words 0x10000, 0, 0x1000 give offset 65536 and count 4096.
ReadRange RangeOf(const WireFrame& readRequest) {
  const std::vector<uint8_t>& p = readRequest.payload;
  if (p.size() < 28) {
    return {};
  }
  return {static_cast<uint64_t>(Get32(p, 0)) | static_cast<uint64_t>(Get32(p, 4)) << 32,
          Get32(p, 8)};
}

// Reinterprets the first word as signed, so 0xFFFFFFFF reads as -1.
std::optional<int32_t> FinalStatusOf(const WireFrame& finalAnswer) {
  const std::optional<uint32_t> word = FirstWordOf(finalAnswer);
  return word ? std::optional<int32_t>(static_cast<int32_t>(*word)) : std::nullopt;
}

std::optional<uint32_t> FirstWordOf(const WireFrame& frame) {
  if (frame.payload.size() < 4) {
    return std::nullopt;
  }
  return Get32(frame.payload, 0);
}

}  // namespace sondrel::test
