/*
 * Runs the reader as a two-phase state machine. Consume() fills the header array. HeaderComplete()
 * then checks the header and, for a non-empty body, allocates exactly bodyLength bytes and sets
 * readingBody_, so Buffer() points into the body. BodyComplete() hands the body to DecodeBody()
 * and maps its status.
 */
#include "protocol/frame_reader.h"

#include <algorithm>
#include <utility>

namespace sondrel {

std::span<uint8_t> FrameReader::Buffer() {
  if (readingBody_) {
    return std::span<uint8_t>(body_->data() + bodyFilled_, body_->size() - bodyFilled_);
  }
  return std::span<uint8_t>(headerBytes_).subspan(headerFilled_);
}

FrameReader::Status FrameReader::Consume(size_t count) {
  if (readingBody_) {
    // Clamped, so a count larger than the space left cannot push the fill past the buffer.
    bodyFilled_ += std::min(count, body_->size() - bodyFilled_);
    return bodyFilled_ < body_->size() ? Status::NeedMore : BodyComplete();
  }
  headerFilled_ += std::min(count, headerBytes_.size() - headerFilled_);
  return headerFilled_ < headerBytes_.size() ? Status::NeedMore : HeaderComplete();
}

FrameReader::Status FrameReader::HeaderComplete() {
  header_ = ParseFrameHeader(headerBytes_);
  // Cleared before any return, so an empty or refused frame leaves AtFrameStart() true. Clearing
  // decoded_ means an old record cannot be taken again.
  headerFilled_ = 0;
  decoded_ = DecodedBody{};
  problem_ = CheckFrameHeader(header_, limits_.maxBodyLength);
  if (problem_ != FrameProblem::None) {
    return Status::HeaderRefused;
  }
  if (header_.bodyLength == 0) {
    return Status::NeedMore;
  }
  // The header check has bounded bodyLength, so this allocation is bounded too.
  body_ = CommMessage::AllocateForRead(header_.bodyLength);
  if (body_ == nullptr) {
    return Status::NoMemory;
  }
  bodyFilled_ = 0;
  readingBody_ = true;
  return Status::NeedMore;
}

FrameReader::Status FrameReader::BodyComplete() {
  readingBody_ = false;
  decoded_ = DecodeBody(header_, std::move(body_), limits_.maxPayloadLength);
  switch (decoded_.status) {
    case BodyStatus::Delivered:
      return Status::Message;
    case BodyStatus::UncompressFailed:
      return Status::UncompressFailed;
    case BodyStatus::Refused:
      break;
  }
  return Status::BodyRefused;
}

}  // namespace sondrel
