/*
 * Serves the engine's reads of a file whose bytes stay on the client. Bytes in the initial buffer
 * are copied directly, and others are fetched through sender_ in blocks of blockSize, with
 * read-ahead when reads move forward. Answers arrive through OnPiece in the order the blocks were
 * asked for, while Read waits on changed_ until its block is complete, the scan fails or a time
 * limit passes. The first failure sticks, so every later Read returns -1, and ready callbacks run
 * only after mutex_ is released.
 */
#include "server/file_fetcher.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "protocol/buffer_descriptor.h"
#include "server/final_status.h"

namespace sondrel::server {

// Zero settings are raised to one, giving one-byte blocks and a window of one.
FileFetcher::FileFetcher(uint64_t fileSize, uint64_t initialOffset,
                         std::span<const uint8_t> initialBuffer, FetchSettings settings,
                         Clock::time_point deadline, RequestSender sender)
    : fileSize_(fileSize),
      initialOffset_(initialOffset),
      initial_(initialBuffer),
      settings_{std::max<uint32_t>(settings.blockSize, 1), std::max(settings.window, 1u),
                settings.readTimeout},
      deadline_(deadline),
      sender_(std::move(sender)) {}

bool FileFetcher::InInitial(uint64_t position) const {
  // Written as a difference so that initialOffset_ plus the size cannot overflow; with offset 0
  // and 4096 bytes, position 4095 is inside and 4096 is not.
  return position >= initialOffset_ && position - initialOffset_ < initial_.size();
}

FileFetcher::Block* FileFetcher::Request(uint64_t index, std::vector<Block*>& toSend) {
  const auto found = blocks_.find(index);
  if (found != blocks_.end()) {
    return &found->second;
  }
  // A block already known is returned without being sent again. A new block is trimmed to the
  // file's end and, when the initial buffer covers its start, begins after that buffer: with
  // 65536-byte blocks and 4096 initial bytes from offset 0, block 0 asks for bytes 4096 to 65536,
  // that is 61440 bytes. outstanding_ records the request order that OnPieceLocked relies on.
  const uint64_t blockStart = index * settings_.blockSize;
  const uint64_t blockEnd = std::min<uint64_t>(blockStart + settings_.blockSize, fileSize_);
  uint64_t start = blockStart;
  if (InInitial(start)) {
    start = std::min<uint64_t>(initialOffset_ + initial_.size(), blockEnd);
  }
  if (start >= blockEnd) {
    return nullptr;
  }
  Block block;
  block.start = start;
  block.count = static_cast<uint32_t>(blockEnd - start);
  Block& stored = blocks_.emplace(index, std::move(block)).first->second;
  outstanding_.push_back(index);
  toSend.push_back(&stored);
  return &stored;
}

void FileFetcher::SendRequests(const std::vector<Block*>& toSend) {
  // Runs with mutex_ held, so sender_ must not call back into this fetcher; each request carries
  // the time left until the scan's deadline, never negative.
  for (const Block* asked : toSend) {
    ++requests_;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(deadline_ - Clock::now(), Clock::duration::zero()));
    sender_(asked->start, asked->count, wait);
  }
}

void FileFetcher::AwaitFirstBytes(std::function<void()> ready) {
  std::unique_lock<std::mutex> lock(mutex_);
  // ready is kept for later only when block 0 must still arrive. It runs at once when the scan has
  // failed, block 0 is complete, or the initial buffer covers block 0.
  if (!failed_) {
    std::vector<Block*> toSend;
    const Block* first = Request(0, toSend);
    if (first != nullptr && !first->complete) {
      firstBytesReady_ = std::move(ready);
      SendRequests(toSend);
      return;
    }
  }
  lock.unlock();
  ready();
}

void FileFetcher::FailAwaitingFirstBytes(int32_t status, const std::string& reason) {
  std::unique_lock<std::mutex> lock(mutex_);
  // With no callback waiting, no failure is recorded.
  if (firstBytesReady_ == nullptr) {
    return;
  }
  FailLocked(status, reason);
  const std::function<void()> ready = TakeReadyLocked();
  lock.unlock();
  ready();
}

std::function<void()> FileFetcher::TakeReadyLocked() {
  const auto first = blocks_.find(0);
  // Hands out the callback once, and only when block 0 is complete or the fetch has failed.
  if (!failed_ && (first == blocks_.end() || !first->second.complete)) {
    return nullptr;
  }
  return std::exchange(firstBytesReady_, nullptr);
}

int64_t FileFetcher::Read(void* buffer, size_t count, uint64_t offset) {
  auto* out = static_cast<uint8_t*>(buffer);
  std::unique_lock<std::mutex> lock(mutex_);
  if (failed_) {
    return -1;
  }
  if (offset >= fileSize_) {
    return 0;
  }
  // A read is cut at the file's end: with a 100-byte file, offset 90 and count 50 ask for 10
  // bytes.
  const uint64_t wanted = std::min<uint64_t>(count, fileSize_ - offset);
  uint64_t copied = 0;
  while (copied < wanted) {
    const uint64_t position = offset + copied;
    if (InInitial(position)) {
      const uint64_t length =
          std::min<uint64_t>(wanted - copied, initialOffset_ + initial_.size() - position);
      std::memcpy(out + copied, initial_.data() + (position - initialOffset_), length);
      copied += length;
      continue;
    }
    const uint64_t index = BlockIndex(position);
    std::vector<Block*> toSend;
    Block* block = Request(index, toSend);
    if (block == nullptr) {
      FailLocked(final_status::kEngineError, "a read inside the initial buffer missed it");
      return -1;
    }
    // Read-ahead happens only for a read at the expected block or a re-read of the one before it.
    // With a window of 4, a read in block 2 also asks for blocks 3 to 5 if they lie within the
    // file, while a read elsewhere asks only for its own block.
    if (index == nextSequential_ || index + 1 == nextSequential_) {
      for (uint64_t ahead = index + 1;
           ahead < index + settings_.window && ahead * settings_.blockSize < fileSize_; ++ahead) {
        Request(ahead, toSend);
      }
    }
    SendRequests(toSend);
    if (!failed_ && !block->complete) {
      const Clock::time_point waitStarted = Clock::now();
      // The wait ends at the earlier of the scan's deadline and the read time-out, and the failure
      // message says which one passed.
      const Clock::time_point readDeadline =
          std::min(deadline_, waitStarted + settings_.readTimeout);
      if (!changed_.wait_until(lock, readDeadline, [&] { return failed_ || block->complete; })) {
        FailLocked(final_status::kTimedOut, readDeadline == deadline_
                                                ? "the client did not deliver the bytes in time"
                                                : "the client did not answer a read request "
                                                  "within the read time-out");
      }
      waited_ += Clock::now() - waitStarted;
    }
    if (failed_) {
      return -1;
    }
    const uint64_t length =
        std::min<uint64_t>(wanted - copied, block->start + block->count - position);
    block->CopyOut(position, out + copied, length);
    // lastUse orders blocks for DropOldBlocks, and nextSequential_ becomes the block that holds
    // the next byte, which the read-ahead test compares against.
    block->lastUse = ++useCounter_;
    copied += length;
    nextSequential_ = BlockIndex(position + length);
    DropOldBlocks();
  }
  return static_cast<int64_t>(copied);
}

void FileFetcher::Block::CopyOut(uint64_t position, uint8_t* out, uint64_t length) const {
  // Walks the pieces in arrival order, tracking where each starts in the file, and copies the
  // overlapping part of each; the range must lie within bytes already received.
  uint64_t pieceStart = start;
  for (const Piece& piece : pieces) {
    const uint64_t pieceEnd = pieceStart + piece.data.size();
    if (length > 0 && position < pieceEnd) {
      const uint64_t part = std::min<uint64_t>(length, pieceEnd - position);
      std::memcpy(out, piece.data.data() + (position - pieceStart), part);
      out += part;
      position += part;
      length -= part;
    }
    pieceStart = pieceEnd;
  }
}

void FileFetcher::DropOldBlocks() {
  // Keeps at most window + 1 blocks by dropping the least recently read complete block. Blocks
  // still awaited, or read ahead and not yet read, are never dropped, so the map stays larger when
  // no block qualifies.
  while (blocks_.size() > settings_.window + 1) {
    auto oldest = blocks_.end();
    for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
      // Blocks asked for ahead and not read yet stay.
      const bool used = it->second.complete && it->second.lastUse != 0;
      if (used && (oldest == blocks_.end() || it->second.lastUse < oldest->second.lastUse)) {
        oldest = it;
      }
    }
    if (oldest == blocks_.end()) {
      return;
    }
    blocks_.erase(oldest);
  }
}

FileFetcher::PieceCheck FileFetcher::OnPiece(bool final, uint64_t offset, uint32_t requestedCount,
                                             int32_t status, std::span<const uint8_t> data,
                                             std::shared_ptr<const void> owner) {
  std::unique_lock<std::mutex> lock(mutex_);
  const PieceCheck check =
      OnPieceLocked(final, offset, requestedCount, status, data, std::move(owner));
  const std::function<void()> ready = TakeReadyLocked();
  lock.unlock();
  if (ready) {
    ready();
  }
  return check;
}

FileFetcher::PieceCheck FileFetcher::OnPieceLocked(bool final, uint64_t offset,
                                                   uint32_t requestedCount, int32_t status,
                                                   std::span<const uint8_t> data,
                                                   std::shared_ptr<const void> owner) {
  // After a failure, late answers are accepted and dropped, so they are not also counted as
  // protocol violations.
  if (failed_) {
    return PieceCheck::Accepted;
  }
  if (outstanding_.empty()) {
    FailLocked(final_status::kProtocolViolation, "a read answer that nothing asked for");
    return PieceCheck::Refused;
  }
  // Each answer belongs to the oldest outstanding block. It must repeat that block's count,
  // continue at start plus received, and stay within the block: for a block at 4096 of 61440
  // bytes, pieces of 32768 and then 28672 marked final complete it.
  Block& block = blocks_.at(outstanding_.front());
  if (requestedCount != block.count) {
    FailLocked(final_status::kProtocolViolation, "a read answer for another count than asked");
    return PieceCheck::Refused;
  }
  if (offset != block.start + block.received) {
    FailLocked(final_status::kProtocolViolation, "a read answer at another offset than asked");
    return PieceCheck::Refused;
  }
  if (data.size() > block.count - block.received) {
    FailLocked(final_status::kProtocolViolation, "a read answer beyond the range asked");
    return PieceCheck::Refused;
  }
  if (!final && status != kMorePiecesFollow) {
    FailLocked(final_status::kProtocolViolation, "a read answer piece with a wrong status");
    return PieceCheck::Refused;
  }
  if (!data.empty()) {
    // owner keeps the memory behind data alive for as long as the piece is kept.
    block.pieces.push_back({data, std::move(owner)});
  }
  block.received += static_cast<uint32_t>(data.size());
  pulled_ += data.size();
  if (final) {
    outstanding_.pop_front();
    if (status != 0) {
      FailLocked(final_status::kClientReadError,
                 "the client's read failed with status " + std::to_string(status));
    } else if (block.received < block.count) {
      FailLocked(final_status::kClientReadError, "the client read fewer bytes than the file has");
    } else {
      block.complete = true;
    }
  }
  changed_.notify_all();
  return PieceCheck::Accepted;
}

void FileFetcher::Fail(int32_t status, const std::string& reason) {
  std::unique_lock<std::mutex> lock(mutex_);
  FailLocked(status, reason);
  const std::function<void()> ready = TakeReadyLocked();
  lock.unlock();
  if (ready) {
    ready();
  }
}

void FileFetcher::FailLocked(int32_t status, const std::string& reason) {
  // The first failure's status and reason are kept; later calls only wake waiters.
  if (!failed_) {
    failed_ = true;
    failureStatus_ = status;
    failureReason_ = reason;
  }
  changed_.notify_all();
}

bool FileFetcher::failed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_;
}

int32_t FileFetcher::failureStatus() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failureStatus_;
}

std::string FileFetcher::failureReason() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failureReason_;
}

uint64_t FileFetcher::bytesPulled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pulled_;
}

FileFetcher::Clock::duration FileFetcher::waited() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waited_;
}

uint32_t FileFetcher::readRequests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

}  // namespace sondrel::server
