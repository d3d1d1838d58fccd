/*
 * Defines sondrel-probe's command line with CLI11 and turns a parse into ProbeArguments. The
 * --server texts are collected raw and converted to settings-file entries only after the help,
 * version and status cases have returned, so those modes never validate them. DefineOptions binds
 * every option to objects the caller owns. ProbeHelp therefore builds a throwaway set of both just
 * to render the help text.
 */
#include "tools/probe/probe_arguments.h"

#include <memory>

#include "tools/common/command_line.h"
#include "tools/common/server_spec.h"

namespace sondrel::probe {
namespace {

constexpr const char* kUsageLine =
    "usage: sondrel-probe [--settings FILE] [--server HOST:PORT[:tls][@PRIORITY]]... "
    "[--seconds N] [--json]\n"
    "       sondrel-probe --status SOCKET [--json]\n"
    "       sondrel-probe --version";

// The options write into `parsed` and `servers` during parsing, so both must outlive every use of
// the returned app.
std::unique_ptr<CLI::App> DefineOptions(ProbeArguments& parsed, std::vector<std::string>& servers) {
  auto app = tools::MakeApp("sondrel-probe", kUsageLine);
  app->add_option("--settings", parsed.settingsFile,
                  "read the servers and the pool settings from a settings file")
      ->type_name("FILE");
  // With allow_extra_args(false) each --server takes exactly one value, so several servers are
  // given by repeating the option.
  app->add_option("--server", servers,
                  "add a server (repeatable); PRIORITY defaults to 0, lower is preferred")
      ->type_name(tools::kServerSpecForm)
      ->allow_extra_args(false);
  // Values outside 0..kLongestRunSeconds (3600) are refused by the parse. The empty description
  // keeps the range out of the help text.
  app->add_option("--seconds", parsed.seconds,
                  "run the pool for N seconds before reporting, and give each server as long (at "
                  "least 1) to answer its check (default 6)")
      ->type_name("N")
      ->check(CLI::Range(0, kLongestRunSeconds).description(""));
  app->add_flag("--json", parsed.json, "print the report as one JSON object");
  app->add_option("--status", parsed.statusSocket,
                  "print what the internal monitor's status socket reports")
      ->type_name("SOCKET");
  app->add_flag("--version", parsed.version, "print the version");
  app->footer(
      "Exit codes: 0 every configured server is usable (--status: a report came), 1 none is, 2 "
      "usage error or unreadable settings file, 3 some are usable and some are not.");
  return app;
}

}  // namespace

std::optional<FileServerEntry> ParseServer(std::string_view text) {
  const std::optional<tools::ServerSpec> spec = tools::ParseServerSpec(text);
  if (!spec) {
    return std::nullopt;
  }
  FileServerEntry server;
  server.address = spec->address;
  server.port = std::to_string(spec->port);
  // The same port fills both fields, so the entry works whichever one useSSL selects. For example,
  // "scan:7083:tls" gives port "7083", portSSL "7083" and useSSL 1.
  server.portSSL = server.port;
  server.useSSL = spec->tls ? 1 : 0;
  server.priority = spec->priority;
  return server;
}

std::optional<ProbeArguments> ParseProbeArguments(const std::vector<std::string>& arguments,
                                                  std::string& error) {
  ProbeArguments parsed;
  std::vector<std::string> servers;
  auto app = DefineOptions(parsed, servers);
  const tools::ParseOutcome outcome = tools::Parse(*app, arguments);
  // Help returns at once with default fields, skipping every check below.
  if (outcome.help) {
    parsed.help = true;
    return parsed;
  }
  if (!outcome.parsed) {
    error = outcome.error;
    return std::nullopt;
  }
  // With --version the server checks below are skipped, so it needs no --server.
  if (parsed.version) {
    return parsed;
  }
  if (parsed.statusSocket) {
    // --status refuses the server sources, but --seconds and --json are accepted alongside it.
    if (parsed.settingsFile || !servers.empty()) {
      error = "--status takes no --settings or --server";
      return std::nullopt;
    }
    return parsed;
  }
  // The first text that does not parse ends the parse, and the message names it.
  for (const std::string& text : servers) {
    const auto server = ParseServer(text);
    if (!server) {
      error = "not a server (HOST:PORT[:tls][@PRIORITY]): " + text;
      return std::nullopt;
    }
    parsed.servers.push_back(*server);
  }
  // At least one source is required. A settings file that lists no servers still passes here.
  if (!parsed.settingsFile && parsed.servers.empty()) {
    error = "no server: give --settings or --server";
    return std::nullopt;
  }
  return parsed;
}

std::string ProbeHelp() {
  ProbeArguments parsed;
  std::vector<std::string> servers;
  // The help is rendered from freshly defaulted objects, so the defaults it shows are those of a
  // new ProbeArguments.
  return DefineOptions(parsed, servers)->help();
}

std::string ProbeUsage() {
  return std::string(kUsageLine) + "\n";
}

}  // namespace sondrel::probe
