/*
 * Runs one client connection's protocol over records that the connection hands in. OnRecord reads
 * each record's type and kind and passes it to a handler, which answers through SendMessage to the
 * weakly held sink. Each scan request becomes a ScanJob, kept in jobs_ under mutex_ and keyed by a
 * conversation id the server assigns. Later read answers and error replies find their job by that
 * id and its channel, and ScanFinished removes the job, logs it and counts it. The last hello or
 * ping timestamp is kept with its arrival time, so OnLoadChanged can send load notices as pings,
 * and OnClosed marks the session closed and cancels every job still held.
 */
#include "server/session_handler.h"

#include <algorithm>
#include <atomic>
#include <charconv>

#include "protocol/buffer_descriptor.h"
#include "protocol/hello_record.h"
#include "protocol/message_codes.h"
#include "protocol/running_data.h"
#include "protocol/scan_request.h"
#include "protocol/scan_results.h"
#include "protocol/session_records.h"
#include "protocol/slot_records.h"
#include "server/cache_policy.h"
#include "server/final_status.h"

namespace sondrel::server {
namespace {

// A process-wide counter starting at 1: each scan request of any session takes the next value as
// its conversation id.
std::atomic<uint64_t> gNextConversationId{1};

// The leading numbers of a version text such as "1.4" or "0.103.11-2": major and minor.
std::optional<std::pair<unsigned, unsigned>> MajorMinor(std::string_view text) {
  unsigned major = 0;
  unsigned minor = 0;
  const char* end = text.data() + text.size();
  // from_chars stops at the first non-digit, so for "0.103.11-2" major becomes 0 and afterMajor
  // points at the first dot.
  auto [afterMajor, majorError] = std::from_chars(text.data(), end, major);
  // No leading digit, as in an empty text or "v1.4", or a number too big for unsigned, means no
  // version at all.
  if (majorError != std::errc()) {
    return std::nullopt;
  }
  // A minor part is read only when a dot follows the major, so "7" or "7-beta" gives minor 0.
  if (afterMajor != end && *afterMajor == '.') {
    auto [afterMinor, minorError] = std::from_chars(afterMajor + 1, end, minor);
    if (minorError != std::errc()) {
      // A dot with no digits after it, as in "2.x", keeps the major and takes 0 as the minor.
      minor = 0;
    }
  }
  return std::make_pair(major, minor);
}

// Compares only the major and minor parts. Against expected "0.103.11", "0.103.2" gives 0, "0.104"
// gives the minor flag, and "1.0" or unparsable text gives the major flag. An expected version
// that cannot be parsed turns the check off.
uint32_t EngineFlags(const std::string& expected, const std::string& announced) {
  const auto wanted = MajorMinor(expected);
  if (!wanted) {
    return 0;
  }
  const auto has = MajorMinor(announced);
  if (!has || has->first != wanted->first) {
    return hello::kEngineMajorMismatch;
  }
  return has->second != wanted->second ? hello::kEngineMinorMismatch : 0;
}

// The longest part of a name that goes into a log line.
constexpr size_t kLoggedNameLength = 1024;

// Answers go back on the request's own sequence number, channel and conversation id, so the client
// can match them to what it sent.
ConversationRoute RouteOf(const ReceivedMessage& message) {
  return {message.requestSeq(), message.channelIndex(), message.conversationId()};
}

}  // namespace

SessionHandler::SessionHandler(ServerContext& context, std::weak_ptr<MessageSink> sink,
                               std::string peer)
    : context_(context),
      sink_(std::move(sink)),
      peer_(std::move(peer)),
      clientAddress_(peer_.substr(0, peer_.rfind(':'))),
      slots_(context.options.slotCapacity, SteadyDuration(context.options.slotExpiry)) {}

// The hello, ping, running-data and slot handlers ignore the kind. A scan request counts only as
// Request, and an error reply only as ErrorAnswer. Only OnReadAnswer can ask for the connection to
// close.
SessionHandler::Verdict SessionHandler::OnRecord(const CommMessagePtr& record) {
  if (record == nullptr) {
    // A null record is ignored rather than closing the connection.
    return Verdict::Continue;
  }
  const ReceivedMessage message(*record);
  const uint32_t kind = message.messageKind();
  switch (message.messageType()) {
    case MessageType::Hello:
      OnHello(message);
      return Verdict::Continue;
    case MessageType::Ping:
      OnPing(message);
      return Verdict::Continue;
    case MessageType::ClientGetRunningServerData:
      OnRunningData(message);
      return Verdict::Continue;
    case MessageType::ScanRequest:
      if (kind == MessageKind::Request) {
        OnScanRequest(record, message);
        return Verdict::Continue;
      }
      break;
    case MessageType::ReadAnswer:
      return OnReadAnswer(record, message);
    case MessageType::AllocateSlot:
    case MessageType::FreeSlot:
    case MessageType::KeepSlot:
      OnSlotMessage(message);
      return Verdict::Continue;
    case MessageType::ErrorReply:
      if (kind == MessageKind::ErrorAnswer) {
        OnErrorReply(message);
        return Verdict::Continue;
      }
      break;
    default:
      break;
  }
  // Any record no handler took, including a scan request of another kind, gets an error answer
  // when its kind waits for one; otherwise it is dropped without a word.
  if (MessageKind::ExpectsAnswer(kind)) {
    SendErrorAnswer(message, error_code::kNotDeliverable);
  }
  return Verdict::Continue;
}

void SessionHandler::OnHello(const ReceivedMessage& message) {
  const std::optional<hello::Hello> received = hello::ParseHello(message.payload());
  // A payload that does not parse is answered with the major-mismatch flag, which below also
  // closes the connection once that answer is written.
  uint32_t flags = hello::kMajorVersionMismatch;
  if (received) {
    flags = 0;
    if (received->versionMajor != hello::kClientVersionMajor) {
      flags |= hello::kMajorVersionMismatch;
    }
    if (received->versionMinor != hello::kClientVersionMinor) {
      flags |= hello::kMinorVersionMismatch;
    }
    // The engine version is compared only when the server is configured with one.
    if (!context_.options.expectedEngineVersion.empty()) {
      flags |= EngineFlags(context_.options.expectedEngineVersion, received->engineVersion);
    }
    // A hello timestamp seeds the echo used by OnLoadChanged, just as a ping timestamp does.
    if (received->timestamp) {
      RememberStamp(*received->timestamp);
    }
    SERVER_DEBUG("hello from " << peer_ << ": host " << received->hostName.substr(0, 254)
                               << ", version " << received->versionMajor << "."
                               << received->versionMinor << ", flags " << flags);
  } else {
    SERVER_WARN("refused " << peer_ << ": a hello without the hello record");
  }
  const std::vector<uint8_t> answer =
      hello::MakeAnswer(flags, received ? received->timestamp : std::nullopt);
  SendMessage(MessageType::Hello, MessageKind::FinalAnswer, RouteOf(message), answer);
  // Only a major mismatch, of protocol or engine, ends the session; CloseAfterWrites lets the
  // hello answer go out first. A minor mismatch is reported and the session goes on.
  if ((flags & hello::kMajorVersionMismatch) != 0) {
    if (auto sink = sink_.lock()) {
      sink->CloseAfterWrites();
    }
  }
}

// Taken under mutex_ because OnLoadChanged reads stamp_ under the same lock.
void SessionHandler::RememberStamp(uint64_t timestamp) {
  std::lock_guard<std::mutex> lock(mutex_);
  stamp_ = Stamp{timestamp, Clock::now()};
}

void SessionHandler::OnPing(const ReceivedMessage& message) {
  const std::span<const uint8_t> payload = message.payload();
  if (const std::optional<uint64_t> timestamp = PingTimestamp(payload)) {
    RememberStamp(*timestamp);
  }
  // An empty answer would tell the client that pings are not echoed: an empty ping gets none.
  if (!payload.empty()) {
    // The echo is cut to kPingPayloadSize bytes, so a longer ping is still echoed, but only its
    // first part.
    SendMessage(MessageType::Ping, MessageKind::OneWay, RouteOf(message),
                payload.first(std::min(payload.size(), kPingPayloadSize)));
  }
}

void SessionHandler::OnLoadChanged() {
  // If the last message sent already carried the current flags, the client knows them and nothing
  // is sent.
  if (context_.queue.LoadFlags() == lastFlags_.load()) {
    return;
  }
  uint64_t timestamp = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // With no timestamp ever received there is nothing to echo, so no notice is sent; a closed
    // session sends nothing either.
    if (!stamp_ || closed_) {
      return;
    }
    // The client measures latency as its clock minus the echoed value: the last timestamp it
    // sent plus the time since it arrived keeps that the true round trip, whatever our clock says.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - stamp_->received);
    // For example, a last timestamp of 5,000,000 that arrived 250 ms ago is echoed as 5,250,000.
    timestamp = stamp_->timestamp + static_cast<uint64_t>(elapsed.count());
  }
  // It answers no request, so it goes on a default route. SendMessage stores the flags it carries
  // in lastFlags_, and the next unchanged check then returns early.
  SendMessage(MessageType::Ping, MessageKind::OneWay, ConversationRoute{}, MakePing(timestamp));
}

void SessionHandler::OnRunningData(const ReceivedMessage& message) {
  const auto record =
      running_data::MakeRecord({context_.runningId, kServerVersionMajor, kServerVersionMinor});
  SendMessage(MessageType::ClientGetRunningServerData, MessageKind::FinalAnswer, RouteOf(message),
              record);
}

void SessionHandler::OnScanRequest(const CommMessagePtr& record, const ReceivedMessage& message) {
  // Arrival is taken first, because both the logged duration and the scan deadline count from it.
  const Clock::time_point arrived = Clock::now();
  ConversationRoute route = RouteOf(message);
  // The server's own id replaces the one the client sent, so this jobs_ key never clashes with
  // another conversation.
  route.conversationId = gNextConversationId++;
  const ScanRequestParse parsed = ParseScanRequest(message.payload());
  if (!parsed.request) {
    SERVER_DEBUG("bad scan request from " << peer_ << ": " << parsed.problem);
    // An unparsable request is logged with an empty name and size 0 and is answered as a bad
    // request.
    AnswerAtOnce(route, nullptr, "", 0, final_status::kBadRequest, arrived);
    return;
  }
  const ReceivedScanRequest& request = *parsed.request;
  std::string name = request.NameText().substr(0, kLoggedNameLength);
  const uint64_t size = request.fileSize;
  // Two checks, so the subtraction cannot wrap: the offset must lie within the file, and the
  // initial buffer must fit after it. With size 100, offset 90 and a 20-byte buffer, 20 > 10
  // refuses the request.
  if (request.initialOffset > size || request.initialBuffer.size() > size - request.initialOffset) {
    SERVER_DEBUG("bad scan request from " << peer_ << ": initial buffer beyond the file");
    AnswerAtOnce(route, &request, std::move(name), size, final_status::kBadRequest, arrived);
    return;
  }
  // This comes after the shape checks, so a malformed request is reported as bad rather than too
  // large.
  if (size > context_.options.maxFileSize) {
    AnswerAtOnce(route, &request, std::move(name), size, final_status::kTooLarge, arrived);
    return;
  }
  // The engine cannot map zero bytes, and nothing in no bytes is a threat.
  if (size == 0) {
    AnswerAtOnce(route, &request, std::move(name), size, final_status::kScanned, arrived);
    return;
  }
  // The lookup is keyed by the announced size and the client's fingerprint, and it is also given
  // the current engine's generation.
  if (MayAnswerFromCache(request, context_.options)) {
    const std::shared_ptr<const Engine> engine = context_.engines.Current();
    if (context_.cache.LookupClean({size, request.fingerprint}, engine->generation())) {
      AnswerFromCache(route, request, std::move(name), "cache-hit", arrived);
      return;
    }
  }
  // The server's scan limit, shortened to the client's own answer timeout when it sent one: 4000
  // ms against a 30 s limit gives 4 s.
  const Seconds scanSeconds =
      message.answerTimeoutMs() > 0
          ? std::min(context_.options.scanTimeout, Seconds(message.answerTimeoutMs() / 1000.0))
          : context_.options.scanTimeout;
  // Answer a little before the client stops waiting, so that the answer still finds it.
  const Seconds margin = std::min(Seconds(1.0), scanSeconds / 10);
  const Clock::time_point deadline = arrived + SteadyDuration(scanSeconds - margin);
  // The job holds a shared pointer to this session, so the session lives at least as long as the
  // job.
  auto job = std::make_shared<ScanJob>(context_, shared_from_this(), route, record, request,
                                       arrived, deadline);
  bool admitted = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A closed session, or one already holding connectionScans jobs, answers busy.
    if (!closed_ && jobs_.size() < context_.options.connectionScans) {
      jobs_.emplace(route.conversationId, job);
      admitted = true;
    }
  }
  // Not under the session's lock: a change of the load flags comes back to this session.
  if (admitted && !context_.queue.Reserve()) {
    // The global queue had no room, so the entry just added is taken out again before the busy
    // answer.
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.erase(route.conversationId);
    admitted = false;
  }
  if (!admitted) {
    AnswerAtOnce(route, &request, std::move(name), size, final_status::kBusy, arrived);
    return;
  }
  // The job starts only once it is in jobs_ and its queue place is reserved, so the read answers
  // and error replies that follow can find it.
  job->Start();
}

// Answers a scan that never reaches a job. request is null only when the request did not parse,
// and then an empty result block and profile 0 are echoed.
void SessionHandler::AnswerAtOnce(const ConversationRoute& route,
                                  const ReceivedScanRequest* request, std::string name,
                                  uint64_t size, int32_t status, Clock::time_point arrived) {
  // Nothing answered here is a result a cache may keep.
  const auto answer = MakeFinalAnswer(status, request ? request->sentResultBlock : ResultBlock{},
                                      request ? request->profileValue : 0, 1);
  // The log record goes through ScanFinished like a real scan. Its erase from jobs_ does nothing
  // for a conversation that was never admitted.
  ScanRecord logged = NewRecord(std::move(name), size);
  logged.finalStatus = status;
  // A zero-byte file is logged as clean; every other status takes its outcome text from
  // final_status.
  logged.outcome = status == final_status::kScanned ? "clean" : final_status::OutcomeOf(status);
  ScanFinished(route, std::move(logged), arrived);
  SendMessage(MessageType::ScanFinished, MessageKind::FinalAnswer, route, answer);
}

void SessionHandler::AnswerFromCache(const ConversationRoute& route,
                                     const ReceivedScanRequest& request, std::string name,
                                     const char* outcome, Clock::time_point arrived) {
  // The logged size is the announced file size, and the answer carries only the request's profile
  // value.
  ScanRecord logged = NewRecord(std::move(name), request.fileSize);
  logged.outcome = outcome;
  ScanFinished(route, std::move(logged), arrived);
  SendMessage(MessageType::ServerCacheAnswer, MessageKind::FinalAnswer, route,
              MakeServerCacheAnswer(request.profileValue));
}

// Fills only client, name and size; the callers and ScanFinished set the outcome and timing.
ScanRecord SessionHandler::NewRecord(std::string name, uint64_t size) const {
  ScanRecord record;
  record.client = peer_;
  record.name = std::move(name);
  record.size = size;
  return record;
}

std::shared_ptr<ScanJob> SessionHandler::FindJob(const ReceivedMessage& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = jobs_.find(message.conversationId());
  // A job is found only when both the conversation id and the channel match the route it was
  // created on; the same id on another channel finds nothing.
  if (found == jobs_.end() || found->second->route().channelIndex != message.channelIndex()) {
    return nullptr;
  }
  return found->second;
}

// A read answer with no matching job gets an error answer only if it expects one. A found job is
// cancelled as a protocol violation on a wrong kind, an unparsable piece or trailing bytes; only
// the unparsable piece also closes the connection.
SessionHandler::Verdict SessionHandler::OnReadAnswer(const CommMessagePtr& record,
                                                     const ReceivedMessage& message) {
  const uint32_t kind = message.messageKind();
  const std::shared_ptr<ScanJob> job = FindJob(message);
  if (job == nullptr) {
    if (MessageKind::ExpectsAnswer(kind)) {
      SendErrorAnswer(message, error_code::kNotDeliverable);
    }
    return Verdict::Continue;
  }
  if (kind != MessageKind::ConversationRequest && kind != MessageKind::OneWay) {
    job->Cancel(final_status::kProtocolViolation, "a read answer of kind " + std::to_string(kind));
    return Verdict::Continue;
  }
  const std::span<const uint8_t> payload = message.payload();
  const std::optional<ReadAnswerPiece> piece = ParseReadAnswer(payload);
  if (!piece) {
    job->Cancel(final_status::kProtocolViolation, "a read answer that does not hold together");
    return Verdict::Close;
  }
  // The payload must be exactly the buffer descriptor followed by its data: a piece carrying 100
  // bytes must be kSize + 100 bytes long.
  if (payload.size() != BufferDescriptor::kSize + piece->data.size()) {
    job->Cancel(final_status::kProtocolViolation, "a read answer with bytes after its data");
    return Verdict::Continue;
  }
  // The first argument is true for a ConversationRequest piece and false for a one-way one.
  job->OnPiece(kind == MessageKind::ConversationRequest, *piece, record);
  return Verdict::Continue;
}

void SessionHandler::OnSlotMessage(const ReceivedMessage& message) {
  const std::span<const uint8_t> payload = message.payload();
  // The whole handler runs under mutex_, so the slot grants, frees and keeps of this session
  // happen one at a time, and any answer is sent with the lock held.
  std::lock_guard<std::mutex> lock(mutex_);
  if (message.messageType() == MessageType::AllocateSlot) {
    const std::optional<bool> force = ParseAllocation(payload);
    if (!force) {
      SendErrorAnswer(message, error_code::kBadSlotRequest);
      return;
    }
    const std::optional<SlotTable::SlotId> slot = slots_.Grant(*force, Clock::now());
    if (!slot) {
      SendErrorAnswer(message, error_code::kNoSlotAvailable);
      return;
    }
    SendMessage(MessageType::AllocateSlot, MessageKind::FinalAnswer, RouteOf(message),
                SlotPayload(*slot));
    return;
  }
  const std::optional<SlotBytes> slot = ParseSlotPayload(payload);
  if (!slot) {
    // A free or keep whose payload does not parse is ignored, with no error answer.
    return;
  }
  if (message.messageType() == MessageType::FreeSlot) {
    slots_.Free(*slot);
  } else {
    slots_.Keep(*slot);
  }
}

void SessionHandler::OnErrorReply(const ReceivedMessage& message) {
  // An error reply for a live conversation abandons that scan, logging the client's code or "no
  // code"; replies for unknown conversations are dropped.
  if (const std::shared_ptr<ScanJob> job = FindJob(message)) {
    const std::optional<uint32_t> code = ErrorCodeOf(message.payload());
    job->Cancel(final_status::kAbandoned,
                "the client refused a message of the scan (" +
                    (code ? std::to_string(*code) : std::string("no code")) + ")");
  }
}

void SessionHandler::SendErrorAnswer(const ReceivedMessage& message, uint32_t code) {
  SendMessage(MessageType::ErrorReply, MessageKind::ErrorAnswer, RouteOf(message),
              MakeErrorCode(code));
}

// Every outgoing header carries the current load flags, and that value is remembered in lastFlags_
// for OnLoadChanged. If the sink is already gone, the message is dropped silently.
void SessionHandler::SendMessage(uint32_t type, uint32_t kind, const ConversationRoute& route,
                                 std::span<const uint8_t> payload, int32_t answerTimeoutMs) {
  const std::shared_ptr<MessageSink> sink = sink_.lock();
  if (sink == nullptr) {
    return;
  }
  OutgoingHeader header;
  header.requestSeq = route.requestSeq;
  header.channelIndex = route.channelIndex;
  header.conversationId = route.conversationId;
  header.messageType = type;
  header.messageKind = kind;
  header.answerTimeoutMs = answerTimeoutMs;
  header.serverStatus = context_.queue.LoadFlags();
  lastFlags_.store(header.serverStatus);
  sink->Send(header, payload);
}

void SessionHandler::ScanFinished(const ConversationRoute& route, ScanRecord record,
                                  Clock::time_point arrived) {
  // The duration is kept in milliseconds; the metrics get it in seconds, so 1500 ms counts as 1.5.
  record.milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - arrived).count();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Erasing an absent id does nothing, which lets scans refused before admission pass through
    // here too.
    jobs_.erase(route.conversationId);
  }
  SERVER_INFO(FormatScanRecord(record));
  context_.metrics.CountScan(record.outcome, record.milliseconds / 1000, record.pulled,
                             record.reads);
}

// Setting closed_ stops OnScanRequest from admitting jobs and OnLoadChanged from sending. The jobs
// are moved out under the lock and cancelled after it is released, so Cancel runs without mutex_
// held.
void SessionHandler::OnClosed() {
  std::map<uint64_t, std::shared_ptr<ScanJob>> jobs;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    jobs.swap(jobs_);
  }
  for (const auto& [id, job] : jobs) {
    job->Cancel(final_status::kAbandoned, "the connection closed");
  }
}

size_t SessionHandler::scansInFlight() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return jobs_.size();
}

}  // namespace sondrel::server
