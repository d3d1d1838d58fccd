/*
 * Runs one scan from a command line. The arguments are parsed and the list of paths opened, then
 * the servers are found or a private one is started, and the library is loaded and brought up on
 * this thread; ScanAll then feeds the files to worker threads. RunScanTool does these steps in
 * order and returns kErrors at the first that fails, so an unreadable list ends the run before any
 * server starts. Notices, Report and ScanRun tie the steps together: notices said while finding
 * servers reach the summary, and the run's shared state lets one worker's failure end every
 * worker.
 */
#include "tools/scan/scan_tool.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include "config/settings_file.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/process_info.h"
#include "platform/utf8.h"
#include "protocol/host_port.h"
#include "tools/scan/host_setup.h"
#include "tools/scan/library.h"
#include "tools/scan/local_server.h"
#include "tools/scan/path_source.h"
#include "tools/scan/progress.h"
#include "tools/scan/report.h"
#include "tools/scan/running_service.h"
#include "tools/scan/scan_arguments.h"
#include "tools/scan/scanner.h"
#include "tools/scan/work_queue.h"

namespace sondrel::scan_tool {
namespace {

// The most path entries the queue holds between the walk on the main thread and the worker
// threads.
constexpr size_t kQueueCapacity = 1024;
// How long the running service may take to answer a hello.
constexpr std::chrono::milliseconds kServiceWait{1000};

// Whether the library would find a settings file by itself.
bool SettingsFound() {
  if (platform::EnvironmentPath(SONDREL_ENV_SETTINGS_FILE)) {
    return true;
  }
  return platform::FileExists(LocateSettingsFile(platform::ExecutableDirectory()));
}

std::string AddressText(const tools::ServerSpec& server) {
  return FormatHostPort(server.address, server.port);
}

// What the user must know about the run's servers: said once on standard error, and carried in
// the JSON summary.
class Notices {
 public:
  explicit Notices(std::ostream& err) : err_(err) {}
  void Say(const std::string& text) {
    err_ << "sondrel-scan: " << text << "\n";
    // Kept in order so the JSON summary carries the notices as they were said.
    said_.push_back(text);
  }
  const std::vector<std::string>& said() const { return said_; }

 private:
  std::ostream& err_;
  std::vector<std::string> said_;
};

// The servers of a run told of none: the scan server running as a service when one answers on
// its address, else a private server started for the run. False when neither can be had.
bool FindServers(const ScanArguments& arguments, HostSetup& setup, HostSettings& settings,
                 std::unique_ptr<LocalServer>& localServer, Notices& notices, std::ostream& err) {
  // The service lookup reports on standard error only when verbosity was asked for; a null stream
  // keeps it quiet.
  std::ostream* verbose = arguments.verbosity > 0 ? &err : nullptr;
  const tools::ServerSpec service = ServiceAddress(arguments.serverConfig, verbose);
  // Only an answer as a scan server ends the search here; both other answers fall through to a
  // private server unless noLocalServer forbids it.
  switch (AskService(service, kServiceWait)) {
    case ServiceAnswer::kScanServer:
      if (verbose != nullptr) {
        *verbose << "sondrel-scan: scanning through the server running on " << AddressText(service)
                 << "\n";
      }
      settings.servers.push_back(service);
      return true;
    // Something else holds the port: the user is told, and the run still goes on to start a
    // private server.
    case ServiceAnswer::kSomethingElse:
      notices.Say(AddressText(service) + " accepts connections but is not a scan server");
      break;
    case ServiceAnswer::kNothing:
      break;
  }
  if (arguments.noLocalServer) {
    err << "sondrel-scan: no scan server: none runs on " << AddressText(service)
        << "; give --server or --settings\n";
    return false;
  }
  // The private server's log goes in this directory; an empty result is Directory's failure,
  // already reported on err.
  const std::string directory = setup.Directory(err);
  if (directory.empty()) {
    return false;
  }
  notices.Say("no scan server runs on " + AddressText(service) +
              ": starting a private one, which loads its signatures first");
  // Timed from before Start so the notice gives how long the signatures took to load; 2.345 s is
  // printed as "2.3" by %.1f.
  const auto started = std::chrono::steady_clock::now();
  localServer = LocalServer::Start(directory + "/server.log", err);
  if (localServer == nullptr) {
    return false;
  }
  char seconds[32];
  std::snprintf(seconds, sizeof(seconds), "%.1f",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  // When the server reports no count, the notice reads "loaded its signatures" instead of a
  // number.
  const std::optional<unsigned long> signatures = localServer->signatures();
  notices.Say("the private " + std::filesystem::path(localServer->program()).filename().string() +
              " on 127.0.0.1:" + std::to_string(localServer->port()) + " loaded " +
              (signatures ? std::to_string(*signatures) : std::string("its")) + " signatures in " +
              seconds + " s");
  settings.servers.push_back({"127.0.0.1", localServer->port(), false, 0});
  return true;
}

// Decides where the servers are (the running service, or the private one when that is the way)
// and prepares the library's environment. False when the run cannot go on.
bool PrepareHost(const ScanArguments& arguments, HostSetup& setup,
                 std::unique_ptr<LocalServer>& localServer, Notices& notices, std::ostream& err) {
  HostSettings settings;
  settings.servers = arguments.servers;
  settings.settingsFile = arguments.settingsFile;
  settings.timeoutSeconds = arguments.timeoutSeconds;
  settings.logDir = arguments.logDir;
  settings.verbosity = arguments.verbosity;
  // Checked before any server is looked for or started, so a wrong path ends the run at once with
  // its own message.
  if (arguments.settingsFile && !std::ifstream(*arguments.settingsFile)) {
    err << "sondrel-scan: cannot read the settings file " << *arguments.settingsFile << "\n";
    return false;
  }
  // Servers are looked for only when the run names none, no settings file was given and the
  // library would find none by itself; any one of those leaves the servers as given.
  if (settings.servers.empty() && !settings.settingsFile && !SettingsFound() &&
      !FindServers(arguments, setup, settings, localServer, notices, err)) {
    return false;
  }
  // Only servers named on the command line are warned about; the service found or the private
  // server never are.
  for (const tools::ServerSpec& server : arguments.servers) {
    if (server.tls) {
      notices.Say("the TLS server " + AddressText(server) +
                  " is not verified: whoever is on the way can read the files and change the "
                  "verdicts (a settings file with tlspin or tlscafile verifies it)");
    }
  }
  // Prepare receives the servers chosen above, including the service or the private server added
  // by FindServers.
  return setup.Prepare(settings, err);
}

// The paths of the run, in order, with the list of --files-from.
struct PathInput {
  // Owns the stream when the list is a file; list points at it, or at standard input for "-", and
  // stays null when there is no list.
  std::unique_ptr<std::ifstream> file;
  std::istream* list = nullptr;
};

bool OpenList(const ScanArguments& arguments, PathInput& input, std::ostream& err) {
  if (!arguments.filesFrom) {
    return true;
  }
  if (*arguments.filesFrom == "-") {
    input.list = &std::cin;
    return true;
  }
  // Binary mode keeps newline translation from altering the separators the PathSource splits on.
  input.file = std::make_unique<std::ifstream>(*arguments.filesFrom, std::ios::binary);
  if (!*input.file) {
    err << "sondrel-scan: cannot read " << *arguments.filesFrom << "\n";
    return false;
  }
  input.list = input.file.get();
  return true;
}

PathRules RulesOf(const ScanArguments& arguments) {
  return {arguments.excludes, arguments.followSymlinks};
}

// A second walk over the same paths for the progress line's totals, when they can be read twice.
std::unique_ptr<PathSource> CounterFor(const ScanArguments& arguments, PathInput& again) {
  // Standard input can be read only once, so no counter is made for it.
  if (arguments.filesFrom && *arguments.filesFrom == "-") {
    return nullptr;
  }
  if (arguments.filesFrom) {
    // A second stream on the same file, so the count and the scan each read the whole list.
    again.file = std::make_unique<std::ifstream>(*arguments.filesFrom, std::ios::binary);
    again.list = again.file.get();
  }
  // With no list, again.list stays null and the counter walks only the command-line paths.
  return std::make_unique<PathSource>(arguments.paths, again.list,
                                      arguments.nullSeparated ? '\0' : '\n', RulesOf(arguments));
}

std::string VersionText(const ScanArguments& arguments) {
  const std::wstring library =
      arguments.library.empty() ? DefaultLibraryPath() : platform::ToWide(arguments.library);
  std::error_code error;
  // canonical fails when the library file is missing, and the text then shows the path as given
  // with "(not found)".
  const auto resolved = std::filesystem::canonical(platform::NativePath(library), error);
  return std::string("sondrel-scan ") + SONDREL_TOOL_VERSION + "\nlibrary " +
         (error ? platform::ToUtf8(library) + " (not found)" : resolved.string()) + "\n";
}

// Scans every file the paths lead to with `threads` threads over one queue.
void ScanAll(const ScanArguments& arguments, ScanRun& run, PathSource& paths, Report& report) {
  WorkQueue<PathEntry> queue(kQueueCapacity);
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  // Each worker owns a Scanner and so a context of its own; the run, queue, stop flag and report
  // are shared by all.
  for (int i = 0; i < arguments.threads; ++i) {
    workers.emplace_back([&] {
      Scanner scanner(run);
      // A worker whose context cannot start ends the whole run: stop halts the walk and Abandon
      // releases the other workers.
      if (const int32_t status = scanner.Init(); status != 0) {
        report.Fail("the library did not start (status " + std::to_string(status) + ")");
        stop.store(true);
        queue.Abandon();
        return;
      }
      while (std::optional<PathEntry> entry = queue.Pop()) {
        const FileResult result = scanner.Scan(*entry);
        if (result.kind == FileResult::Kind::NotScanned && !run.anyAnswered.load()) {
          // No server was usable within the wait: every other file would fare the same.
          report.Fail("no scan server was usable within " + std::to_string(arguments.waitSeconds) +
                      " s: " + result.note);
          stop.store(true);
          queue.Abandon();
          return;
        }
        report.Add(result);
      }
    });
  }
  // The walk runs on the calling thread and stops early only when a worker sets stop.
  while (!stop.load()) {
    std::optional<PathEntry> entry = paths.Next();
    if (!entry) {
      break;
    }
    // Skipped and failed paths never reach a worker: they are reported at once with the walk's
    // note, Skipped staying Skipped and every other kind becoming Error.
    if (entry->kind != PathEntry::Kind::File) {
      FileResult result;
      result.path = entry->path;
      result.kind = entry->kind == PathEntry::Kind::Skipped ? FileResult::Kind::Skipped
                                                            : FileResult::Kind::Error;
      result.note = entry->note;
      result.skippedLink = entry->skip == PathEntry::Skip::Link;
      report.Add(result);
      continue;
    }
    if (!queue.Push(std::move(*entry))) {
      break;
    }
  }
  // Close ends the queue so each worker's Pop loop can finish; the joins then wait until every
  // worker has added its last result.
  queue.Close();
  for (std::thread& worker : workers) {
    worker.join();
  }
}

}  // namespace

// Help and version are answered before the list is opened or any server is found.
int RunScanTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  std::string error;
  const std::optional<ScanArguments> parsed = ParseScanArguments(arguments, error);
  if (!parsed) {
    err << "sondrel-scan: " << error << "\n" << ScanUsage();
    return kErrors;
  }
  if (parsed->help) {
    out << ScanHelp();
    return kNothingFound;
  }
  if (parsed->version) {
    out << VersionText(*parsed);
    return kNothingFound;
  }
  PathInput input;
  if (!OpenList(*parsed, input, err)) {
    return kErrors;
  }
  HostSetup setup;
  std::unique_ptr<LocalServer> localServer;
  Notices notices(err);
  if (!PrepareHost(*parsed, setup, localServer, notices, err)) {
    return kErrors;
  }
  Library library;
  if (!library.Load(
          parsed->library.empty() ? DefaultLibraryPath() : platform::ToWide(parsed->library),
          err)) {
    return kErrors;
  }
  // The server wait and the summary's duration are both measured from here, so setting up does not
  // count; with waitSeconds 5, files keep being retried until 5 s after this point.
  const auto started = std::chrono::steady_clock::now();
  Report report(out, err,
                {parsed->json, parsed->infectedOnly, parsed->disinfect, parsed->verbosity > 0});
  report.SetNotices(notices.said());
  ScanRun run;
  run.library = &library;
  // The client is freed on every path from here: after a failed init and after the final Uninit.
  run.client = library.coreNew();
  run.disinfect = parsed->disinfect;
  run.cacheAllowed = !parsed->noCache;
  run.waitUntil = started + std::chrono::seconds(parsed->waitSeconds);
  // This thread's context brings the client up first, and its final Uninit takes it down.
  SondrelScanContext* context = nullptr;
  // Only this context gets the engine directory; the workers' contexts are started with an empty
  // one.
  const int32_t initResult = library.coreInit(run.client, &context, parsed->engine.c_str());
  if (initResult != 0) {
    err << "sondrel-scan: the library did not start (status " << initResult << ")\n";
    library.coreFree(run.client);
    return kErrors;
  }
  {
    PathSource paths(parsed->paths, input.list, parsed->nullSeparated ? '\0' : '\n',
                     RulesOf(*parsed));
    std::unique_ptr<Progress> progress;
    PathInput again;
    // The progress line is drawn only when standard error is a terminal and it was not turned off;
    // every report write then clears it first.
    if (!parsed->noProgress && platform::StandardErrorIsTerminal()) {
      progress = std::make_unique<Progress>(err, report, CounterFor(*parsed, again));
      report.SetBeforeWrite([&progress] { progress->Clear(); });
    }
    ScanAll(*parsed, run, paths, report);
    // The hook refers to progress, which ends with this block, so it is removed before the summary
    // is written.
    report.SetBeforeWrite(nullptr);
  }
  // The final Uninit comes only after ScanAll has joined every worker, whose Scanners have already
  // taken down their own contexts.
  library.coreUninit(run.client, context, SONDREL_UNINIT_FINAL);
  library.coreFree(run.client);
  if (!parsed->noSummary) {
    report.WriteSummary(std::chrono::steady_clock::now() - started);
  }
  return report.ExitCode();
}

}  // namespace sondrel::scan_tool
