// The file fingerprint: an MD5 digest over a selection of the file's bytes that depends on its
// size and structure. It keys the servers' caches and the local response cache, so the library,
// which fingerprints a host's file, and the server, which checks a claimed fingerprint against
// the bytes it scanned, select exactly the same bytes in the same order. No I/O here: the bytes
// come from a RangeReader.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "protocol/md5.h"

namespace sondrel {

// Where the selection reads the file.
class RangeReader {
 public:
  virtual ~RangeReader() = default;
  // Reads {offset, count} into `into`: the bytes delivered, between 1 and count, or nothing when
  // the range cannot be had (a failed or empty read).
  virtual std::optional<uint32_t> ReadRange(uint64_t offset, uint32_t count, uint8_t* into) = 0;
};

struct FingerprintRules {
  // A PE image whose code is larger than this many times its entry region is not representative
  // (0: every image is).
  int32_t cacheTreshold = 0;
  // Sampled files, and images that are not representative, get a weak fingerprint instead of none.
  bool hashNonPE = false;
  // Small files that are neither PE images nor font-like are fingerprinted too.
  bool hashSmallNonPE = true;
};

struct FileFingerprint {
  Md5::Digest digest{};
  // A whole small file, a font-like file or a representative PE image; a sampled file is weak.
  bool strong = false;
};

// Files up to this size are fingerprinted whole; larger ones from samples.
inline constexpr uint64_t kWholeFileFingerprintLimit = 65536;
inline constexpr uint32_t kFingerprintBufferSize = 65536;

struct FingerprintSelection {
  std::optional<FileFingerprint> fingerprint;
  // How many bytes at the start of the buffer are the start of the file (0 on failure).
  uint32_t bytesBuffered = 0;
};

// Selects and digests the bytes of a file of `size` bytes. Every read lands in `buffer`, which
// keeps the start of the file afterwards. Fails when a read fails where the selection needs it,
// when the rules exclude the file, or when MD5 is not available.
FingerprintSelection SelectFingerprint(RangeReader& reader, uint64_t size,
                                       const FingerprintRules& rules,
                                       std::span<uint8_t, kFingerprintBufferSize> buffer);

}  // namespace sondrel
