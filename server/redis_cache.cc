/*
 * Keeps a shared record of clean scan results in Redis, keyed by signature database version, file
 * size and fingerprint. Run borrows a connection from Take, which reuses an idle one or resolves
 * and opens a new one. Run then sends one command and puts the connection back only after a reply.
 * Any connection or command failure goes through NoteUnusable, which empties the pool and pauses
 * all calls for retryAfter; during the pause, lookups simply miss. Stored values repeat the key's
 * fields, and LookupClean accepts only an exact match.
 */
#include "server/redis_cache.h"

#include <charconv>
#include <memory>

#include "protocol/host_port.h"
#include "server/server_log.h"

namespace sondrel::server {
namespace {

constexpr std::string_view kScheme = "redis://";

// Each byte gives two lowercase digits, high nibble first: 0x3a becomes "3a", so 16 bytes make 32
// characters.
std::string Hex(const std::array<uint8_t, 16>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

}  // namespace

std::optional<RedisAddress> ParseRedisUrl(const std::string& url) {
  if (!url.starts_with(kScheme)) {
    return std::nullopt;
  }
  std::string rest = url.substr(kScheme.size());
  if (!rest.empty() && rest.back() == '/') {
    rest.pop_back();
  }
  const std::optional<HostPort> parsed = ParseHostPort(rest, PortPart::Optional);
  if (!parsed || parsed->host.empty() || parsed->host.find_first_of("/@?#") != std::string::npos ||
      (parsed->hasPort && parsed->port == 0)) {
    return std::nullopt;
  }
  RedisAddress address;
  address.host = parsed->host;
  // Without a port, the address keeps its default.
  if (parsed->hasPort) {
    address.port = parsed->port;
  }
  return address;
}

// The version is part of the key, so entries written under another signature database are never
// found. A 1024-byte file gives "sondrel:clean:<version>:1024:<32 hex digits>".
std::string RedisEntryKey(const CacheKey& key, const std::string& databaseVersion) {
  return "sondrel:clean:" + databaseVersion + ":" + std::to_string(key.fileSize) + ":" +
         Hex(key.fingerprint);
}

std::string RedisEntryValue(const CacheKey& key, const std::string& databaseVersion) {
  return "clean size=" + std::to_string(key.fileSize) + " fingerprint=" + Hex(key.fingerprint) +
         " databases=" + databaseVersion;
}

std::string FormatRedisUrl(const RedisAddress& address) {
  return std::string(kScheme) + FormatHostPort(address.host, address.port);
}

RedisSharedCache::RedisSharedCache(RedisCacheSettings settings)
    : settings_(std::move(settings)), url_(FormatRedisUrl(settings_.address)) {
  std::string problem;
  // Resolution is tried once here. If it yields nothing, endpoints_ stays empty and Take resolves
  // again after the pause ends.
  endpoints_ = RedisConnection::Resolve(settings_.address, problem);
  if (endpoints_.empty()) {
    NoteUnusable(problem);
  }
}

std::unique_ptr<RedisConnection> RedisSharedCache::Take() {
  std::vector<boost::asio::ip::tcp::endpoint> endpoints;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // During the pause no connection is attempted, and callers read the null as a miss.
    if (Clock::now() < leftAloneUntil_) {
      return nullptr;
    }
    // The most recently returned idle connection is reused first.
    if (!idle_.empty()) {
      std::unique_ptr<RedisConnection> connection = std::move(idle_.back());
      idle_.pop_back();
      return connection;
    }
    // The endpoints are copied so that resolving and connecting run without holding mutex_.
    endpoints = endpoints_;
  }
  std::string problem;
  if (endpoints.empty()) {
    endpoints = RedisConnection::Resolve(settings_.address, problem);
    if (endpoints.empty()) {
      NoteUnusable(problem);
      return nullptr;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    endpoints_ = endpoints;
  }
  std::unique_ptr<RedisConnection> connection =
      RedisConnection::Open(endpoints, settings_.timeout, problem);
  if (connection == nullptr) {
    NoteUnusable(problem);
  }
  return connection;
}

RedisReplyPtr RedisSharedCache::Run(const std::vector<std::string>& arguments) {
  // The connection belongs to this call alone until it is pooled again, so concurrent calls never
  // share one.
  std::unique_ptr<RedisConnection> connection = Take();
  if (connection == nullptr) {
    return nullptr;
  }
  std::string problem;
  RedisReplyPtr reply = connection->Command(arguments, settings_.timeout, problem);
  // A failed command drops this connection along with its unique_ptr and pauses the cache.
  if (reply == nullptr) {
    NoteUnusable(problem);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // The first success after an outage logs the recovery once.
  if (down_) {
    down_ = false;
    SERVER_INFO("shared cache " << url_ << " answers again");
  }
  idle_.push_back(std::move(connection));
  return reply;
}

void RedisSharedCache::NoteUnusable(const std::string& problem) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++failures_;
  // With a retryAfter of 30 s, every call in the next 30 s returns at once. Pooled connections are
  // dropped, so the first call after the pause opens a fresh one.
  leftAloneUntil_ = Clock::now() + settings_.retryAfter;
  idle_.clear();
  if (!down_) {
    down_ = true;
    SERVER_WARN("shared cache " << url_ << ": " << problem
                                << "; going on with the local cache only");
  }
}

void RedisSharedCache::NoteUnexpected(const std::string& what) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++failures_;
  // Unexpected answers are counted every time but logged only once. Unlike failures, they do not
  // pause the cache.
  if (!unexpectedLogged_) {
    unexpectedLogged_ = true;
    SERVER_WARN("shared cache " << url_ << ": " << what << "; such answers count as misses");
  }
}

bool RedisSharedCache::Ping() {
  return Run({"PING"}) != nullptr;
}

bool RedisSharedCache::LookupClean(const CacheKey& key, const std::string& databaseVersion) {
  // Without a version no key is formed, so no entry is ever keyed by an empty version.
  if (databaseVersion.empty()) {
    return false;
  }
  const RedisReplyPtr reply = Run({"GET", RedisEntryKey(key, databaseVersion)});
  // A nil reply is an ordinary miss and counts as no failure. A null reply was already counted by
  // NoteUnusable.
  if (reply == nullptr || reply->type == REDIS_REPLY_NIL) {
    return false;
  }
  // The stored value must equal the value this key would be stored with; anything else found under
  // the key is refused.
  const std::string expected = RedisEntryValue(key, databaseVersion);
  if (reply->type != REDIS_REPLY_STRING ||
      std::string_view(reply->str, reply->len) != std::string_view(expected)) {
    NoteUnexpected("an entry that is not the one asked for");
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  ++hits_;
  return true;
}

void RedisSharedCache::StoreClean(const CacheKey& key, const std::string& databaseVersion) {
  if (databaseVersion.empty()) {
    return;
  }
  // EX gives the entry an expiry of expiry.count() seconds, so clean results age out on their own.
  const RedisReplyPtr reply =
      Run({"SET", RedisEntryKey(key, databaseVersion), RedisEntryValue(key, databaseVersion), "EX",
           std::to_string(settings_.expiry.count())});
  // Redis acknowledges SET with a status reply. A null reply was already counted as a failure.
  if (reply != nullptr && reply->type != REDIS_REPLY_STATUS) {
    NoteUnexpected("a store that was not acknowledged");
  }
}

uint64_t RedisSharedCache::hits() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hits_;
}

uint64_t RedisSharedCache::failures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failures_;
}

}  // namespace sondrel::server
