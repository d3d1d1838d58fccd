/*
 * Scans one file at a time for a worker thread: Scan opens the file through a FileHost, asks the
 * library to scan or disinfect it through Request, and turns the returned status, verdict and
 * flags into a FileResult. Each Scanner holds its own context, brought up on the shared client by
 * Init and taken down by the destructor; Init comes before any Scan. The run's anyAnswered flag is
 * shared by every Scanner: while no server has answered, a NOT_SCANNED status is retried until the
 * run's deadline, and the first answer ends that waiting for all threads.
 */
#include "tools/scan/scanner.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "sondrel/sondrel.h"
#include "tools/scan/file_host.h"

namespace sondrel::scan_tool {
namespace {

// With a 5 s wait, a file is requested about 50 times before its result is kept.
constexpr auto kRetryStep = std::chrono::milliseconds(100);
constexpr size_t kThreatCapacity = 256;

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%x", value);
  return text;
}

// The scan servers' final statuses that leave a file unscanned, in words; null for the others.
const char* NotScannedBecause(int32_t status) {
  // These statuses are the only ones Scan reports as NOT_SCANNED with a reason; any other failing
  // status becomes an Error.
  switch (status) {
    case 1001:
      return "the server was busy";
    case 1003:
      return "the file is larger than the server scans";
    case 1005:
      return "the file's bytes did not reach the server in time";
    case 1009:
      return "the file goes beyond the engine's limits (nesting, size or time)";
    default:
      return nullptr;
  }
}

}  // namespace

const char* KindName(FileResult::Kind kind) {
  switch (kind) {
    case FileResult::Kind::Ok:
      return "OK";
    case FileResult::Kind::Found:
      return "FOUND";
    case FileResult::Kind::Error:
      return "ERROR";
    case FileResult::Kind::NotScanned:
      return "NOT_SCANNED";
    case FileResult::Kind::Skipped:
      return "SKIPPED";
  }
  return "ERROR";
}

Scanner::~Scanner() {
  if (context_ != nullptr) {
    // Not the final uninit: the main thread's context does that after every worker has ended.
    run_.library->coreUninit(run_.client, context_, 0);
  }
}

int32_t Scanner::Init() {
  return run_.library->coreInit(run_.client, &context_, "");
}

Scanner::Outcome Scanner::Request(const std::string& path, const HostCallbacks& callbacks) {
  Outcome outcome;
  // An answer from the local response cache leaves the verdict as it is: clean.
  outcome.verdict = SONDREL_VERDICT_CLEAN;
  if (run_.disinfect) {
    const DisinfectRequest request{&outcome.verdict, path.c_str(), nullptr, &outcome.flags};
    outcome.status = run_.library->coreDisinfect(run_.client, &callbacks, &request, context_);
    return outcome;
  }
  // Zeroed so that, when no name is written, the threat is empty and Scan names the finding from
  // the verdict instead.
  char threat[kThreatCapacity] = {};
  ScanRequest request{};
  request.path = path.c_str();
  request.verdict = &outcome.verdict;
  request.threatName = threat;
  request.threatNameCapacity = sizeof(threat);
  request.cacheAllowed = run_.cacheAllowed ? 1 : 0;
  request.flags = &outcome.flags;
  outcome.status = run_.library->coreScan(run_.client, &callbacks, &request, context_);
  outcome.threat = threat;
  return outcome;
}

FileResult Scanner::Scan(const PathEntry& entry) {
  FileResult result;
  result.path = entry.path;
  result.bytes = entry.size;
  const auto started = std::chrono::steady_clock::now();
  const FileHost host(entry.path, run_.disinfect);
  if (!host.opened()) {
    result.kind = FileResult::Kind::Error;
    result.note = std::string("cannot open: ") + std::strerror(host.openError());
    return result;
  }
  Outcome outcome;
  while (true) {
    outcome = Request(entry.path, host.callbacks());
    // Retrying only while no thread has had an answer keeps an overloaded but present server from
    // stalling each file until the deadline.
    const bool waitForServers = outcome.status == SONDREL_STATUS_NOT_SCANNED &&
                                !run_.anyAnswered.load() &&
                                std::chrono::steady_clock::now() < run_.waitUntil;
    if (!waitForServers) {
      break;
    }
    std::this_thread::sleep_for(kRetryStep);
  }
  result.milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - started)
                            .count();
  result.status = outcome.status;
  result.verdict = outcome.verdict;
  result.flags = outcome.flags;
  // Still NOT_SCANNED here means the deadline passed or another thread had an answer; ScanAll ends
  // the run on it only while no server has answered.
  if (outcome.status == SONDREL_STATUS_NOT_SCANNED) {
    result.kind = FileResult::Kind::NotScanned;
    result.note = (outcome.flags & SONDREL_FLAG_SCAN_LOCALLY) != 0
                      ? "the servers are overloaded or unusable"
                      : "no usable scan server";
    return result;
  }
  if (const char* reason = NotScannedBecause(outcome.status)) {
    // A server answered: it is there, and it did not scan this file.
    run_.anyAnswered.store(true);
    result.kind = FileResult::Kind::NotScanned;
    result.note = reason;
    return result;
  }
  if (outcome.status != SONDREL_STATUS_SUCCESS) {
    result.kind = FileResult::Kind::Error;
    result.note = "the request failed with status " + std::to_string(outcome.status);
    return result;
  }
  // The disabled flag counts only for scans; a disinfect request goes on to its verdict.
  if (!run_.disinfect && (outcome.flags & SONDREL_FLAG_SCAN_DISABLED) != 0) {
    result.kind = FileResult::Kind::NotScanned;
    result.note = "remote scanning is switched off in the settings";
    return result;
  }
  // Any successful answer, clean or not, ends the other threads' waiting for servers.
  run_.anyAnswered.store(true);
  if (outcome.verdict == SONDREL_VERDICT_CLEAN) {
    result.kind = FileResult::Kind::Ok;
    return result;
  }
  result.kind = FileResult::Kind::Found;
  // A verdict of 42 with no threat name gives "Verdict.0x2a".
  result.threat = !outcome.threat.empty()
                      ? outcome.threat
                      : "Verdict." + Hex(static_cast<uint32_t>(outcome.verdict));
  return result;
}

}  // namespace sondrel::scan_tool
