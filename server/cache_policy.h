// Which requests the server's caches may answer and keep, in one place. A fingerprint of a file
// of at most 64 KiB covers every byte of it; a larger file's covers samples, so a file crafted
// to keep a clean file's sampled regions would share its entry: those are trusted only when the
// administrator says the fleet's hosts are (--trust-sampled-fingerprints), weak ones only with
// --cache-weak-fingerprints on top. A kept entry is still checked against the scanned bytes
// (fingerprint_check.h).
#pragma once

#include "protocol/fingerprint_selection.h"
#include "protocol/scan_request.h"
#include "server/server_options.h"

namespace sondrel::server {

// Whether a clean result of `request` may be kept under its fingerprint, once checked.
inline bool MayKeep(const ReceivedScanRequest& request, const ServerOptions& options) {
  const bool whole = request.fileSize <= kWholeFileFingerprintLimit;
  const bool trusted = whole || options.trustSampledFingerprints;
  return request.action == 0 && request.fingerprintValid && trusted &&
         (request.strongFingerprint || options.cacheWeakFingerprints);
}

// Whether a kept result may answer `request`.
inline bool MayAnswerFromCache(const ReceivedScanRequest& request, const ServerOptions& options) {
  return request.cacheUsable && MayKeep(request, options);
}

}  // namespace sondrel::server
