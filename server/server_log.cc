/*
 * Keeps one process-wide log level and writes each log line to standard error whole, under a
 * single mutex, so that lines from different threads never interleave. It also formats the scan
 * record, quoting the name and threat so that odd bytes cannot split the line.
 */
#include "server/server_log.h"

#include <atomic>
#include <cstdio>
#include <iomanip>
#include <mutex>

namespace sondrel::server {
namespace {

// SERVER_LOG reads this on every call without the mutex, so it is atomic and SetLogLevel may
// change it while other threads are logging.
std::atomic<LogLevel> gLevel{kLevelInfo};
std::mutex gLogMutex;

const char* LevelText(LogLevel level) {
  switch (level) {
    case kLevelError:
      return "ERROR";
    case kLevelWarn:
      return "WARN";
    case kLevelInfo:
      return "INFO";
    case kLevelDebug:
      return "DEBUG";
    default:
      return "?";
  }
}

// The name with quotes, backslashes and control bytes escaped, so that a line stays one line.
std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      // A control byte becomes four characters: a newline (0x0A) is written as \x0a. The 8-byte
      // buffer holds these four and the terminating NUL.
      std::snprintf(escaped, sizeof(escaped), "\\x%02x", byte);
      quoted += escaped;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

}  // namespace

void SetLogLevel(LogLevel level) {
  gLevel.store(level);
}

bool LogEnabled(LogLevel level) {
  // A message passes when its level's number is at most the set level's number, so the numeric
  // order of LogLevel decides which messages each setting lets through.
  return static_cast<int>(level) <= static_cast<int>(gLevel.load());
}

void WriteLogLine(LogLevel level, std::string_view text) {
  std::string line = LevelText(level);
  line += ' ';
  line += text;
  line += '\n';
  // The line is built before the lock is taken, so the lock covers only the write and the flush.
  // Flushing inside the lock puts each whole line on stderr before another thread can write.
  std::lock_guard<std::mutex> lock(gLogMutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string FormatScanRecord(const ScanRecord& record) {
  std::ostringstream line;
  line << "scan client=" << record.client << " name=" << Quoted(record.name)
       << " size=" << record.size << " pulled=" << record.pulled << " reads=" << record.reads
       << " waited=" << std::fixed << std::setprecision(1) << record.waitedMs
       << " outcome=" << record.outcome
       << " threat=" << (record.threat.empty() ? "-" : Quoted(record.threat))
       << " status=" << record.finalStatus << " ms=" << std::fixed << std::setprecision(1)
       << record.milliseconds;
  return line.str();
}

}  // namespace sondrel::server
