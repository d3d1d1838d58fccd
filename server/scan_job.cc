/*
 * Carries one scan request from its start to its final answer. Start either submits a shared-cache
 * lookup to the queue or goes straight to AwaitFirstBytes, which arms a read deadline and submits
 * Scan once the fetcher has the first bytes. During Scan the engine pulls the file through Read,
 * and the fetcher sends read requests through SendReadRequest and takes the client's answers
 * through OnPiece. A failure recorded on the fetcher, by Cancel, a deadline or a time-out, always
 * decides the final status over the engine's result, and only a clean result passes through
 * KeepClean into the caches.
 */
#include "server/scan_job.h"

#include <algorithm>
#include <utility>

#include "protocol/message_codes.h"
#include "protocol/scan_results.h"
#include "server/cache_policy.h"
#include "server/final_status.h"
#include "server/fingerprint_check.h"
#include "server/server_log.h"
#include "server/session_handler.h"

namespace sondrel::server {
// The fetcher gets the file size, the bytes that came with the request and the read time-out in
// milliseconds, and calls back into SendReadRequest whenever it needs more of the file.
ScanJob::ScanJob(ServerContext& context, std::shared_ptr<SessionHandler> session,
                 ConversationRoute route, CommMessagePtr record, const ReceivedScanRequest& request,
                 Clock::time_point arrived, Clock::time_point deadline)
    : context_(context),
      session_(std::move(session)),
      route_(route),
      record_(std::move(record)),
      request_(request),
      arrived_(arrived),
      deadline_(deadline),
      fetcher_(request.fileSize, request.initialOffset, request.initialBuffer,
               FetchSettings{context.options.fetchBlock, context.options.readAhead,
                             std::chrono::duration_cast<std::chrono::milliseconds>(
                                 SteadyDuration(context.options.readTimeout))},
               deadline, [this](uint64_t offset, uint32_t count, std::chrono::milliseconds wait) {
                 SendReadRequest(offset, count, wait);
               }) {}

// The message carries the wait as a signed 32-bit value, so longer waits are clamped: a wait of
// 3,000,000,000 ms goes out as 2,147,483,647.
void ScanJob::SendReadRequest(uint64_t offset, uint32_t count, std::chrono::milliseconds wait) {
  const auto request = MakeReadRequest(offset, count);
  session_->SendMessage(MessageType::ReadRequest, MessageKind::ConversationRequest, route_, request,
                        static_cast<int32_t>(std::min<int64_t>(wait.count(), INT32_MAX)));
}

// The engine reads the file through this during Scan; the fetcher alone answers it.
int64_t ScanJob::Read(void* buffer, size_t count, uint64_t offset) {
  return fetcher_.Read(buffer, count, offset);
}

// The received message is passed along with the piece, because the piece's data lies inside it.
FileFetcher::PieceCheck ScanJob::OnPiece(bool final, const ReadAnswerPiece& piece,
                                         const CommMessagePtr& record) {
  return fetcher_.OnPiece(final, piece.descriptor.offset, piece.descriptor.requestedCount,
                          piece.descriptor.status, piece.data, record);
}

// Only marks the fetcher failed; Scan reports the status and reason, whether it has yet to run or
// is checking after the engine returns.
void ScanJob::Cancel(int32_t status, const std::string& reason) {
  fetcher_.Fail(status, reason);
}

bool ScanJob::MayAskSharedCache() const {
  return context_.sharedCache != nullptr && MayAnswerFromCache(request_, context_.options);
}

// Submit spends the place that admission reserved; the lookup holds a shared pointer, so the job
// lives until it runs.
void ScanJob::Start() {
  const auto self = shared_from_this();
  if (MayAskSharedCache()) {
    // Asked before anything is pulled: a file the fleet knows costs no transfer.
    context_.queue.Submit(session_->clientAddress(), [self] { self->LookUpSharedCache(); });
    return;
  }
  AwaitFirstBytes();
}

// A job cancelled while queued skips the lookup. The worker took the reserved place, so waiting
// for bytes needs a new one; when the queue is full, the scan ends at once with a busy status on
// this worker.
void ScanJob::LookUpSharedCache() {
  if (!fetcher_.failed() && AnsweredFromSharedCache(*context_.engines.Current())) {
    return;
  }
  if (!context_.queue.Reserve()) {
    fetcher_.Fail(final_status::kBusy, "the queue filled while the shared cache was asked");
    Scan();
    return;
  }
  AwaitFirstBytes();
}

bool ScanJob::AnsweredFromSharedCache(const Engine& engine) {
  const CacheKey key{request_.fileSize, request_.fingerprint};
  if (!context_.sharedCache->LookupClean(key, engine.databaseVersion())) {
    return false;
  }
  // A hit is also kept in the local cache under the current engine's generation.
  context_.cache.StoreClean(key, engine.generation());
  session_->AnswerFromCache(route_, request_, request_.NameText(), "shared-cache-hit", arrived_);
  return true;
}

// The first-bytes deadline is the earlier of the scan deadline and now plus the read time-out: a
// deadline 2 s away with a 5 s time-out gives 2 s. The timer holds only a weak pointer, so it
// never keeps a finished job alive.
void ScanJob::AwaitFirstBytes() {
  const Clock::time_point readDeadline =
      std::min(deadline_, Clock::now() + SteadyDuration(context_.options.readTimeout));
  context_.deadlines.At(readDeadline, [weak = weak_from_this()] {
    if (const auto job = weak.lock()) {
      job->fetcher_.FailAwaitingFirstBytes(
          final_status::kTimedOut, "the client did not answer the first read request in time");
    }
  });
  fetcher_.AwaitFirstBytes([self = shared_from_this()] {
    self->context_.queue.Submit(self->session_->clientAddress(), [self] { self->Scan(); });
  });
}

// Returns 0 when the result was kept and 1 when not; Scan puts this byte into the final answer.
uint8_t ScanJob::KeepClean(const Engine& engine, const std::string& name) {
  constexpr uint8_t kKept = 0;
  constexpr uint8_t kNotKept = 1;
  if (!MayKeep(request_, context_.options)) {
    return kNotKept;
  }
  // The check reads the file back through this job, and is also given the count of bytes already
  // pulled.
  switch (CheckFingerprint(*this, request_.fileSize, request_.fingerprint,
                           [this] { return fetcher_.bytesPulled(); })) {
    case FingerprintCheck::kMatch:
      break;
    case FingerprintCheck::kMismatch:
      context_.metrics.FingerprintMismatch();
      SERVER_WARN("fingerprint mismatch from " << session_->peer() << ": the bytes of " << name
                                               << " served for the scan do not have the "
                                                  "fingerprint sent with it; nothing is cached");
      return kNotKept;
    case FingerprintCheck::kUnchecked:
      SERVER_DEBUG("the fingerprint of " << name << " from " << session_->peer()
                                         << " could not be checked; nothing is cached");
      return kNotKept;
  }
  // The local cache is keyed by engine generation, the shared one by database version.
  const CacheKey key{request_.fileSize, request_.fingerprint};
  context_.cache.StoreClean(key, engine.generation());
  if (context_.sharedCache != nullptr) {
    context_.sharedCache->StoreClean(key, engine.databaseVersion());
  }
  return kKept;
}

void ScanJob::Scan() {
  ScanRecord record = session_->NewRecord(request_.NameText(), request_.fileSize);
  const bool disinfection = request_.action != 0;
  std::string detail;
  // Stays 1 unless a clean result is actually kept.
  uint8_t storeBlocking = 1;
  // Checked first, so a scan that waited in the queue past its deadline answers with a time-out
  // and never runs the engine.
  if (Clock::now() >= deadline_) {
    fetcher_.Fail(final_status::kTimedOut, "the scan waited past its deadline");
  }
  if (fetcher_.failed()) {
    record.finalStatus = fetcher_.failureStatus();
    detail = fetcher_.failureReason();
  } else {
    const std::shared_ptr<const Engine> engine = context_.engines.Current();
    const EngineResult result = engine->Scan(*this, request_.fileSize, record.name);
    // A failure while the engine pulled means it did not see the whole file, so the engine's
    // verdict is dropped.
    if (fetcher_.failed()) {
      record.finalStatus = fetcher_.failureStatus();
      detail = fetcher_.failureReason();
    } else {
      switch (result.kind) {
        case EngineResult::Kind::Infected: {
          DetectionReport report;
          report.verdict = DetectionReport::kInfected;
          report.objectName = record.name;
          report.fileName = record.name;
          report.threatName = result.threat;
          // The detection report goes out before the final answer.
          session_->SendMessage(MessageType::DetectionReport, MessageKind::OneWay, route_,
                                MakeDetectionReport(report));
          record.threat = result.threat;
          record.finalStatus =
              disinfection ? final_status::kNotDisinfected : final_status::kScanned;
          record.outcome = "infected";
          break;
        }
        case EngineResult::Kind::Clean:
          record.finalStatus = final_status::kScanned;
          record.outcome = "clean";
          storeBlocking = KeepClean(*engine, record.name);
          break;
        case EngineResult::Kind::LimitsExceeded:
          record.finalStatus = final_status::kLimitsExceeded;
          detail = result.threat;
          break;
        case EngineResult::Kind::Error:
          record.finalStatus = final_status::kEngineError;
          detail = result.error;
          break;
      }
    }
  }
  // Failures, exceeded limits and engine errors take their outcome from the final status.
  if (record.outcome.empty()) {
    record.outcome = final_status::OutcomeOf(record.finalStatus);
  }
  if (!detail.empty()) {
    SERVER_DEBUG("scan of " << record.name << " from " << record.client << ": " << detail);
  }
  const auto answer = MakeFinalAnswer(record.finalStatus, request_.sentResultBlock,
                                      request_.profileValue, storeBlocking);
  // Taken from the fetcher after the answer is built, just before the record is handed on.
  record.pulled = fetcher_.bytesPulled();
  record.reads = fetcher_.readRequests();
  record.waitedMs = std::chrono::duration<double, std::milli>(fetcher_.waited()).count();
  // Logged and counted before the answer goes out: once the client has it, the log has the line.
  session_->ScanFinished(route_, std::move(record), arrived_);
  session_->SendMessage(MessageType::ScanFinished, MessageKind::FinalAnswer, route_, answer);
}

}  // namespace sondrel::server
