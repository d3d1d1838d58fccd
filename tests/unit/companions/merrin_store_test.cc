// The response cache's keys, its two stores (in memory and in an LMDB directory) against the
// same rules, and its settings file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "cache_key.h"
#include "lmdb_store.h"
#include "memory_store.h"
#include "merrin_settings.h"
#include "merrin_test_support.h"
#include "support/temp_dir.h"

namespace sondrel::test {
namespace {

using merrin::CacheKey;
using merrin::CacheStore;
using merrin::LmdbStore;
using merrin::MakeCacheKey;
using merrin::MemoryStore;
using std::chrono::seconds;

CacheKey KeyOf(uint64_t size, const Fingerprint& fingerprint, uint32_t cacheValue) {
  return *MakeCacheKey(&size, fingerprint.data(), 16, cacheValue);
}
// Entry n has size n, the fingerprint of n and cache value 1. Two different n therefore differ at
// least in size, which the key test shows is enough to tell entries apart.
CacheKey KeyOf(uint32_t n) {
  return KeyOf(n, FingerprintOf(n), 1);
}

// Each inequality changes one field at its far end: bit 56 of the size, the lowest bit of the
// sixteenth fingerprint byte, and bit 24 of the cache value. A key that dropped any of those bytes
// would make two entries equal.
TEST(CacheKeyTest, EveryFieldTellsEntriesApart) {
  const Fingerprint fingerprint = FingerprintOf(1);
  Fingerprint lastByte = fingerprint;
  lastByte[15] ^= 1;
  const CacheKey key = KeyOf(4096, fingerprint, 7);
  EXPECT_EQ(key, KeyOf(4096, fingerprint, 7));
  EXPECT_NE(key, KeyOf(4096 + (uint64_t{1} << 56), fingerprint, 7));
  EXPECT_NE(key, KeyOf(4096, lastByte, 7));
  EXPECT_NE(key, KeyOf(4096, fingerprint, 7 + (1u << 24)));
}

// A clock the test moves by hand, in microseconds.
struct TestClock {
  // Shared so that every clock handed out by clock() reads the one counter that Advance moves. The
  // start value is large enough that setting it back by 60 seconds, 60,000,000 microseconds, stays
  // far above zero.
  std::shared_ptr<std::atomic<uint64_t>> now =
      std::make_shared<std::atomic<uint64_t>>(1'700'000'000'000'000);

  merrin::Clock clock() const {
    // Captures the shared pointer by value, so a store's clock stays valid even after this
    // TestClock is gone.
    return [now = now] { return now->load(); };
  }
  // A seconds argument converts implicitly, so Advance(seconds(10)) adds 10,000,000.
  void Advance(std::chrono::microseconds by) { *now += static_cast<uint64_t>(by.count()); }
};

// Pairs the name used in test names with a factory; the memory factory ignores the directory.
struct StoreKind {
  const char* name;
  std::function<std::shared_ptr<CacheStore>(const TempDir&, uint64_t maxEntries, seconds maxAge,
                                            merrin::Clock)>
      make;
};

std::shared_ptr<CacheStore> MakeLmdbStore(const TempDir& directory, uint64_t maxEntries,
                                          seconds maxAge, merrin::Clock clock) {
  LmdbStore::Options options;
  options.directory = directory.path().string();
  options.maxEntries = maxEntries;
  options.maxAge = maxAge;
  options.clock = std::move(clock);
  // Any line the store logs becomes a test failure, so each LMDB test also checks that nothing was
  // logged.
  options.log = [](const std::string& line) { ADD_FAILURE() << line; };
  std::string error;
  std::shared_ptr<CacheStore> store = LmdbStore::Open(options, error);
  // EXPECT rather than ASSERT so the null still comes back, and each caller's own ASSERT_NE stops
  // its test.
  EXPECT_NE(store, nullptr) << error;
  return store;
}

// Lets googletest print a parameter by its name instead of its raw bytes.
void PrintTo(const StoreKind& kind, std::ostream* out) {
  *out << kind.name;
}

const StoreKind kStoreKinds[] = {
    {"Memory",
     [](const TempDir&, uint64_t maxEntries, seconds maxAge, merrin::Clock clock) {
       return std::make_shared<MemoryStore>(maxEntries, maxAge, std::move(clock));
     }},
    {"Lmdb", MakeLmdbStore},
};

class CacheStoreTest : public testing::TestWithParam<StoreKind> {
 protected:
  // Each test gets a fresh directory and clock; the default maximum age is one hour.
  std::shared_ptr<CacheStore> Make(uint64_t maxEntries, seconds maxAge = seconds(3600)) {
    return GetParam().make(directory_, maxEntries, maxAge, clock_.clock());
  }

  TempDir directory_;
  TestClock clock_;
};

// The three near misses differ from the stored key by one in size, in one fingerprint bit, and by
// one in cache value.
TEST_P(CacheStoreTest, FindsOnlyTheExactEntry) {
  auto store = Make(100);
  ASSERT_NE(store, nullptr);
  const Fingerprint fingerprint = FingerprintOf(1);
  Fingerprint lastByte = fingerprint;
  lastByte[15] ^= 1;
  EXPECT_FALSE(store->Contains(KeyOf(4096, fingerprint, 7)));
  store->Store(KeyOf(4096, fingerprint, 7));
  EXPECT_TRUE(store->Contains(KeyOf(4096, fingerprint, 7)));
  EXPECT_FALSE(store->Contains(KeyOf(4097, fingerprint, 7)));
  EXPECT_FALSE(store->Contains(KeyOf(4096, lastByte, 7)));
  EXPECT_FALSE(store->Contains(KeyOf(4096, fingerprint, 8)));
}

// The bound is 3. Each store moves the clock one microsecond, so entries 1, 2 and 3 get times t,
// t+1 and t+2. Entry 1 then gets t+3 and entry 4 gets t+4, which leaves entry 2 as the oldest when
// 4 needs room.
TEST_P(CacheStoreTest, TheOldestEntryMakesRoomAtTheBound) {
  auto store = Make(3);
  ASSERT_NE(store, nullptr);
  for (uint32_t n = 1; n <= 3; ++n) {
    store->Store(KeyOf(n));
    clock_.Advance(std::chrono::microseconds(1));
  }
  // Storing entry 1 again makes it the newest, so entry 2 is the oldest now.
  store->Store(KeyOf(1));
  clock_.Advance(std::chrono::microseconds(1));
  store->Store(KeyOf(4));
  // Flushed before the checks, so both kinds are judged after every store has been written.
  store->Flush();
  EXPECT_FALSE(store->Contains(KeyOf(2)));
  for (const uint32_t n : {1u, 3u, 4u}) {
    EXPECT_TRUE(store->Contains(KeyOf(n))) << n;
  }
}

// The boundary is exclusive: at 10 s less 1 µs the entry answers, at exactly 10 s it does not.
TEST_P(CacheStoreTest, AnEntryAnswersOnlyWhileYoungerThanTheMaximumAge) {
  auto store = Make(100, seconds(10));
  ASSERT_NE(store, nullptr);
  store->Store(KeyOf(1));
  clock_.Advance(seconds(10) - std::chrono::microseconds(1));
  EXPECT_TRUE(store->Contains(KeyOf(1)));
  clock_.Advance(std::chrono::microseconds(1));
  EXPECT_FALSE(store->Contains(KeyOf(1)));

  // Stored again, it answers for another full age.
  store->Store(KeyOf(1));
  clock_.Advance(seconds(9));
  EXPECT_TRUE(store->Contains(KeyOf(1)));

  // An entry from the future (the clock was set back) answers nothing.
  *clock_.now -= std::chrono::microseconds(seconds(60)).count();
  EXPECT_FALSE(store->Contains(KeyOf(1)));
}

// The bound is 2 and entry 1 is 11 s old when entries 2 and 3 arrive. Both of them must stay, so
// the expired entry is what gives way, not a live one.
TEST_P(CacheStoreTest, ExpiredEntriesDoNotTakeRoom) {
  auto store = Make(2, seconds(10));
  ASSERT_NE(store, nullptr);
  store->Store(KeyOf(1));
  clock_.Advance(seconds(11));
  store->Store(KeyOf(2));
  store->Store(KeyOf(3));
  store->Flush();
  EXPECT_TRUE(store->Contains(KeyOf(2)));
  EXPECT_TRUE(store->Contains(KeyOf(3)));
}

TEST_P(CacheStoreTest, ManyThreadsLookUpAndStoreAtOnce) {
  constexpr uint32_t kThreads = 8;
  constexpr uint32_t kPerThread = 300;
  // 8 × 300 = 2400 entries against a bound of 2400, so nothing is evicted and every miss is a
  // concurrency fault.
  auto store = Make(kThreads * kPerThread);
  ASSERT_NE(store, nullptr);
  std::atomic<uint32_t> misses{0};
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&store, &misses, t] {
      for (uint32_t i = 0; i < kPerThread; ++i) {
        const uint32_t n = t * kPerThread + i;
        store->Store(KeyOf(n));
        if (!store->Contains(KeyOf(n))) {
          ++misses;
        }
        // An entry of another thread, present or not yet.
        store->Contains(KeyOf((n + kPerThread) % (kThreads * kPerThread)));
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(misses, 0u);
  for (uint32_t n = 0; n < kThreads * kPerThread; ++n) {
    ASSERT_TRUE(store->Contains(KeyOf(n))) << n;
  }
}

// The name becomes the test-name suffix, as in CacheStoreTest.FindsOnlyTheExactEntry/Lmdb.
INSTANTIATE_TEST_SUITE_P(Stores, CacheStoreTest, testing::ValuesIn(kStoreKinds),
                         [](const testing::TestParamInfo<StoreKind>& kind) {
                           return std::string(kind.param.name);
                         });

// Two opens of one directory return the same object. The entry must outlive both references being
// dropped and be read back by a fresh open.
TEST(LmdbStoreTest, OneProcessOpensADirectoryOnceAndFindsItsEntriesAfterClosing) {
  TempDir directory;
  TestClock clock;
  auto first = MakeLmdbStore(directory, 100, seconds(3600), clock.clock());
  auto second = MakeLmdbStore(directory, 100, seconds(3600), clock.clock());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  first->Store(KeyOf(1));
  // Both references go before reopening, so the reopen cannot reuse the shared object.
  first.reset();
  second.reset();

  auto reopened = MakeLmdbStore(directory, 100, seconds(3600), clock.clock());
  ASSERT_NE(reopened, nullptr);
  EXPECT_TRUE(reopened->Contains(KeyOf(1)));
}

// 4 × 250 = 1000 entries with a bound of 1000. The store leaves its scope with no Flush, so
// releasing it must put every queued entry on disk.
TEST(LmdbStoreTest, EntriesQueuedWhileAnotherThreadWritesAreOnDiskAfterClosing) {
  TempDir directory;
  TestClock clock;
  constexpr uint32_t kThreads = 4;
  constexpr uint32_t kPerThread = 250;
  {
    auto store = MakeLmdbStore(directory, kThreads * kPerThread, seconds(3600), clock.clock());
    ASSERT_NE(store, nullptr);
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kThreads; ++t) {
      threads.emplace_back([&store, t] {
        for (uint32_t n = t * kPerThread; n < (t + 1) * kPerThread; ++n) {
          store->Store(KeyOf(n));
        }
      });
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
  }
  auto reopened = MakeLmdbStore(directory, kThreads * kPerThread, seconds(3600), clock.clock());
  ASSERT_NE(reopened, nullptr);
  for (uint32_t n = 0; n < kThreads * kPerThread; ++n) {
    ASSERT_TRUE(reopened->Contains(KeyOf(n))) << n;
  }
}

// A 1 MiB map against a bound of one million entries. Its 16,001 stores must make room by dropping
// old entries, with nothing logged, rather than failing.
TEST(LmdbStoreTest, AMapTooSmallForTheBoundDropsTheOldestInsteadOfFailing) {
  TempDir directory;
  LmdbStore::Options options;
  options.directory = directory.path().string();
  options.maxEntries = 1000000;
  options.mapSize = 1024 * 1024;
  options.log = [](const std::string& line) { ADD_FAILURE() << line; };
  std::string error;
  auto store = LmdbStore::Open(options, error);
  ASSERT_NE(store, nullptr) << error;
  constexpr uint32_t kThreads = 8;
  constexpr uint32_t kPerThread = 2000;
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&store, t] {
      for (uint32_t n = t * kPerThread; n < (t + 1) * kPerThread; ++n) {
        store->Store(KeyOf(n));
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  const uint32_t last = kThreads * kPerThread;
  store->Store(KeyOf(last));
  store->Flush();
  // Fewer than 16,000 entries remain, so some were dropped to fit the map.
  EXPECT_LT(store->size(), last);
  EXPECT_FALSE(store->Contains(KeyOf(0)));
  EXPECT_TRUE(store->Contains(KeyOf(last)));
}

// Each case gives a file's content, the three values expected from reading it, and how many
// problem lines it logs.
struct SettingsCase {
  const char* label;
  std::string content;
  std::wstring directory;
  uint64_t maxEntries;
  seconds maxAge;
  size_t problems;
};

// Defaults are the standard directory, 1,000,000 entries and one week (604,800 s). A relative
// directory resolves against the settings file's folder.
TEST(MerrinSettingsTest, ReadsItsThreeKeysAndKeepsTheDefaultForAnythingElse) {
  TempDir directory;
  const std::wstring base = directory.path().wstring();
  const seconds week = std::chrono::hours(24 * 7);
  const std::wstring standard = L"/var/lib/sondrel/cache";
  // In the bad-lines case each of the nine lines logs one problem and keeps the default. The
  // rejected values are entries 0, 12abc and 100,000,001; ages 0, -5 and 315,360,001; an unknown
  // key; a line without '='; and an empty directory.
  const SettingsCase cases[] = {
      {"empty", "", standard, 1000000, week, 0},
      {"all three",
       "# the cache\n  directory = /srv/cache  \nmax_entries=5000\r\nmax_age_seconds = 60\n",
       L"/srv/cache", 5000, seconds(60), 0},
      {"relative directory", "directory = cache/here\n", base + L"/cache/here", 1000000, week, 0},
      {"bad lines",
       "max_entries = 0\nmax_entries = 12abc\nmax_entries = 100000001\nmax_age_seconds = 0\n"
       "max_age_seconds = 315360001\nmax_age_seconds = -5\ncolour = blue\nno equals sign\n"
       "directory =\n",
       standard, 1000000, week, 9},
  };
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Rewrites the same file for each case, so no case sees another's content.
    const auto path = directory.Write("Merrin.conf", c.content);
    std::vector<std::string> lines;
    const merrin::MerrinSettings settings = merrin::ReadMerrinSettings(
        path.wstring(), [&lines](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(settings.directory, c.directory);
    EXPECT_EQ(settings.maxEntries, c.maxEntries);
    EXPECT_EQ(settings.maxAge, c.maxAge);
    EXPECT_EQ(lines.size(), c.problems);
  }
  // A missing file gives the defaults and logs nothing.
  const merrin::MerrinSettings missing = merrin::ReadMerrinSettings(
      base + L"/none.conf", [](const std::string& line) { ADD_FAILURE() << line; });
  EXPECT_EQ(missing.directory, standard);
}

}  // namespace
}  // namespace sondrel::test
