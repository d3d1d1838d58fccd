/*
 * Calls the host's callbacks and turns a missing callback, a nonzero return or an impossible byte
 * count into an empty result.
 */
#include "scan/file_reader.h"

namespace sondrel {

std::optional<uint64_t> FileReader::GetSize() const {
  if (callbacks == nullptr || callbacks->getSize == nullptr) {
    return std::nullopt;
  }
  uint32_t low = 0;
  uint32_t high = 0;
  if (callbacks->getSize(&low, &high, callbacks->user) != 0) {
    return std::nullopt;
  }
  // The host reports the size as two 32-bit halves; high 1 and low 5 give 4294967301.
  return (static_cast<uint64_t>(high) << 32) | low;
}

std::optional<uint32_t> FileReader::Read(uint64_t offset, uint32_t count, uint8_t* into) const {
  if (callbacks == nullptr || callbacks->read == nullptr) {
    return std::nullopt;
  }
  const HostFileRange range{offset, count};
  uint32_t delivered = 0;
  if (callbacks->read(into, &range, &delivered, callbacks->user) != 0 || delivered == 0 ||
      delivered > count) {
    return std::nullopt;
  }
  return delivered;
}

}  // namespace sondrel
