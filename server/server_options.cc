/*
 * Turns the command line, and an optional INI file named by --config, into ServerOptions with
 * CLI11. It then checks combinations CLI11 cannot express and fills in defaults. The configuration
 * file is checked against the app's own option names before CLI11 parses, so a bad file ends with
 * exit code 2 first. Parse errors that come from the file are given its FILE:LINE. Listen and
 * metrics addresses are parsed here and their host names resolved to one address. Small helpers
 * derive the per-client worker limit and the default connection limit.
 */
#include "server/server_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string_view>
#include <thread>

#include "platform/process_info.h"
#include "platform/utf8.h"
#include "protocol/host_port.h"
#include "server/config_file_check.h"
#include "server/redis_cache.h"

namespace sondrel::server {
namespace {

constexpr const char* kDescription =
    "sondrel-server: a scan server for Sondrel clients, scanning with libclamav.";

// Printed after the option list by --help; it is text only and is not tied to the values the code
// uses.
constexpr const char* kFooter =
    R"(Durations are in seconds (fractions allowed); sizes take the suffixes K, M and G (1024-based).
Options may also come from an INI file given with --config, under the same names without the dashes
(for example "workers = 4"; repeat a key or use [a, b] for repeatable options).

Final statuses sent to clients (the client returns them to the host as the scan status):
  0     scanned (clean, or a detection reported)   1005  time-out: bytes not delivered in time
  1001  busy: queue full or shutting down          1006  protocol violation in a read answer
  1002  bad scan request                           1007  engine error
  1003  not scanned: file larger than the limit    1008  detection found, not disinfected
  1004  the client's read failed or came short     1009  not scanned completely: engine limits
                                                   1010  abandoned: the client went away
Error answers: 1101 message not deliverable, 1102 no slot available, 1103 bad slot request.

Signals: SIGHUP reloads the signature databases (running scans finish on the old ones);
SIGTERM and SIGINT stop accepting, report overload, let running scans finish within
--shutdown-timeout, and exit 0.)";

// Only the directory's top level is looked at. With the error_code overload, a missing or
// unreadable directory gives an end iterator instead of throwing, so the answer is false.
bool HasDatabases(const std::filesystem::path& directory) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    const std::string extension = entry.path().extension().string();
    if (extension == ".cvd" || extension == ".cld" || extension == ".cud") {
      return true;
    }
  }
  return false;
}

// The directory with the bundled signatures: beside the program (the build tree), in the data
// directory of an installation, or in the source tree.
std::optional<std::filesystem::path> BundledSignatures() {
  namespace fs = std::filesystem;
  const fs::path program = fs::path(platform::ToUtf8(platform::ExecutablePath()));
  const fs::path candidates[] = {
      program.parent_path() / "signatures",
      program.parent_path().parent_path() / SONDREL_SERVER_INSTALLED_SIGNATURES,
      fs::path(SONDREL_SERVER_SOURCE_SIGNATURES),
  };
  // The first candidate that is a directory wins, even when it holds no database files. An error
  // from is_directory counts as not a directory.
  for (const fs::path& candidate : candidates) {
    std::error_code error;
    if (fs::is_directory(candidate, error)) {
      return candidate;
    }
  }
  return std::nullopt;
}

constexpr const char* kDefaultListen = "127.0.0.1:7081";

// Seconds, positive and below a day times a thousand.
CLI::Validator SecondsRange() {
  // From 0.001 s up to 86,400,000 s; zero and negative durations are rejected.
  return CLI::Range(0.001, 86400.0 * 1000);
}

// An option that sets `field`, given in seconds; its default is the field's value.
CLI::Option* AddSeconds(CLI::App& app, const std::string& name, Seconds& field,
                        const std::string& description) {
  // The help shows the field's current count in seconds: idleTimeout of 120 shows "120". The
  // lambda keeps a reference to the field, which must outlive app.parse; it does, because
  // ParseServerOptions parses into its own local options.
  std::ostringstream initial;
  initial << field.count();
  return app
      .add_option_function<double>(
          name, [&field](double seconds) { field = Seconds(seconds); }, description)
      ->default_str(initial.str());
}

// Replaces a host name by its first address; the reason when it has none.
std::optional<std::string> ResolveHost(ListenAddress& address) {
  boost::system::error_code error;
  // A literal IPv4 or IPv6 address is left as written; only names reach the resolver.
  boost::asio::ip::make_address(address.host, error);
  if (!error) {
    return std::nullopt;
  }
  boost::asio::io_context io;
  boost::asio::ip::tcp::resolver resolver(io);
  const auto results = resolver.resolve(address.host, "", error);
  if (error || results.empty()) {
    return "no address for " + address.host + (error ? " (" + error.message() + ")" : "");
  }
  address.host = results.begin()->endpoint().address().to_string();
  return std::nullopt;
}

// The file named by --config, when there is one.
std::optional<std::string> ConfigPath(int argc, const char* const* argv) {
  // Raw argv is searched because the file must be checked before CLI11 parses. Both "--config
  // FILE" and "--config=FILE" are taken, and the first occurrence wins. A trailing "--config" with
  // nothing after it yields no file.
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--config" && i + 1 < argc) {
      return argv[i + 1];
    }
    if (argument.starts_with("--config=")) {
      return std::string(argument.substr(std::strlen("--config=")));
    }
  }
  return std::nullopt;
}

// Lists the keys a configuration file may use: every long option name except help, version and
// config. Options that take more than one value go to repeatable, where the file may repeat the
// key or give a list.
ConfigKeys KeysOf(const CLI::App& app) {
  ConfigKeys keys;
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& name : option->get_lnames()) {
      if (name == "help" || name == "version" || name == "config") {
        continue;
      }
      (option->get_expected_max() > 1 ? keys.repeatable : keys.single).insert(name);
    }
  }
  return keys;
}

// "FILE:LINE: " when the option a parse error is about was set in the configuration file and
// not on the command line; empty otherwise.
std::string WhereFrom(const std::string& message, const ConfigCheck& config, int argc,
                      const char* const* argv) {
  // The error belongs to a file key when CLI11's message begins with "--key:" or "--key ". If that
  // option was also on the command line, the error came from there and no prefix is given.
  for (const auto& [key, line] : config.lines) {
    const std::string option = "--" + key;
    if (!message.starts_with(option + ":") && !message.starts_with(option + " ")) {
      continue;
    }
    for (int i = 1; i < argc; ++i) {
      if (std::string_view(argv[i]) == option ||
          std::string_view(argv[i]).starts_with(option + "=")) {
        return {};
      }
    }
    return *ConfigPath(argc, argv) + ":" + std::to_string(line) + ": ";
  }
  return {};
}

}  // namespace

// duration_cast truncates to the steady clock's tick: 0.05 s becomes 50,000,000 ticks on a
// nanosecond clock.
std::chrono::steady_clock::duration SteadyDuration(Seconds seconds) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(seconds);
}

std::optional<ListenAddress> ParseListenAddress(const std::string& text) {
  const std::optional<HostPort> parsed = ParseHostPort(text);
  if (!parsed) {
    return std::nullopt;
  }
  return ListenAddress{parsed->host.empty() ? "0.0.0.0" : parsed->host, parsed->port};
}

std::string FormatListenAddress(const ListenAddress& address) {
  return FormatHostPort(address.host, address.port);
}

std::vector<std::string> DefaultDatabases() {
  std::vector<std::string> databases;
  // The bundled directory comes first, then the system's. Either may be absent, so the list can be
  // empty.
  if (const auto bundled = BundledSignatures()) {
    databases.push_back(bundled->string());
  }
  if (HasDatabases("/var/lib/clamav")) {
    databases.emplace_back("/var/lib/clamav");
  }
  return databases;
}

unsigned WorkersPerClient(const ServerOptions& options) {
  // 8 workers at 50 percent gives 4. 3 workers at 10 percent gives 30 / 100 = 0, which is raised
  // to 1. The option ranges (workers at most 1024, share at most 100) keep the product small.
  return std::max(1u, options.workers * options.workerShare / 100);
}

unsigned ConnectionsFor(uint64_t openFiles) {
  constexpr uint64_t kReserved = 64;
  constexpr uint64_t kLeast = 16;
  // 1024 open files give 1024 - 64 = 960 connections. 70 open files are not above 80, so the
  // result is 16. The cap of 10,000,000 matches the upper bound of --max-connections.
  const uint64_t connections = openFiles > kReserved + kLeast ? openFiles - kReserved : kLeast;
  return static_cast<unsigned>(std::min<uint64_t>(connections, 10000000));
}

ParsedOptions ParseServerOptions(int argc, const char* const* argv, std::ostream& out,
                                 std::ostream& err) {
  ServerOptions options;
  // hardware_concurrency returns 0 when the core count is unknown, hence the floor of 1. It is set
  // before parsing so that --workers only overrides it.
  options.workers = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::string> listen;
  std::vector<std::string> tlsListen;
  std::string metrics;
  std::string logLevel = "info";

  CLI::App app{kDescription, "sondrel-server"};
  app.footer(kFooter);
  app.set_version_flag("--version", std::to_string(SONDREL_SERVER_VERSION_MAJOR) + "." +
                                        std::to_string(SONDREL_SERVER_VERSION_MINOR));
  // CLI11 reads the file itself during parse. The empty default means no file is read unless one
  // is named.
  app.set_config("--config", "", "Read options from this INI file");
  app.add_option("--listen", listen,
                 "Plain TCP listener ADDRESS:PORT (repeatable; port 0 picks one)")
      ->capture_default_str();
  app.add_option("--tls-listen", tlsListen, "TLS listener ADDRESS:PORT (repeatable)");
  app.add_option("--tls-cert", options.tlsCert, "TLS certificate chain (PEM)")
      ->check(CLI::ExistingFile);
  app.add_option("--tls-key", options.tlsKey, "TLS private key (PEM)")->check(CLI::ExistingFile);
  app.add_option("--tls-client-ca", options.tlsClientCa,
                 "Require TLS clients to show a certificate signed by an authority of this PEM "
                 "file (mutual TLS)")
      ->check(CLI::ExistingFile);
  app.add_option("--database", options.databases,
                 "Signature database file or directory (repeatable; default: the bundled test "
                 "signatures, and /var/lib/clamav when it holds databases)");
  app.add_option("--workers", options.workers, "Scan worker threads (default: the number of cores)")
      ->check(CLI::Range(1u, 1024u));
  app.add_option("--queue-size", options.queueSize,
                 "Scans waiting for a worker; beyond it requests are answered busy; past 3/4 of "
                 "it the server reports overload")
      ->capture_default_str()
      ->check(CLI::Range(1u, 1000000u));
  app.add_option("--io-threads", options.ioThreads, "Network threads")
      ->capture_default_str()
      ->check(CLI::Range(1u, 256u));
  app.add_option("--connection-scans", options.connectionScans,
                 "Scans one connection may have running or waiting at once; beyond it: busy")
      ->capture_default_str()
      ->check(CLI::Range(1u, 100000u));
  app.add_option("--worker-share", options.workerShare,
                 "Percent of the workers one client address holds while scans of others wait "
                 "(at least one worker)")
      ->capture_default_str()
      ->check(CLI::Range(1u, 100u));
  app.add_option("--max-connections", options.maxConnections,
                 "Connections open at once; a new one beyond it is closed at once (default: "
                 "what the open-file limit allows)")
      ->check(CLI::Range(1u, 10000000u));
  // AsSizeValue(false) reads K, M and G as 1024-based. The range check runs on the converted byte
  // count, so "3G" is refused as above kEngineMaxFileSize.
  app.add_option("--max-file-size", options.maxFileSize,
                 "Largest file scanned, 1 to 2G-1 (the engine's own limit); larger ones get "
                 "status 1003")
      ->transform(CLI::AsSizeValue(false))
      ->default_str("100M")
      ->check(CLI::Range(uint64_t{1}, kEngineMaxFileSize));
  AddSeconds(app, "--idle-timeout", options.idleTimeout,
             "Close a connection that sends nothing for this long")
      ->check(SecondsRange());
  AddSeconds(app, "--frame-timeout", options.frameTimeout,
             "Close a connection that takes longer than this to deliver a frame it began, "
             "or to take a frame we send")
      ->check(SecondsRange());
  AddSeconds(app, "--scan-timeout", options.scanTimeout,
             "Longest a scan may take, waits for the client included (the request's own "
             "answer time-out is used when it is shorter)")
      ->check(SecondsRange());
  AddSeconds(app, "--read-timeout", options.readTimeout,
             "Longest a scan waits for the client's answer to one read request; a client "
             "that takes longer loses that scan (status 1005)")
      ->check(SecondsRange());
  // maxFrame stays 0 unless the option is given. After parsing, 0 is replaced by kDefaultMaxFrame;
  // a given value must lie between 1 KiB and 256 MiB.
  app.add_option("--max-frame", options.maxFrame,
                 "Largest frame body accepted from a client (default 4M); a larger one closes "
                 "the connection")
      ->transform(CLI::AsSizeValue(false))
      ->check(CLI::Range(uint32_t{1024}, uint32_t{256u << 20}));
  app.add_option("--write-queue", options.writeQueueBytes,
                 "Bytes queued for a client that does not read before it is closed")
      ->transform(CLI::AsSizeValue(false))
      ->default_str("8M");
  app.add_option("--fetch-block", options.fetchBlock,
                 "Bytes asked of the client per read request (aligned blocks)")
      ->transform(CLI::AsSizeValue(false))
      ->default_str("1M")
      ->check(CLI::Range(uint32_t{4096}, uint32_t{1u << 20}));
  app.add_option("--read-ahead", options.readAhead,
                 "Read requests kept outstanding while the engine reads a file in order")
      ->capture_default_str()
      ->check(CLI::Range(1u, 16u));
  app.add_option("--cache-entries", options.cacheEntries,
                 "Clean results kept in the server cache (0 disables it)")
      ->capture_default_str();
  app.add_flag("--cache-weak-fingerprints", options.cacheWeakFingerprints,
               "Also keep and answer results under fingerprints the client marks weak (of files "
               "above 64 KiB only with --trust-sampled-fingerprints)");
  app.add_flag("--trust-sampled-fingerprints", options.trustSampledFingerprints,
               "Also keep and answer results of files above 64 KiB, whose fingerprints cover "
               "samples of the file, when the client marks them strong (for fleets of "
               "authenticated hosts)");
  app.add_flag("--disable-engine-cache", options.disableEngineCache,
               "The engine keeps no memory of files it found clean (each is matched again even "
               "when it was read whole before)");
  app.add_option("--shared-cache", options.sharedCache,
                 "redis://HOST:PORT of a Redis that the fleet's servers share as a cache of "
                 "clean results, beside each server's own");
  AddSeconds(app, "--shared-cache-timeout", options.sharedCacheTimeout,
             "Longest a call to the shared cache may take; a slower or unreachable one is "
             "left alone for a while and the scan goes on")
      ->check(CLI::Range(0.001, 10.0));
  AddSeconds(app, "--shared-cache-expiry", options.sharedCacheExpiry,
             "How long an entry of the shared cache is kept")
      ->check(CLI::Range(1.0, 86400.0 * 3650));
  app.add_option("--slot-capacity", options.slotCapacity, "Slots one connection may hold")
      ->capture_default_str();
  AddSeconds(app, "--slot-expiry", options.slotExpiry, "Slots not kept are dropped after this")
      ->check(SecondsRange());
  app.add_option("--metrics", metrics, "Serve Prometheus metrics over HTTP on ADDRESS:PORT");
  AddSeconds(app, "--shutdown-timeout", options.shutdownTimeout,
             "On SIGTERM, how long running scans may take to finish")
      ->check(SecondsRange());
  app.add_option("--expected-engine-version", options.expectedEngineVersion,
                 "MAJOR.MINOR the clients' engine version should be; a client announcing another "
                 "is told to update its signatures (unset: no engine check)");
  app.add_option("--log-level", logLevel, "error, warn, info or debug")
      ->capture_default_str()
      ->check(CLI::IsMember({"error", "warn", "info", "debug"}, CLI::ignore_case));

  // Keys in the file that match no option make parse fail instead of being ignored.
  app.allow_config_extras(CLI::config_extras_mode::error);
  ConfigCheck config;
  // The file is checked before parse, so a problem in it returns 2 without CLI11 ever reading it.
  if (const std::optional<std::string> path = ConfigPath(argc, argv)) {
    config = CheckConfigFile(*path, KeysOf(app));
    if (!config.problem.empty()) {
      err << "sondrel-server: " << config.problem << "\n";
      return {std::nullopt, 2};
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // --help and --version end with 0; every usage error with 2, as daemons do.
    if (error.get_exit_code() == 0) {
      // app.exit prints the help or version text to out and returns its exit code, 0.
      return {std::nullopt, app.exit(error, out, err)};
    }
    err << "sondrel-server: " << WhereFrom(error.what(), config, argc, argv) << error.what()
        << "\n";
    return {std::nullopt, 2};
  }
  // Stops at the first bad address. Addresses already pushed do not matter, because a failure
  // discards the options.
  auto addresses = [&err](const std::vector<std::string>& texts, std::vector<ListenAddress>& into) {
    for (const std::string& text : texts) {
      auto address = ParseListenAddress(text);
      if (!address) {
        err << "sondrel-server: not an ADDRESS:PORT: " << text << "\n";
        return false;
      }
      if (const std::optional<std::string> problem = ResolveHost(*address)) {
        err << "sondrel-server: cannot listen on " << text << ": " << *problem << "\n";
        return false;
      }
      into.push_back(*address);
    }
    return true;
  };
  // The default listener is added only when neither --listen nor --tls-listen was given; giving
  // only --tls-listen leaves no plain listener.
  if (listen.empty() && tlsListen.empty()) {
    listen.emplace_back(kDefaultListen);
  }
  if (!addresses(listen, options.listen) || !addresses(tlsListen, options.tlsListen)) {
    return {std::nullopt, 2};
  }
  if (!metrics.empty()) {
    options.metrics = ParseListenAddress(metrics);
    if (!options.metrics) {
      err << "sondrel-server: --metrics needs ADDRESS:PORT\n";
      return {std::nullopt, 2};
    }
    if (const std::optional<std::string> problem = ResolveHost(*options.metrics)) {
      err << "sondrel-server: cannot serve metrics on " << metrics << ": " << *problem << "\n";
      return {std::nullopt, 2};
    }
  }
  // Only the URL's form is checked here; no connection is made.
  if (!options.sharedCache.empty() && !ParseRedisUrl(options.sharedCache)) {
    err << "sondrel-server: --shared-cache needs redis://HOST:PORT\n";
    return {std::nullopt, 2};
  }
  // ExistingFile has already checked that any named TLS file exists; here only the required
  // combinations are enforced.
  if (!options.tlsListen.empty() && (options.tlsCert.empty() || options.tlsKey.empty())) {
    err << "sondrel-server: --tls-listen needs --tls-cert and --tls-key\n";
    return {std::nullopt, 2};
  }
  if (!options.tlsClientCa.empty() && options.tlsListen.empty()) {
    err << "sondrel-server: --tls-client-ca needs --tls-listen\n";
    return {std::nullopt, 2};
  }
  if (options.maxFrame == 0) {
    options.maxFrame = kDefaultMaxFrame;
  }
  // This may still leave the list empty when no default databases are found; nothing here rejects
  // that.
  if (options.databases.empty()) {
    options.databases = DefaultDatabases();
  }
  const std::map<std::string, LogLevel> levels{
      {"error", kLevelError}, {"warn", kLevelWarn}, {"info", kLevelInfo}, {"debug", kLevelDebug}};
  // The validator accepted only these four names in any letter case. Lowercasing them means
  // levels.at always finds a match.
  std::string lower = logLevel;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  options.logLevel = levels.at(lower);
  return {options, 0};
}

}  // namespace sondrel::server
