// sondrel-probe: checks every configured scan server with a session of its own, runs the comm
// client's pool against them for a few seconds as the library runs it, and reports one row per
// server: how its check connected or why not, and the pool's sessions to it.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace sondrel::probe {

// Exit codes: every configured server usable (--status: a report came); none usable (or no server
// configured); a usage error or an unreadable settings file; some servers usable, some not.
inline constexpr int kUsable = 0;
inline constexpr int kNoneUsable = 1;
inline constexpr int kUsageError = 2;
inline constexpr int kSomeNotUsable = 3;

// Runs the probe for the arguments after the program name: the report goes to `out`, usage errors
// with the usage text to `err`. Returns the exit code.
int RunProbe(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace sondrel::probe
