// Merrin.so as the client loads it, installed with its settings file in a directory of its own:
// entries outlive the object and the library, several processes share them, and its bound and
// its fall back to memory come from the settings file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "companion_test_paths.h"
#include "companions/i_response_cache.h"
#include "companions/response_cache_calls.h"
#include "companions/serv_plugin.h"
#include "merrin_test_support.h"
#include "platform/shell_command.h"
#include "platform/utf8.h"
#include "support/temp_dir.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using test::FingerprintOf;

// Gives each test its own temporary directory holding a copy of Merrin.so under lib/ with
// Merrin.conf beside it; SetUp installs the default settings, and a test that wants other settings
// calls Install again before Start.
class MerrinLibraryTest : public ::testing::Test {
 protected:
  // Installs Merrin.so with a settings file that keeps its cache below the test directory.
  void SetUp() override { Install(test::MerrinSettings(cache())); }
  void TearDown() override { Stop(); }

  // Overwrites any earlier copy and settings file, so a second Install inside a test replaces what
  // SetUp put there.
  void Install(const std::string& settings) {
    fs::create_directories(library().parent_path());
    fs::copy_file(platform::ToUtf8(test::MerrinPath()), library(),
                  fs::copy_options::overwrite_existing);
    directory_.Write("lib/Merrin.conf", settings);
  }
  bool Start() {
    // Returns false when the library or the response cache service cannot be obtained; tests wrap
    // it in ASSERT_TRUE so nothing runs on a null service.
    return StartPlugin(module_, service_, library().wstring(), L"Merrin", kResponseCacheServiceId);
  }
  // After this the module is no longer loaded, which lets a later Start load the library again.
  void Stop() { StopPlugin(module_, service_); }

  fs::path library() const { return directory_.path() / "lib" / "Merrin.so"; }
  fs::path cache() const { return directory_.path() / "cache"; }

  // Runs the peer program on the same library; its standard error goes to `errors` when given.
  int RunPeer(const std::string& commands, const fs::path& errors = "/dev/null") const {
    // Returns the peer's exit status; standard error is discarded unless a file is given.
    return platform::RunShellCommand(Peer(commands) + " 2> '" + errors.string() + "'");
  }
  std::string Peer(const std::string& commands) const {
    // The peer path and the library path are single-quoted so the shell keeps spaces in them; the
    // commands are passed unquoted.
    return "'" + std::string(SONDREL_MERRIN_PEER) + "' '" + library().string() + "' " + commands;
  }

  // The default cache value of 1 is the one the peer always uses, so entries the peer stored are
  // found here and the other way round.
  bool Found(uint32_t n, uint32_t cacheValue = 1) const {
    return CacheLookup(service_, n, FingerprintOf(n), cacheValue);
  }
  void StoreEntry(uint32_t n, uint32_t cacheValue = 1) const {
    CacheStore(service_, n, FingerprintOf(n), cacheValue);
  }

  test::TempDir directory_;
  ServPluginModule module_;
  IResponseCacheService* service_ = nullptr;
};

// A hit needs the size, the fingerprint and the cache value to all match: changing any one (43,
// FingerprintOf(43), 10) misses.
TEST_F(MerrinLibraryTest, AStoredVerdictIsFoundAgain) {
  ASSERT_TRUE(Start());
  const auto fingerprint = FingerprintOf(42);
  EXPECT_FALSE(CacheLookup(service_, 42, fingerprint, 9));
  CacheStore(service_, 42, fingerprint, 9);
  EXPECT_TRUE(CacheLookup(service_, 42, fingerprint, 9));
  EXPECT_FALSE(CacheLookup(service_, 43, fingerprint, 9));
  EXPECT_FALSE(CacheLookup(service_, 42, FingerprintOf(43), 9));
  EXPECT_FALSE(CacheLookup(service_, 42, fingerprint, 10));
}

// Stopping unloads the library, so the hit after restarting comes from the cache directory, where
// data.mdb remains.
TEST_F(MerrinLibraryTest, AnEntryOutlivesTheObjectAndTheLibrary) {
  ASSERT_TRUE(Start());
  StoreEntry(7);
  Stop();
  EXPECT_FALSE(module_.loaded());

  ASSERT_TRUE(Start());
  EXPECT_TRUE(Found(7));
  EXPECT_FALSE(Found(8));
  EXPECT_TRUE(fs::exists(cache() / "data.mdb"));
}

TEST_F(MerrinLibraryTest, TwoProcessesShareEntriesWhileBothHaveTheCacheOpen) {
  ASSERT_TRUE(Start());
  for (uint32_t n = 0; n < 100; ++n) {
    StoreEntry(n);
  }
  // The peer must find the 100 entries stored here, miss 100 to 199, then store those, which this
  // process must then find.
  EXPECT_EQ(RunPeer("find 0 100 miss 100 100 store 100 100"), 0);
  for (uint32_t n = 100; n < 200; ++n) {
    ASSERT_TRUE(Found(n)) << n;
  }

  // Two peers and this process store and look up at the same time.
  std::atomic<int> peers{-1};
  // The first peer runs in the background and the second in the foreground, and the command exits
  // 0 only if both do; `peers` starts at -1 so a result never set fails the check.
  std::thread other([this, &peers] {
    peers = platform::RunShellCommand(Peer("store 1000 200 find 1000 200") + " & first=$!; " +
                                      Peer("store 2000 200 find 2000 200") +
                                      "; second=$?; wait $first && [ $second -eq 0 ]");
  });
  // Meanwhile this process stores 3000 to 3199 and looks up 1000 to 1199, which the first peer may
  // not have stored yet, so those lookups' results are ignored.
  for (uint32_t n = 3000; n < 3200; ++n) {
    StoreEntry(n);
    Found(n - 2000);
  }
  other.join();
  EXPECT_EQ(peers, 0);
  for (const uint32_t first : {1000u, 2000u, 3000u}) {
    for (uint32_t n = first; n < first + 200; ++n) {
      ASSERT_TRUE(Found(n)) << n;
    }
  }
  EXPECT_EQ(RunPeer("find 3000 200"), 0);
}

// With a bound of 100, the 101 stores of 0 to 100 are one over it, so entry 0, the oldest, must go
// while 1 and 100 stay; the loop waits up to five seconds for that.
TEST_F(MerrinLibraryTest, TheBoundOfTheSettingsFileDropsTheOldest) {
  Install(test::MerrinSettings(cache(), "max_entries = 100\n"));
  ASSERT_TRUE(Start());
  for (uint32_t n = 0; n <= 100; ++n) {
    StoreEntry(n);
  }
  // The oldest goes once the stores are written, a moment after they return.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (Found(0) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(Found(0));
  EXPECT_TRUE(Found(1));
  EXPECT_TRUE(Found(100));
}

// The cache directory would lie below a regular file, so it cannot be made; the peer must still
// store and find ten entries in memory and miss the eleventh, and write exactly one line beginning
// with "Merrin: the cache directory ".
TEST_F(MerrinLibraryTest, AnUnusableDirectoryWritesOneLineAndCachesInMemory) {
  directory_.Write("file", "not a directory");
  Install(test::MerrinSettings(directory_.path() / "file" / "cache"));
  const fs::path errors = directory_.path() / "errors.txt";
  EXPECT_EQ(RunPeer("store 0 10 find 0 10 miss 10 1", errors), 0);
  const std::string text = test::ReadFile(errors);
  EXPECT_EQ(text.find("Merrin: the cache directory "), 0u) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

// Eight threads of 250 give entries 0 to 1999; thread t stores its entries with cache value t, so
// each entry n ends with value n / 250, which the final loop checks.
TEST_F(MerrinLibraryTest, ManyThreadsLookUpAndStoreAtOnce) {
  ASSERT_TRUE(Start());
  constexpr uint32_t kThreads = 8;
  constexpr uint32_t kPerThread = 250;
  std::atomic<uint32_t> misses{0};
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &misses] {
      for (uint32_t i = 0; i < kPerThread; ++i) {
        const uint32_t n = t * kPerThread + i;
        StoreEntry(n, t);
        if (!Found(n, t)) {
          ++misses;
        }
        // Entries of the other threads, present or not yet.
        Found(n + kPerThread, t + 1);
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(misses, 0u);
  for (uint32_t n = 0; n < kThreads * kPerThread; ++n) {
    ASSERT_TRUE(Found(n, n / kPerThread)) << n;
  }
}

// Another object name fails and leaves nothing loaded, the Merrin object under a different
// interface id returns 632, and only the Merrin object with the plugin id loads.
TEST(MerrinLibraryLoadTest, MakesOnlyTheMerrinObject) {
  ServPluginModule module;
  EXPECT_NE(module.Load(test::MerrinPath(), L"InternalOstrel", kServPluginId), 0);
  EXPECT_FALSE(module.loaded());
  EXPECT_EQ(module.Load(test::MerrinPath(), L"Merrin", kMonitorReceiverId), 632);
  EXPECT_EQ(module.Load(test::MerrinPath(), L"Merrin", kServPluginId), 0);
}

}  // namespace
}  // namespace sondrel
