/*
 * Adapts FileReader::Read to the RangeReader interface and runs SelectFingerprint over the host's
 * file. It uses the request's settings and puts the start of the file in the reader's 64 KiB
 * buffer.
 */
#include "scan/fingerprint.h"

namespace sondrel {
namespace {

// The host's Read as the selection's source of bytes.
class HostRangeReader : public RangeReader {
 public:
  explicit HostRangeReader(FileReader& reader) : reader_(reader) {}

  std::optional<uint32_t> ReadRange(uint64_t offset, uint32_t count, uint8_t* into) override {
    return reader_.Read(offset, count, into);
  }

 private:
  FileReader& reader_;
};

}  // namespace

std::optional<FileFingerprint> ComputeFingerprint(FileReader& reader) {
  // Reset first, so the early return below leaves no stale length.
  reader.bytesBuffered = 0;
  const auto size = reader.GetSize();
  if (!size) {
    return std::nullopt;
  }
  HostRangeReader source(reader);
  const FingerprintRules rules{reader.cacheTreshold, reader.hashNonPE, reader.hashSmallNonPE};
  const FingerprintSelection selection = SelectFingerprint(source, *size, rules, reader.buffer);
  reader.bytesBuffered = selection.bytesBuffered;
  return selection.fingerprint;
}

}  // namespace sondrel
