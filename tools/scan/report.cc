/*
 * Collects per-file outcomes into Totals and prints them. Add counts each FileResult and writes it
 * as a text line or a JSON object, Fail records the one run-wide failure, and WriteSummary prints
 * the totals with the exit code. All of these take mutex_, so scanning threads can call Add at
 * once. Each calls beforeWrite_ under that lock before writing, so a progress line can clear
 * itself without interleaving with results.
 */
#include "tools/scan/report.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "sondrel/sondrel.h"
#include "tools/scan/path_text.h"

namespace sondrel::scan_tool {
namespace {

using Json = nlohmann::ordered_json;

std::string Megabytes(uint64_t bytes) {
  char text[32];
  // These are decimal megabytes: 2500000 bytes prints "2.50 MB".
  std::snprintf(text, sizeof(text), "%.2f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

// The path as a JSON member: as it is when it is UTF-8, else in its escaped text form with its
// bytes beside it.
void PutPath(Json& object, const std::string& path) {
  // A path that is not valid UTF-8 cannot go into JSON as is. Its escaped form is shown instead,
  // with HexBytes of the raw bytes beside it.
  if (IsValidUtf8(path)) {
    object["path"] = path;
  } else {
    object["path"] = EscapedPath(path);
    object["path_bytes"] = HexBytes(path);
  }
}

}  // namespace

Report::Report(std::ostream& out, std::ostream& err, ReportOptions options)
    : out_(out), err_(err), options_(options) {}

void Report::Add(const FileResult& result) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Totals are counted before the --infected filter below, so the summary also counts files that
  // were not printed. Only Ok and Found add bytes and count as scanned files.
  switch (result.kind) {
    case FileResult::Kind::Ok:
      ++totals_.files;
      totals_.bytes += result.bytes;
      break;
    case FileResult::Kind::Found:
      ++totals_.files;
      ++totals_.infected;
      totals_.bytes += result.bytes;
      break;
    case FileResult::Kind::Error:
      ++totals_.errors;
      break;
    case FileResult::Kind::NotScanned:
      ++totals_.notScanned;
      break;
    case FileResult::Kind::Skipped:
      ++totals_.skipped;
      totals_.skippedLinks += result.skippedLink ? 1 : 0;
      break;
  }
  // With --infected, only Ok and Skipped are hidden; Found, Error and NotScanned are still
  // printed.
  const bool quiet = options_.infectedOnly && (result.kind == FileResult::Kind::Ok ||
                                               result.kind == FileResult::Kind::Skipped);
  if (quiet) {
    return;
  }
  if (beforeWrite_) {
    beforeWrite_();
  }
  if (options_.json) {
    WriteJson(result);
  } else {
    WriteLine(result);
  }
}

void Report::WriteLine(const FileResult& result) {
  const std::string path = EscapedPath(result.path);
  switch (result.kind) {
    case FileResult::Kind::Ok:
      // The reboot note is shown only when disinfecting and the library's flag is set.
      out_ << path << ": OK"
           << ((result.flags & SONDREL_DISINFECT_FLAG_REBOOT_REQUIRED) != 0 && options_.disinfect
                   ? " (reboot required)"
                   : "")
           << "\n";
      break;
    case FileResult::Kind::Found:
      out_ << path << ": " << result.threat << " FOUND\n";
      break;
    case FileResult::Kind::Error:
      out_ << path << ": ERROR " << result.note << "\n";
      break;
    case FileResult::Kind::NotScanned:
      out_ << path << ": NOT SCANNED " << result.note << "\n";
      break;
    case FileResult::Kind::Skipped:
      // Not a result: counted in the summary, and named beside the results on request.
      if (options_.verbose) {
        err_ << "sondrel-scan: " << path << ": skipped, " << result.note << "\n";
      }
      break;
  }
  // Each line is flushed so results appear as each file finishes, even when output goes to a pipe.
  out_.flush();
}

void Report::WriteJson(const FileResult& result) {
  Json line;
  PutPath(line, result.path);
  line["result"] = KindName(result.kind);
  // Every line has the same members: threat and verdict are null where they do not apply, not
  // missing.
  line["threat"] = result.kind == FileResult::Kind::Found ? Json(result.threat) : Json(nullptr);
  line["status"] = result.status;
  // A file that was not scanned has no verdict.
  const bool scanned =
      result.kind == FileResult::Kind::Ok || result.kind == FileResult::Kind::Found;
  line["verdict"] = scanned ? Json(result.verdict) : Json(nullptr);
  line["flags"] = result.flags;
  line["bytes"] = result.bytes;
  line["milliseconds"] = result.milliseconds;
  if (!result.note.empty()) {
    line["note"] = result.note;
  }
  // dump(-1) keeps each object on one line, as JSON Lines needs. The replace handler substitutes
  // invalid UTF-8 in strings such as the threat or note instead of throwing.
  out_ << line.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
  out_.flush();
}

void Report::Fail(const std::string& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the first failure is kept and printed; later calls return without writing.
  if (failed_) {
    return;
  }
  failed_ = true;
  failure_ = message;
  if (beforeWrite_) {
    beforeWrite_();
  }
  err_ << "sondrel-scan: " << message << "\n";
}

Totals Report::totals() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return totals_;
}

void Report::WriteSummary(std::chrono::steady_clock::duration elapsed) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (beforeWrite_) {
    beforeWrite_();
  }
  const double seconds = std::chrono::duration<double>(elapsed).count();
  // For example, 50000000 bytes over 2 seconds gives 25.00 MB/s. A zero elapsed time gives a rate
  // of 0 instead of dividing by zero.
  const double rate = seconds > 0 ? static_cast<double>(totals_.bytes) / 1e6 / seconds : 0;
  if (options_.json) {
    // ExitCodeLocked is used, not ExitCode, because mutex_ is already held and a std::mutex cannot
    // be locked twice by one thread. skipped_special is derived: 5 skipped with 2 links gives 3.
    Json summary{{"files", totals_.files},
                 {"infected", totals_.infected},
                 {"errors", totals_.errors},
                 {"not_scanned", totals_.notScanned},
                 {"skipped", totals_.skipped},
                 {"skipped_links", totals_.skippedLinks},
                 {"skipped_special", totals_.skipped - totals_.skippedLinks},
                 {"bytes", totals_.bytes},
                 {"seconds", seconds},
                 {"mb_per_second", rate},
                 {"exit_code", ExitCodeLocked()}};
    if (failed_) {
      summary["failure"] = failure_;
    }
    if (!notices_.empty()) {
      summary["notices"] = notices_;
    }
    out_ << Json{{"summary", summary}}.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
    out_.flush();
    return;
  }
  char time[64];
  std::snprintf(time, sizeof(time), "%.3f sec", seconds);
  char speed[32];
  std::snprintf(speed, sizeof(speed), "%.2f MB/s", rate);
  out_ << "\n----------- SCAN SUMMARY -----------\n";
  if (failed_) {
    out_ << "Failure: " << failure_ << "\n";
  }
  out_ << "Scanned files: " << totals_.files << "\n"
       << "Infected files: " << totals_.infected << "\n"
       << "Errors: " << totals_.errors << "\n"
       << "Not scanned: " << totals_.notScanned << "\n"
       << "Skipped: " << totals_.skipped << " (" << totals_.skippedLinks
       << " symbolic links not followed, " << totals_.skipped - totals_.skippedLinks
       << " not regular files)\n"
       << "Data scanned: " << Megabytes(totals_.bytes) << "\n"
       << "Time: " << time << "\n"
       << "Rate: " << speed << "\n";
  out_.flush();
}

int Report::ExitCode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ExitCodeLocked();
}

int Report::ExitCodeLocked() const {
  if (totals_.infected > 0) {
    return 1;
  }
  // A detection outranks everything: 1 infected with 3 errors exits 1. With no detection, one
  // unscanned file or a run failure exits 2.
  return failed_ || totals_.errors > 0 || totals_.notScanned > 0 ? 2 : 0;
}

}  // namespace sondrel::scan_tool
