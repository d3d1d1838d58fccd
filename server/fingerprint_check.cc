#include "server/fingerprint_check.h"

#include <array>
#include <optional>

#include "protocol/fingerprint_selection.h"

namespace sondrel::server {
namespace {

// The scan's bytes as the selection's source, within the pull limit.
class ScannedBytes : public RangeReader {
 public:
  ScannedBytes(FileSource& source, const std::function<uint64_t()>& pulled)
      : source_(source), pulled_(pulled), pulledBefore_(pulled()) {}

  std::optional<uint32_t> ReadRange(uint64_t offset, uint32_t count, uint8_t* into) override {
    if (pulled_() - pulledBefore_ > kRecheckPullLimit) {
      incomplete_ = true;
      return std::nullopt;
    }
    const int64_t read = source_.Read(into, count, offset);
    if (read < 0) {
      incomplete_ = true;
      return std::nullopt;
    }
    if (read == 0) {
      return std::nullopt;
    }
    return static_cast<uint32_t>(read);
  }

  // Whether a range could not be had although the file holds it.
  bool incomplete() const { return incomplete_; }

 private:
  FileSource& source_;
  const std::function<uint64_t()>& pulled_;
  const uint64_t pulledBefore_;
  bool incomplete_ = false;
};

}  // namespace

FingerprintCheck CheckFingerprint(FileSource& source, uint64_t size, const Md5::Digest& claimed,
                                  const std::function<uint64_t()>& pulled) {
  ScannedBytes bytes(source, pulled);
  // The digest does not depend on the rules that only decide whether a client fingerprints a
  // file at all or how strong it calls it: these compute it for every file.
  const FingerprintRules rules{0, true, true};
  std::array<uint8_t, kFingerprintBufferSize> buffer{};
  const FingerprintSelection selection = SelectFingerprint(bytes, size, rules, buffer);
  if (bytes.incomplete() || !selection.fingerprint) {
    return FingerprintCheck::kUnchecked;
  }
  return selection.fingerprint->digest == claimed ? FingerprintCheck::kMatch
                                                  : FingerprintCheck::kMismatch;
}

}  // namespace sondrel::server
