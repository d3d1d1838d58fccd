/*
 * Produces scan entries one at a time. Next takes named paths from NextNamedPath, command line
 * first and then the list stream, and hands each to Visit. Visit stats the path and returns a
 * File, Error or Skipped entry; for a directory it has Enter push a sorted snapshot of its entries
 * onto stack_. While stack_ is not empty, Next drains its top directory before reading another
 * named path, which gives the depth-first order. A directory yields no entry of its own, so Next
 * loops until something is returned or both sources are exhausted.
 */
#include "tools/scan/path_source.h"

#include <algorithm>
#include <system_error>

#include "platform/console.h"

namespace sondrel::scan_tool {
namespace fs = std::filesystem;

namespace {

std::string Reason(const std::error_code& error) {
  return error.message();
}

}  // namespace

PathSource::PathSource(std::vector<std::string> paths, std::istream* list, char separator,
                       PathRules rules)
    : paths_(std::move(paths)), list_(list), separator_(separator), rules_(std::move(rules)) {}

std::optional<std::string> PathSource::NextNamedPath(bool& fromCommandLine) {
  // Command-line paths are all used before the list is read. The flag tells Next which source a
  // path came from, since only list paths are subject to excludes.
  fromCommandLine = nextPath_ < paths_.size();
  if (fromCommandLine) {
    return paths_[nextPath_++];
  }
  std::string line;
  while (list_ != nullptr && std::getline(*list_, line, separator_)) {
    // A trailing CR is dropped only for newline-separated lists, so CRLF lists work; with NUL
    // separators every byte is kept. Empty lines are skipped, and a null list_ ends at once.
    if (separator_ == '\n' && !line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (!line.empty()) {
      return line;
    }
  }
  return std::nullopt;
}

bool PathSource::Excluded(const fs::path& path) const {
  const std::string whole = path.native();
  const std::string name = path.filename().native();
  return std::any_of(rules_.excludes.begin(), rules_.excludes.end(), [&](const std::string& glob) {
    // A glob without '/' is matched against the last component, and one with '/' against the whole
    // path. For /data/a/x.iso, "*.iso" is tried on "x.iso".
    return platform::MatchesPattern(glob, glob.find('/') == std::string::npos ? name : whole);
  });
}

std::optional<PathEntry> PathSource::Next() {
  while (true) {
    if (!stack_.empty()) {
      Directory& directory = stack_.back();
      // An exhausted directory is popped, and the walk resumes in its parent at the parent's own
      // next index.
      if (directory.next == directory.entries.size()) {
        stack_.pop_back();
        continue;
      }
      const fs::path path = directory.entries[directory.next++];
      if (std::optional<PathEntry> entry = Visit(path, false)) {
        return entry;
      }
      continue;
    }
    bool fromCommandLine = false;
    const std::optional<std::string> named = NextNamedPath(fromCommandLine);
    if (!named) {
      return std::nullopt;
    }
    // Paths from the command line are never excluded; those read from the list are.
    if (!fromCommandLine && Excluded(*named)) {
      continue;
    }
    if (std::optional<PathEntry> entry = Visit(*named, true)) {
      return entry;
    }
  }
}

std::optional<PathEntry> PathSource::Visit(const fs::path& path, bool named) {
  PathEntry entry;
  entry.path = path.native();
  if (!named && Excluded(path)) {
    return std::nullopt;
  }
  std::error_code error;
  // symlink_status looks at the link itself, so a link inside a tree can be skipped without
  // following it.
  const fs::file_status own = fs::symlink_status(path, error);
  if (error) {
    entry.kind = PathEntry::Kind::Error;
    entry.note = Reason(error);
    return entry;
  }
  if (fs::is_symlink(own) && !named && !rules_.followSymlinks) {
    // Links inside trees are not followed unless asked: they are left out, and counted.
    entry.kind = PathEntry::Kind::Skipped;
    entry.skip = PathEntry::Skip::Link;
    entry.note = "symbolic link not followed";
    return entry;
  }
  // Only a link is stat'ed a second time, through its target; a failure there is reported as a
  // broken link.
  const fs::file_status status = fs::is_symlink(own) ? fs::status(path, error) : own;
  if (error) {
    entry.kind = PathEntry::Kind::Error;
    entry.note = fs::is_symlink(own) ? "broken symbolic link" : Reason(error);
    return entry;
  }
  if (fs::is_directory(status)) {
    // Enter yields an entry only when the directory cannot be read. Otherwise it returns nothing,
    // and Next goes on into the pushed entries.
    return Enter(path);
  }
  if (!fs::is_regular_file(status)) {
    entry.kind = PathEntry::Kind::Skipped;
    entry.skip = PathEntry::Skip::Special;
    entry.note = "not a regular file";
    return entry;
  }
  // A file_size failure still returns the entry, now marked Error with the reason.
  entry.size = fs::file_size(path, error);
  if (error) {
    entry.kind = PathEntry::Kind::Error;
    entry.note = Reason(error);
  }
  return entry;
}

std::optional<PathEntry> PathSource::Enter(const fs::path& path) {
  PathEntry failure;
  failure.path = path.native();
  failure.kind = PathEntry::Kind::Error;
  std::error_code error;
  Directory directory;
  directory.path = path;
  // The canonical path resolves links, so two routes to the same directory compare equal below.
  directory.identity = fs::canonical(path, error);
  if (error) {
    failure.note = Reason(error);
    return failure;
  }
  // Only directories currently on the stack are compared, so only a cycle is cut, and it is cut
  // without any entry.
  for (const Directory& open : stack_) {
    if (open.identity == directory.identity) {
      // A link back into a directory being walked: walking it again would never end.
      return std::nullopt;
    }
  }
  fs::directory_iterator it(path, error);
  if (error) {
    failure.note = "cannot read directory: " + Reason(error);
    return failure;
  }
  // All entries are read before any is visited, so the listing is a snapshot that can be sorted.
  // An error midway discards the partial listing.
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    directory.entries.push_back(it->path());
  }
  if (error) {
    failure.note = "cannot read directory: " + Reason(error);
    return failure;
  }
  // Sorting fs::path values gives the same order on every run, whatever order the file system
  // lists entries in.
  std::sort(directory.entries.begin(), directory.entries.end());
  stack_.push_back(std::move(directory));
  return std::nullopt;
}

}  // namespace sondrel::scan_tool
