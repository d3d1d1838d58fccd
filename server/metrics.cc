/*
 * Records finished scans and reloads, and renders them as Prometheus text together with gauges the
 * caller reads at that moment. CountScan and CountReload update the totals guarded by mutex_.
 * Session, connection and fingerprint counts are atomics that are incremented without the lock.
 * Render first writes build information, start time and, when an engine is given, its signature
 * gauges, all without the lock. It then takes the lock and writes every guarded counter, the
 * scan-time histogram and the atomics, so one render shows the guarded totals of a single moment.
 */
#include "server/metrics.h"

#include <sstream>

#include "server/engine.h"

namespace sondrel::server {

void Metrics::CountScan(const std::string& outcome, double seconds, uint64_t pulled,
                        uint32_t reads) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++scansByOutcome_[outcome];
  // Buckets are cumulative: a scan counts in every bucket whose bound it does not exceed. A 0.03 s
  // scan adds one to each of the seven buckets from 0.05 to 60. A 90 s scan adds to none of them
  // and shows only in scanCount_, which Render writes as the +Inf bucket.
  for (size_t i = 0; i < kBuckets.size(); ++i) {
    if (seconds <= kBuckets[i]) {
      ++bucketCounts_[i];
    }
  }
  ++scanCount_;
  scanSeconds_ += seconds;
  bytesPulled_ += pulled;
  readRequests_ += reads;
}

void Metrics::CountReload(bool succeeded) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The conditional picks which counter to increment; both branches are lvalues of the same type.
  ++(succeeded ? reloadsSucceeded_ : reloadsFailed_);
}

namespace {

// system_clock counts from the Unix epoch, so the time since the epoch, taken as a double, is Unix
// seconds with a fraction.
double UnixSeconds(std::chrono::system_clock::time_point moment) {
  return std::chrono::duration<double>(moment.time_since_epoch()).count();
}

}  // namespace

std::string Metrics::Render(const MetricsGauges& gauges) const {
  std::ostringstream out;
  // Fifteen significant digits keep a ten-digit Unix time with five decimals. The default of six
  // would round it to tens of thousands of seconds.
  out.precision(15);
  out << "# HELP sondrel_build_info The server's version and libclamav's.\n"
         "# TYPE sondrel_build_info gauge\n"
      << "sondrel_build_info{version=\"" << SONDREL_SERVER_VERSION_MAJOR << "."
      << SONDREL_SERVER_VERSION_MINOR << "\",engine=\"" << Engine::LibraryVersion() << "\"} 1\n"
      << "# HELP sondrel_process_start_time_seconds When the server started, in Unix seconds.\n"
         "# TYPE sondrel_process_start_time_seconds gauge\n"
      << "sondrel_process_start_time_seconds " << UnixSeconds(started_) << "\n";
  // With no engine, which is the case while signatures load, the three engine gauges are left out
  // rather than written as zero.
  if (gauges.engine != nullptr) {
    out << "# HELP sondrel_signatures Signatures of the engine in use.\n"
           "# TYPE sondrel_signatures gauge\n"
        << "sondrel_signatures " << gauges.engine->signatures() << "\n"
        << "# HELP sondrel_signatures_load_seconds How long the engine in use took to load.\n"
           "# TYPE sondrel_signatures_load_seconds gauge\n"
        << "sondrel_signatures_load_seconds " << gauges.engine->loadSeconds() << "\n"
        << "# HELP sondrel_signatures_loaded_time_seconds When the engine in use was loaded, in "
           "Unix seconds.\n"
           "# TYPE sondrel_signatures_loaded_time_seconds gauge\n"
        << "sondrel_signatures_loaded_time_seconds " << UnixSeconds(gauges.engine->loadedAt())
        << "\n";
  }
  // The lock is taken only here because nothing above reads a field that mutex_ guards; the gauges
  // come from the caller.
  std::lock_guard<std::mutex> lock(mutex_);
  out << "# HELP sondrel_scans_total Requests answered, by outcome.\n"
         "# TYPE sondrel_scans_total counter\n";
  // std::map keeps outcomes sorted, so the labels come out in the same order on every render. An
  // outcome appears only after its first scan.
  for (const auto& [outcome, count] : scansByOutcome_) {
    out << "sondrel_scans_total{outcome=\"" << outcome << "\"} " << count << "\n";
  }
  // The "cache-hit" outcome is written again as a counter of its own. It reads 0 until the first
  // such scan, so the series exists even before any hit.
  const auto hits = scansByOutcome_.find("cache-hit");
  out << "# HELP sondrel_cache_hits_total Requests answered from the server cache.\n"
         "# TYPE sondrel_cache_hits_total counter\n"
      << "sondrel_cache_hits_total " << (hits != scansByOutcome_.end() ? hits->second : 0) << "\n";
  const auto sharedHits = scansByOutcome_.find("shared-cache-hit");
  out << "# HELP sondrel_shared_cache_hits_total Requests answered from the shared cache.\n"
         "# TYPE sondrel_shared_cache_hits_total counter\n"
      << "sondrel_shared_cache_hits_total "
      << (sharedHits != scansByOutcome_.end() ? sharedHits->second : 0) << "\n"
      << "# HELP sondrel_shared_cache_failures_total Calls to the shared cache that failed or "
         "were answered with something else than an entry.\n"
         "# TYPE sondrel_shared_cache_failures_total counter\n"
      << "sondrel_shared_cache_failures_total " << gauges.sharedCacheFailures << "\n"
      << "# HELP sondrel_bytes_pulled_total File bytes received in answer to read requests.\n"
         "# TYPE sondrel_bytes_pulled_total counter\n"
      << "sondrel_bytes_pulled_total " << bytesPulled_ << "\n"
      << "# HELP sondrel_read_requests_total Read requests sent to clients.\n"
         "# TYPE sondrel_read_requests_total counter\n"
      << "sondrel_read_requests_total " << readRequests_ << "\n"
      << "# HELP sondrel_scan_seconds Time from a request's arrival to its answer.\n"
         "# TYPE sondrel_scan_seconds histogram\n";
  // Each bucket line gives the cumulative count CountScan kept for that bound.
  for (size_t i = 0; i < kBuckets.size(); ++i) {
    out << "sondrel_scan_seconds_bucket{le=\"" << kBuckets[i] << "\"} " << bucketCounts_[i] << "\n";
  }
  // The +Inf bucket is the total scan count, which includes scans over 60 s. The open-sessions
  // gauge is derived from two counters: 10 opened and 7 closed give 3.
  out << "sondrel_scan_seconds_bucket{le=\"+Inf\"} " << scanCount_ << "\n"
      << "sondrel_scan_seconds_sum " << scanSeconds_ << "\n"
      << "sondrel_scan_seconds_count " << scanCount_ << "\n"
      << "# HELP sondrel_sessions_opened_total Client connections accepted.\n"
         "# TYPE sondrel_sessions_opened_total counter\n"
      << "sondrel_sessions_opened_total " << sessionsOpened_.load() << "\n"
      << "# HELP sondrel_sessions Client connections open.\n"
         "# TYPE sondrel_sessions gauge\n"
      << "sondrel_sessions " << sessionsOpened_.load() - sessionsClosed_.load() << "\n"
      << "# HELP sondrel_connections_closed_for_cause_total Connections closed for a bad frame, "
         "a time-out or a full write queue.\n"
         "# TYPE sondrel_connections_closed_for_cause_total counter\n"
      << "sondrel_connections_closed_for_cause_total " << connectionsClosedForCause_.load() << "\n"
      << "# HELP sondrel_connections_over_limit_total Connections closed at once because "
         "--max-connections were open.\n"
         "# TYPE sondrel_connections_over_limit_total counter\n"
      << "sondrel_connections_over_limit_total " << connectionsOverLimit_.load() << "\n"
      << "# HELP sondrel_fingerprint_mismatches_total Clean results not cached because the "
         "client's fingerprint did not match the bytes scanned.\n"
         "# TYPE sondrel_fingerprint_mismatches_total counter\n"
      << "sondrel_fingerprint_mismatches_total " << fingerprintMismatches_.load() << "\n"
      << "# HELP sondrel_queue_depth Scans waiting for a worker.\n"
         "# TYPE sondrel_queue_depth gauge\n"
      << "sondrel_queue_depth " << gauges.queued << "\n"
      << "# HELP sondrel_scans_awaiting_client Scans waiting for their first bytes from the "
         "client, holding no worker.\n"
         "# TYPE sondrel_scans_awaiting_client gauge\n"
      << "sondrel_scans_awaiting_client " << gauges.waiting << "\n"
      << "# HELP sondrel_scans_running Scans on a worker.\n"
         "# TYPE sondrel_scans_running gauge\n"
      << "sondrel_scans_running " << gauges.running << "\n"
      << "# HELP sondrel_cache_entries Entries in the server cache.\n"
         "# TYPE sondrel_cache_entries gauge\n"
      << "sondrel_cache_entries " << gauges.cacheEntries << "\n"
      << "# HELP sondrel_load_flags The load flags sent to clients.\n"
         "# TYPE sondrel_load_flags gauge\n"
      << "sondrel_load_flags " << gauges.loadFlags << "\n"
      << "# HELP sondrel_reloads_total Signature reloads, by result.\n"
         "# TYPE sondrel_reloads_total counter\n"
      << "sondrel_reloads_total{result=\"ok\"} " << reloadsSucceeded_ << "\n"
      << "sondrel_reloads_total{result=\"failed\"} " << reloadsFailed_ << "\n";
  return out.str();
}

}  // namespace sondrel::server
