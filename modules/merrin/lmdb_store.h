// The response cache in an LMDB environment in a directory, shared by every process that opens
// the same directory and kept across restarts.
//
// Two databases: "entries" maps each 28-byte key to the time it was stored (8 bytes,
// little-endian microseconds), "by_time" holds (store time big-endian, key) for each entry so
// that the oldest entries are found first. Lookups read a snapshot and never wait for a writer.
// Stores are queued and return at once: a writer thread of the store writes what was queued
// within a few milliseconds in one transaction, so that no caller waits for the disk and one
// flush writes the stores of many. Queued entries answer the lookups of this process at once and
// those of other processes once written; closing writes everything queued.
#pragma once

#include <lmdb.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "cache_store.h"
#include "merrin_settings.h"

namespace sondrel::merrin {

class LmdbStore final : public CacheStore {
 public:
  struct Options {
    std::string directory;  // must exist
    uint64_t maxEntries = 1000000;
    std::chrono::seconds maxAge = std::chrono::hours(24 * 7);
    // The size of the memory map; 0 derives it from maxEntries.
    size_t mapSize = 0;
    Clock clock = SystemClock;
    LogLine log;
  };

  // Opens the environment in the directory, or gives the one this process already has open
  // there, with the options it was opened with (an LMDB environment must be opened once per
  // process). Null on failure, with the reason in `error`.
  static std::shared_ptr<LmdbStore> Open(const Options& options, std::string& error);

  ~LmdbStore() override;
  LmdbStore(const LmdbStore&) = delete;
  LmdbStore& operator=(const LmdbStore&) = delete;

  bool Contains(const CacheKey& key) override;
  void Store(const CacheKey& key) override;
  // Stores many entries with as few writes as possible (to fill a cache quickly).
  void Store(std::span<const CacheKey> keys);
  void Flush() override;

  // The number of entries stored (for tests and the benchmark).
  size_t size();

  // The map size a bound of this many entries needs.
  static size_t MapSizeFor(uint64_t maxEntries);

 private:
  explicit LmdbStore(const Options& options);
  int OpenEnvironment(size_t mapSize);

  MDB_txn* AcquireReader(int& result);
  void ReleaseReader(MDB_txn* txn);

  // An entry waiting to be written, with the time it was stored.
  struct Queued {
    CacheKey key;
    uint64_t storedAt;
  };
  // The writer thread: writes what is queued until the store closes.
  void WriteQueued();
  // The store time of the newest unwritten entry with this key.
  std::optional<uint64_t> Unwritten(const CacheKey& key);
  int WriteBatch(const std::vector<Queued>& batch);
  int WriteChunk(std::span<const Queued> batch);
  int WriteBatchOnce(std::span<const Queued> batch);
  int PutEntry(MDB_txn* txn, const CacheKey& key, uint64_t storedAt);
  // Removes up to `count` of the oldest entries, none stored after `storedAtOrBefore`.
  int RemoveOldest(MDB_txn* txn, uint64_t count, uint64_t storedAtOrBefore);
  int RemoveOverBound(MDB_txn* txn, size_t batchSize);
  void ReportFailure(int result);

  const std::string directory_;
  const uint64_t maxEntries_;
  const uint64_t maxAge_;
  const Clock clock_;
  const LogLine log_;

  MDB_env* env_ = nullptr;
  MDB_dbi entries_ = 0;
  MDB_dbi byTime_ = 0;
  uint64_t mapPages_ = 0;
  size_t mostPerWrite_ = 1;  // entries written in one transaction at most

  // Read transactions that were reset, kept for the next lookups, in a few shards chosen by
  // thread so that threads seldom wait for each other.
  struct ReaderShard {
    alignas(64) std::mutex mutex;
    std::vector<MDB_txn*> idle;
  };
  ReaderShard& ThisThreadsShard();
  std::array<ReaderShard, 8> readerShards_;

  std::mutex writeMutex_;
  std::condition_variable queuedChanged_;  // to the writer
  std::condition_variable written_;        // from the writer
  std::vector<Queued> queued_;
  // What the writer took from the queue and is writing; it only reads it meanwhile.
  std::vector<Queued> writingNow_;
  int flushing_ = 0;  // callers of Flush waiting
  bool stopping_ = false;
  std::thread writer_;
  // Entries in queued_ and writingNow_, so that lookups skip the lock when there are none.
  std::atomic<size_t> unwritten_{0};

  std::atomic<bool> failureReported_{false};
};

}  // namespace sondrel::merrin
