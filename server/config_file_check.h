// The INI file of --config, checked before its values are taken: it must be a readable regular
// text file of at most 1 MiB whose lines are comments, blank, or "KEY = VALUE" with a KEY that
// names an option, set once unless the option takes several values; there are no sections. A
// mistake is named with the file, the line and the key, so that a typo never goes unnoticed.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

namespace sondrel::server {

struct ConfigKeys {
  // The options a file may set, by their long names without the dashes.
  std::set<std::string> single;
  // Those that take several values, one per line or as [a, b].
  std::set<std::string> repeatable;
};

struct ConfigCheck {
  // "FILE:LINE: what is wrong", or "FILE: what is wrong"; empty when the file is good.
  std::string problem;
  // The line each key was set on.
  std::map<std::string, int> lines;
};

ConfigCheck CheckConfigFile(const std::string& path, const ConfigKeys& keys);

// Why a file the options name (the configuration, a certificate, a key) cannot be read, or
// nothing: it must be a regular file that opens for reading, so that a directory or a pipe is
// named rather than failing without a reason or blocking the reader.
std::optional<std::string> UnreadableFile(const std::string& path);

}  // namespace sondrel::server
