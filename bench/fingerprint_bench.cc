// Fingerprint throughput through the in-memory host, next to a bare MD5 loop over the same
// number of bytes measured in the same run. After the table, one line per file kind gives the
// fingerprint's time over the baseline's.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "scan/fingerprint.h"
#include "support/fake_host/fake_host.h"
#include "support/fake_host/pe_image_builder.h"

namespace {

using sondrel::FileReader;
using sondrel::test::FakeHost;
using sondrel::test::PeImageBuilder;

// Every generated file is 8 MiB, yet only the bytes the fingerprint selects are counted as
// processed.
constexpr uint32_t kFileSize = 8 * 1048576;
constexpr uint32_t kSelected = 65536;           // bytes a large file contributes
constexpr uint32_t kCodeSection = 2 * 1048576;  // appended for images of linker 2.25

// A typical PE image of kFileSize with three data-directory entries at fixed offsets.
std::vector<uint8_t> PeImage() {
  return PeImageBuilder::Typical(kFileSize)
      .Directory(12, 0x1000, 8)
      .Directory(9, 0x1800, 8)
      .Directory(2, 0x9000, 8)
      .Build();
}

// The same layout, but with linker version 2.25 and a SizeOfCode of kCodeSection, so the hashed
// bytes grow to kSelected plus kCodeSection.
std::vector<uint8_t> Linker225Image() {
  return PeImageBuilder::Typical(kFileSize)
      .Linker(2, 25)
      .SizeOfCode(kCodeSection)
      .Directory(12, 0x1000, 8)
      .Directory(9, 0x2000, 8)
      .Directory(2, 0x9000, 8)
      .Build();
}

// The reported rate uses bytesHashed per iteration, not the file size. For PeImage that is 65536
// bytes, so the figure compares directly with Md5Baseline/65536.
void RunFingerprint(benchmark::State& state, std::vector<uint8_t> file, uint64_t bytesHashed) {
  FakeHost host(std::move(file));
  FileReader reader;
  reader.callbacks = &host.callbacks();
  reader.hashNonPE = true;
  for (auto _ : state) {
    auto fingerprint = sondrel::ComputeFingerprint(reader);
    benchmark::DoNotOptimize(fingerprint);
    if (!fingerprint) {
      state.SkipWithError("fingerprint failed");
      break;
    }
    // The host's record of reads is cleared after each successful iteration.
    host.ClearReads();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytesHashed));
}

// Hashes range(0) bytes of the pattern file in one EVP_Digest call per iteration. DoNotOptimize
// keeps the digest from being discarded.
void Md5Baseline(benchmark::State& state) {
  const std::vector<uint8_t> bytes = sondrel::test::PatternFile(state.range(0));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void FingerprintPeImage(benchmark::State& state) {
  RunFingerprint(state, PeImage(), kSelected);
}
void FingerprintDataFile(benchmark::State& state) {
  RunFingerprint(state, sondrel::test::PatternFile(kFileSize), kSelected);
}
void FingerprintLinker225Image(benchmark::State& state) {
  RunFingerprint(state, Linker225Image(), kSelected + kCodeSection);
}

BENCHMARK(FingerprintPeImage);
BENCHMARK(FingerprintDataFile);
// Registered as "Md5Baseline/65536", the name main pairs with the two fingerprints of kSelected
// bytes.
BENCHMARK(Md5Baseline)->Arg(kSelected);
BENCHMARK(FingerprintLinker225Image);
BENCHMARK(Md5Baseline)->Arg(kSelected + kCodeSection);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  sondrel::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::pair<const char*, std::string> pairs[] = {
      {"FingerprintPeImage", "Md5Baseline/" + std::to_string(kSelected)},
      {"FingerprintDataFile", "Md5Baseline/" + std::to_string(kSelected)},
      {"FingerprintLinker225Image", "Md5Baseline/" + std::to_string(kSelected + kCodeSection)},
  };
  for (const auto& [fingerprint, baseline] : pairs) {
    // The fingerprint names carry no argument, so their whole name and function name match. The
    // baselines must be found by their whole name, because both Md5Baseline runs share one
    // function name.
    const auto a = reporter.Time(fingerprint);
    const auto b = reporter.Time(baseline);
    if (a && b) {
      std::printf("%-26s %.2fx the bare MD5 of the same bytes (%s)\n", fingerprint, *a / *b,
                  baseline.c_str());
    }
  }
  benchmark::Shutdown();
  return 0;
}
