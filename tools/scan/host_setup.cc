/*
 * Prepares the library's environment for a scan run. When servers are given on the command line,
 * it writes a generated settings XML into a private temporary directory and points
 * SONDREL_ENV_SETTINGS_FILE at it; otherwise it points that variable at the given settings file.
 * It also writes Logger.xml there and points SONDREL_ENV_LOG_CONFIG_DIR at it, unless the
 * environment already names a logging directory and no --log-dir was given. MakeDirectory creates
 * the directory at most once, on first need. The destructor removes it with everything inside, so
 * the variables point into it only while the HostSetup lives.
 */
#include "tools/scan/host_setup.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/environment.h"
#include "sondrel/sondrel.h"

namespace sondrel::scan_tool {
namespace {

// Only &, < and > are escaped, which is enough for element text; quotes pass unchanged.
std::string XmlText(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// The level of the library's log on standard error for a verbosity (0: none).
const char* LevelFor(int verbosity) {
  static constexpr const char* kLevels[] = {"warn", "info", "debug"};
  // Verbosity 0 or less and 1 give "warn", 2 gives "info", and 3 or more give "debug". Through the
  // clamp, 2 becomes index 1.
  return kLevels[std::clamp(verbosity, 1, 3) - 1];
}

// The flat logging configuration: the level, and either the debugger output (standard error on
// this platform) or a log file in `directory`.
std::string LoggingConfiguration(const std::optional<std::string>& logDir, int verbosity,
                                 const std::string& fallbackDirectory) {
  std::ostringstream xml;
  // Logging is enabled by --log-dir or by any verbosity. With a log directory the level is fixed
  // at "info" and the type is TXT at that path; otherwise the type is DBG, with the level taken
  // from the verbosity and the fallback directory as its path.
  xml << "<logger>\n  <enable>" << (logDir || verbosity > 0 ? 1 : 0) << "</enable>\n"
      << "  <level>" << (logDir ? "info" : LevelFor(verbosity)) << "</level>\n"
      << "  <size>10240</size>\n"
      << "  <type>" << (logDir ? "TXT" : "DBG") << "</type>\n"
      << "  <monitor_settings>0</monitor_settings>\n"
      << "  <path>" << XmlText(logDir ? *logDir : fallbackDirectory) << "</path>\n"
      << "</logger>\n";
  return xml.str();
}

bool WriteFile(const std::string& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
  // The flushed stream's state is false when the file could not be opened or written.
  return static_cast<bool>(file.flush());
}

}  // namespace

// The settings file holds a single plain port and a single TLS port. So "a:7081" with "b:7082" is
// refused, while "a:7081" with "b:8443:tls" is accepted, and the first server of each kind fixes
// its port.
std::optional<std::string> SettingsFileFor(const std::vector<tools::ServerSpec>& servers,
                                           int timeoutSeconds, std::string& error) {
  std::optional<uint16_t> plainPort;
  std::optional<uint16_t> tlsPort;
  std::ostringstream list;
  for (const tools::ServerSpec& server : servers) {
    std::optional<uint16_t>& port = server.tls ? tlsPort : plainPort;
    if (port && *port != server.port) {
      error = std::string("all ") + (server.tls ? "TLS" : "plain") +
              " servers must use the same port (the settings file has one for each)";
      return std::nullopt;
    }
    port = server.port;
    list << "    <server><address>" << XmlText(server.address) << "</address><priority>"
         << server.priority << "</priority><useSSL>" << (server.tls ? 1 : 0)
         << "</useSSL></server>\n";
  }
  std::ostringstream xml;
  xml << "<qxcore>\n  <servers>\n"
      << list.str() << "  </servers>\n"
      << "  <port>" << plainPort.value_or(7081) << "</port>\n"
      << "  <portSSL>" << tlsPort.value_or(7083) << "</portSSL>\n"
      << "  <timeout>" << timeoutSeconds * 1000 << "</timeout>\n"
      << "  <timeoutdis>" << timeoutSeconds * 1000 << "</timeoutdis>\n"
      << "  <usecache>1</usecache>\n  <uselocalcache>1</uselocalcache>\n"
      << "  <enablescan>1</enablescan>\n  <scanlocaliferror>0</scanlocaliferror>\n"
      << "</qxcore>\n";
  return xml.str();
}

// Removal errors are ignored, and an empty directory_ means none was ever made.
HostSetup::~HostSetup() {
  if (!directory_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
}

bool HostSetup::MakeDirectory(std::ostream& err) {
  if (directory_.empty()) {
    // An empty name from the platform call means the directory could not be made.
    directory_ = platform::MakePrivateTemporaryDirectory("sondrel-scan.");
    if (directory_.empty()) {
      err << "sondrel-scan: cannot make a temporary directory\n";
      return false;
    }
  }
  return true;
}

bool HostSetup::Prepare(const HostSettings& settings, std::ostream& err) {
  // Servers from the command line take precedence over a settings file when both are given.
  if (!settings.servers.empty()) {
    std::string error;
    const std::optional<std::string> xml =
        SettingsFileFor(settings.servers, settings.timeoutSeconds, error);
    if (!xml) {
      err << "sondrel-scan: " << error << "\n";
      return false;
    }
    // If the directory cannot be made, the path stays empty and the same message as a failed write
    // is given.
    const std::string path =
        directory_.empty() && !MakeDirectory(err) ? std::string() : directory_ + "/qxcore.xml";
    if (path.empty() || !WriteFile(path, *xml)) {
      err << "sondrel-scan: cannot write the settings file\n";
      return false;
    }
    platform::SetEnvironment(SONDREL_ENV_SETTINGS_FILE, path);
  } else if (settings.settingsFile) {
    // The path is made absolute against the current directory now, so the library is not affected
    // by a later change of directory.
    platform::SetEnvironment(SONDREL_ENV_SETTINGS_FILE,
                             std::filesystem::absolute(*settings.settingsFile).string());
  }
  // A logging configuration named by the environment is the user's choice, unless --log-dir.
  if (settings.logDir || !platform::EnvironmentPath(SONDREL_ENV_LOG_CONFIG_DIR)) {
    // The directory may not exist yet when only a settings file was given.
    if (!MakeDirectory(err)) {
      return false;
    }
    const std::optional<std::string> logDir =
        settings.logDir ? std::optional(std::filesystem::absolute(*settings.logDir).string())
                        : std::nullopt;
    // The temporary directory itself serves as the path when no log directory is set.
    if (!WriteFile(directory_ + "/Logger.xml",
                   LoggingConfiguration(logDir, settings.verbosity, directory_))) {
      err << "sondrel-scan: cannot write the logging configuration\n";
      return false;
    }
    // With --log-dir this replaces any logging directory the environment already named.
    platform::SetEnvironment(SONDREL_ENV_LOG_CONFIG_DIR, directory_);
  }
  return true;
}

}  // namespace sondrel::scan_tool
