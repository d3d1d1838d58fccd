// The server's options, from the command line and an optional INI configuration file with the
// same names (--config FILE).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "logging/level.h"

namespace sondrel::server {

struct ListenAddress {
  std::string host;
  uint16_t port = 0;
};

// The times of the options.
using Seconds = std::chrono::duration<double>;
// A time of the options as the steady clock counts it.
std::chrono::steady_clock::duration SteadyDuration(Seconds seconds);

struct ServerOptions {
  std::vector<ListenAddress> listen;
  std::vector<ListenAddress> tlsListen;
  std::string tlsCert;
  std::string tlsKey;
  // Clients must show a certificate that this CA file's authorities signed.
  std::string tlsClientCa;
  std::vector<std::string> databases;
  unsigned workers = 1;
  unsigned queueSize = 64;
  unsigned ioThreads = 2;
  unsigned connectionScans = 32;
  // The share of the workers, in percent, that one client address holds while others wait.
  unsigned workerShare = 50;
  // Connections open at once; beyond it a new one is closed at once. 0: from the open-file limit.
  unsigned maxConnections = 0;
  uint64_t maxFileSize = 100ull << 20;
  Seconds idleTimeout{120};
  Seconds frameTimeout{30};
  Seconds scanTimeout{300};
  // The longest a scan waits for the answer to one read request, its first bytes included.
  Seconds readTimeout{10};
  uint32_t maxFrame = 0;
  uint32_t writeQueueBytes = 8u << 20;
  uint32_t fetchBlock = 1u << 20;
  unsigned readAhead = 4;
  size_t cacheEntries = 100000;
  bool cacheWeakFingerprints = false;
  // Also keep and answer results under sampled fingerprints (files above 64 KiB) that the client
  // marks strong: for fleets whose hosts are authenticated.
  bool trustSampledFingerprints = false;
  // Like clamd's DisableCache: the engine keeps no memory of the files it found clean.
  bool disableEngineCache = false;
  // redis://HOST:PORT of the cache the fleet shares; empty: none.
  std::string sharedCache;
  Seconds sharedCacheTimeout{0.05};
  Seconds sharedCacheExpiry{7 * 24 * 3600};
  unsigned slotCapacity = 64;
  Seconds slotExpiry{600};
  std::optional<ListenAddress> metrics;
  Seconds shutdownTimeout{30};
  std::string expectedEngineVersion;
  LogLevel logLevel = kLevelInfo;
};

// Workers one client address may hold while others wait: its share, at least one.
unsigned WorkersPerClient(const ServerOptions& options);

// The connections a server with `openFiles` descriptors holds when --max-connections does not
// say: all but a reserve for the databases, the logs and the shared cache, at least 16.
unsigned ConnectionsFor(uint64_t openFiles);

// The largest file the engine scans: libclamav refuses a size limit above 2 GiB - 1.
inline constexpr uint64_t kEngineMaxFileSize = 0x7FFFFFFFull;
// The largest frame body accepted by default: a file piece of 1 MiB with its descriptor and
// headers, or a scan request with its initial buffer, with room to spare.
inline constexpr uint32_t kDefaultMaxFrame = 4u << 20;

struct ParsedOptions {
  std::optional<ServerOptions> options;
  // When there are no options: the exit code (0 after --help or --version).
  int exitCode = 0;
};

// Parses the arguments; help, version and errors are written to `out` and `err`.
ParsedOptions ParseServerOptions(int argc, const char* const* argv, std::ostream& out,
                                 std::ostream& err);

// "HOST:PORT", "[V6]:PORT" or ":PORT" (all addresses).
std::optional<ListenAddress> ParseListenAddress(const std::string& text);
std::string FormatListenAddress(const ListenAddress& address);

// The databases used when none is named: the bundled signature file beside the program, in the
// install data directory or in the source tree, and the system's databases when there are any.
std::vector<std::string> DefaultDatabases();

}  // namespace sondrel::server
