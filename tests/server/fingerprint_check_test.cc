// The server's check of a claimed fingerprint against the bytes it scanned, with the digests
// computed here from the selection rules (a small file whole; a large plain file's first 16 KiB,
// 32 KiB from the middle and last 16 KiB): a match, a lie, and bytes that cannot be had.
#include "server/fingerprint_check.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

namespace sondrel::server {
namespace {

std::vector<uint8_t> Content(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<uint8_t>(i * 13 + seed);
  }
  return bytes;
}

Md5::Digest Md5Over(const std::vector<uint8_t>& bytes,
                    const std::vector<std::pair<size_t, size_t>>& ranges) {
  std::vector<uint8_t> selected;
  for (const auto& [offset, count] : ranges) {
    selected.insert(selected.end(), bytes.begin() + offset, bytes.begin() + offset + count);
  }
  Md5::Digest digest{};
  unsigned int length = 0;
  EVP_Digest(selected.data(), selected.size(), digest.data(), &length, EVP_md5(), nullptr);
  return digest;
}

// The scanned bytes; every read the engine has not made counts as pulled, and reads past
// `failAt` fail as a fetch that has failed does.
class MemorySource : public FileSource {
 public:
  explicit MemorySource(std::vector<uint8_t> bytes, uint64_t failAt = UINT64_MAX)
      : bytes_(std::move(bytes)), failAt_(failAt) {}

  int64_t Read(void* buffer, size_t count, uint64_t offset) override {
    if (offset >= failAt_) {
      return -1;
    }
    if (offset >= bytes_.size()) {
      return 0;
    }
    const size_t length = std::min<size_t>(count, bytes_.size() - offset);
    std::memcpy(buffer, bytes_.data() + offset, length);
    pulled_ += length;
    return static_cast<int64_t>(length);
  }
  uint64_t pulled() const { return pulled_; }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t failAt_;
  uint64_t pulled_ = 0;
};

TEST(FingerprintCheckTest, TheScannedBytesDecideWhetherTheClaimHolds) {
  const std::vector<uint8_t> small = Content(40000, 1);
  const std::vector<uint8_t> large = Content(300000, 2);
  const Md5::Digest smallDigest = Md5Over(small, {{0, small.size()}});
  const Md5::Digest largeDigest =
      Md5Over(large, {{0, 16384}, {300000 / 2 - 16384, 32768}, {300000 - 16384, 16384}});
  struct Case {
    const char* what;
    const std::vector<uint8_t>* bytes;
    Md5::Digest claimed;
    uint64_t failAt;
    FingerprintCheck expected;
  };
  const Case cases[] = {
      {"a small file", &small, smallDigest, UINT64_MAX, FingerprintCheck::kMatch},
      {"a large file's samples", &large, largeDigest, UINT64_MAX, FingerprintCheck::kMatch},
      {"another file's fingerprint", &small, largeDigest, UINT64_MAX, FingerprintCheck::kMismatch},
      {"the whole of a large file", &large, Md5Over(large, {{0, large.size()}}), UINT64_MAX,
       FingerprintCheck::kMismatch},
      {"bytes that cannot be had", &large, largeDigest, 200000, FingerprintCheck::kUnchecked},
  };
  for (const Case& c : cases) {
    MemorySource source(*c.bytes, c.failAt);
    EXPECT_EQ(
        CheckFingerprint(source, c.bytes->size(), c.claimed, [&source] { return source.pulled(); }),
        c.expected)
        << c.what;
  }
}

TEST(FingerprintCheckTest, ACheckThatWouldPullTooMuchIsLeftUnchecked) {
  const std::vector<uint8_t> large = Content(300000, 3);
  MemorySource source(large);
  uint64_t pulled = 0;
  const Md5::Digest claimed =
      Md5Over(large, {{0, 16384}, {300000 / 2 - 16384, 32768}, {300000 - 16384, 16384}});
  EXPECT_EQ(CheckFingerprint(source, large.size(), claimed,
                             [&] { return pulled += kRecheckPullLimit / 2; }),
            FingerprintCheck::kUnchecked);
}

}  // namespace
}  // namespace sondrel::server
