/*
 * Checks a configuration file before its values are used and stops at the first problem.
 * UnreadableFile rules out paths that are not readable regular files, and a size cap rejects
 * anything over kLargestFile. Each remaining line is then trimmed and must be blank, a comment, or
 * KEY = VALUE with a known key. The returned lines map records where each key was first set, and
 * problem stays empty when every line passes.
 */
#include "server/config_file_check.h"

#include <cstring>
#include <filesystem>
#include <fstream>

namespace sondrel::server {
namespace {

constexpr std::uintmax_t kLargestFile = 1u << 20;

// Strips spaces, tabs and the carriage return that a CRLF file leaves after getline, so "  a =
// b\r" gives "a = b"; a line of only those characters gives an empty string.
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

std::optional<std::string> UnreadableFile(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error) {
    return "cannot read it: " + error.message();
  }
  if (fs::is_directory(status)) {
    return "it is a directory";
  }
  if (!fs::is_regular_file(status)) {
    return "not a regular file";
  }
  // The file is opened only after the type test, so a FIFO is never opened here.
  if (!std::ifstream(path)) {
    return std::string("cannot read it: ") + std::strerror(errno);
  }
  return std::nullopt;
}

ConfigCheck CheckConfigFile(const std::string& path, const ConfigKeys& keys) {
  ConfigCheck check;
  if (const std::optional<std::string> problem = UnreadableFile(path)) {
    check.problem = path + ": " + *problem;
    return check;
  }
  std::error_code sizeError;
  if (std::filesystem::file_size(path, sizeError) > kLargestFile) {
    check.problem = path + ": it is larger than 1 MiB: not a configuration file";
    return check;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    check.problem = path + ": cannot read it: " + std::strerror(errno);
    return check;
  }
  const auto fail = [&](int line, const std::string& what) {
    check.problem = path + ":" + std::to_string(line) + ": " + what;
    return check;
  };
  std::string text;
  int number = 0;
  while (std::getline(file, text)) {
    ++number;
    if (text.find('\0') != std::string::npos) {
      return fail(number, "not text");
    }
    const std::string line = Trimmed(text);
    // The test runs on the trimmed line, so an indented '#' or ';' is still a comment.
    if (line.empty() || line[0] == '#' || line[0] == ';') {
      continue;
    }
    if (line[0] == '[') {
      return fail(number, "unknown section " + line + " (the file has no sections)");
    }
    // Only the first '=' splits the line, so a value may itself hold '='; the value is not checked
    // here.
    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
      return fail(number, "not KEY = VALUE: " + line.substr(0, 80));
    }
    const std::string key = Trimmed(line.substr(0, equals));
    const bool repeatable = keys.repeatable.contains(key);
    if (!repeatable && !keys.single.contains(key)) {
      return fail(number, "unknown key " + key.substr(0, 80));
    }
    // For a repeatable key the map keeps only the line of its first setting.
    const auto [first, inserted] = check.lines.emplace(key, number);
    if (!inserted && !repeatable) {
      return fail(number,
                  key + " is set again (first on line " + std::to_string(first->second) + ")");
    }
  }
  return check;
}

}  // namespace sondrel::server
