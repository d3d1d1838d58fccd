// Checks the fingerprint a client claims for a file against the bytes the server scanned: the
// same selection as the library's, over the scan's FileSource. The selection's bytes mostly lie
// in blocks the engine has read and the fetch still holds; those it no longer holds are pulled
// from the client again, at most kRecheckPullLimit bytes of them: a file whose check would need
// more (a PE image keyed by a large code section) cannot be checked, and its result is not kept.
#pragma once

#include <cstdint>
#include <functional>

#include "protocol/md5.h"
#include "server/engine.h"

namespace sondrel::server {

enum class FingerprintCheck {
  kMatch,
  // The scanned bytes have another fingerprint than the client claimed.
  kMismatch,
  // The bytes could not be had within the pull limit, or the fetch failed.
  kUnchecked,
};

inline constexpr uint64_t kRecheckPullLimit = 4ull << 20;

// `pulled` tells how many bytes the source has pulled from the client so far.
FingerprintCheck CheckFingerprint(FileSource& source, uint64_t size, const Md5::Digest& claimed,
                                  const std::function<uint64_t()>& pulled);

}  // namespace sondrel::server
