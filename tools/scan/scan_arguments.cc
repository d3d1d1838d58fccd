/*
 * Turns the command line into ScanArguments. DefineOptions declares every option on a CLI11 app,
 * bound directly to the fields of a ScanArguments and to a string list for --server.
 * ParseScanArguments runs the app and then checks what CLI11 was not told; ScanHelp and ScanUsage
 * give the texts. Server strings are parsed only after the CLI pass, so a bad one is reported with
 * the expected form. The app holds references into `a` and `servers`, which must outlive it.
 */
#include "tools/scan/scan_arguments.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "tools/common/command_line.h"

namespace sondrel::scan_tool {
namespace {

constexpr const char* kUsageLine = "usage: sondrel-scan [OPTIONS] PATH...";
// --threads accepts 1 to 64, and kLongestWait (3600 seconds) caps both --wait and --timeout.
constexpr int kMostThreads = 64;
constexpr int kLongestWait = 3600;

std::unique_ptr<CLI::App> DefineOptions(ScanArguments& a, std::vector<std::string>& servers) {
  auto app = tools::MakeApp("sondrel-scan", kUsageLine);
  app->add_option("paths", a.paths, "files and directories to scan (directories recursively)")
      ->type_name("PATH");

  const std::string where = "Where the scan servers are";
  // allow_extra_args(false) makes each --server take one value, so paths after it are not read as
  // more servers. --exclude does the same.
  app->add_option("--server", servers,
                  "a scan server (repeatable); PRIORITY defaults to 0, lower is preferred")
      ->type_name(tools::kServerSpecForm)
      ->allow_extra_args(false)
      ->group(where);
  app->add_option("--settings", a.settingsFile, "a settings file (qxcore.xml) for the library")
      ->type_name("FILE")
      ->group(where);
  app->add_flag("--no-local-server", a.noLocalServer,
                "without --server or --settings, do not start a private sondrel-server")
      ->group(where);
  app->add_option("--server-config", a.serverConfig,
                  "without --server or --settings, use the scan server that this server "
                  "configuration listens on when one runs there (default " +
                      std::string(SONDREL_SERVER_CONFIG_FILE) + ", else 127.0.0.1:7081)")
      ->type_name("FILE")
      ->group(where);
  // --wait allows 0 while --timeout starts at 1. The empty description keeps CLI11's range text
  // out of the help.
  app->add_option("--wait", a.waitSeconds, "seconds to wait for a usable scan server (default 5)")
      ->type_name("SECONDS")
      ->check(CLI::Range(0, kLongestWait).description(""))
      ->group(where);
  app->add_option("--timeout", a.timeoutSeconds,
                  "seconds one file may take on the server, for settings the tool writes "
                  "(default 60)")
      ->type_name("SECONDS")
      ->check(CLI::Range(1, kLongestWait).description(""))
      ->group(where);

  const std::string what = "What to scan";
  app->add_option("--files-from", a.filesFrom,
                  "read the paths to scan from FILE, one per line (- for standard input)")
      ->type_name("FILE")
      ->group(what);
  app->add_flag("--null", a.nullSeparated, "paths read with --files-from end with NUL, not newline")
      ->group(what);
  app->add_option("--exclude", a.excludes,
                  "skip paths that match the pattern (repeatable); a pattern without / is "
                  "matched against the name, one with / against the whole path")
      ->type_name("GLOB")
      ->allow_extra_args(false)
      ->group(what);
  app->add_flag("--follow-symlinks", a.followSymlinks,
                "follow symbolic links met inside directories (named paths are always followed)")
      ->group(what);

  const std::string how = "How to scan";
  app->add_option("--threads", a.threads,
                  "scanning threads, each with its own library context (default: four per "
                  "core, from 4 to 16)")
      ->type_name("N")
      ->check(CLI::Range(1, kMostThreads).description(""))
      ->group(how);
  app->add_flag("--no-cache", a.noCache,
                "neither the local response cache nor the server's cache answers")
      ->group(how);
  app->add_flag("--disinfect", a.disinfect, "ask the servers to clean the files instead")
      ->group(how);
  app->add_option("--library", a.library, "the library to load (default: beside the program)")
      ->type_name("FILE")
      ->group(how);
  app->add_option("--engine", a.engine, "the engine directory handed to the library")
      ->type_name("DIR")
      ->group(how);
  app->add_option("--log-dir", a.logDir, "write the library's log to DIR")
      ->type_name("DIR")
      ->group(how);

  const std::string output = "Output";
  app->add_flag("--infected", a.infectedOnly, "print only detections and errors")->group(output);
  app->add_flag("--no-summary", a.noSummary, "no summary at the end")->group(output);
  app->add_flag("--json", a.json, "one JSON object per file and one for the summary (JSON Lines)")
      ->group(output);
  app->add_flag("--no-progress", a.noProgress, "no progress line on a terminal")->group(output);
  // add_flag on an int counts repetitions, so -vv sets verbosity to 2 and -vvv to 3.
  app->add_flag("-v,--verbose", a.verbosity,
                "show the library's log on standard error: its warnings, with -vv also what it "
                "does, with -vvv everything")
      ->group(output);
  app->add_flag("--version", a.version, "print the versions of the tool and of the library")
      ->group(output);
  app->footer(
      "Exit codes: 0 nothing found, 1 something found, 2 errors (usage, the library or the\n"
      "servers unusable, paths that could not be read or files that were not scanned).");
  return app;
}

}  // namespace

int DefaultThreads() {
  // hardware_concurrency can be 0 when unknown, which gives 4. Two cores give 8, and eight cores
  // give 32, clamped to 16.
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency() * 4, 4u, 16u));
}

std::optional<ScanArguments> ParseScanArguments(const std::vector<std::string>& arguments,
                                                std::string& error) {
  ScanArguments parsed;
  // The default is set before parsing so that --threads overrides it.
  parsed.threads = DefaultThreads();
  std::vector<std::string> servers;
  auto app = DefineOptions(parsed, servers);
  const tools::ParseOutcome outcome = tools::Parse(*app, arguments);
  // Help is checked first and returns without any of the checks below.
  if (outcome.help) {
    parsed.help = true;
    return parsed;
  }
  if (!outcome.parsed) {
    error = outcome.error;
    return std::nullopt;
  }
  // --version also skips the checks below, so it needs no PATH.
  if (parsed.version) {
    return parsed;
  }
  // The first --server text that ParseServerSpec refuses fails the whole command line.
  for (const std::string& text : servers) {
    const auto server = tools::ParseServerSpec(text);
    if (!server) {
      error = std::string("not a server (") + tools::kServerSpecForm + "): " + text;
      return std::nullopt;
    }
    parsed.servers.push_back(*server);
  }
  // These are the checks CLI11 was not told about: --server and --settings exclude each other,
  // --null needs --files-from, and something to scan must be given.
  if (!parsed.servers.empty() && parsed.settingsFile) {
    error = "give --server or --settings, not both";
    return std::nullopt;
  }
  if (parsed.nullSeparated && !parsed.filesFrom) {
    error = "--null goes with --files-from";
    return std::nullopt;
  }
  if (parsed.paths.empty() && !parsed.filesFrom) {
    error = "nothing to scan: give a PATH or --files-from";
    return std::nullopt;
  }
  return parsed;
}

std::string ScanHelp() {
  // This is a fresh app bound to throwaway variables, used only for its help text.
  ScanArguments parsed;
  std::vector<std::string> servers;
  return DefineOptions(parsed, servers)->help();
}

std::string ScanUsage() {
  return std::string(kUsageLine) + "\n";
}

}  // namespace sondrel::scan_tool
