// How a session's last connect ended, kept so that a tool can tell an administrator why a server
// is not usable without reading the library's log: the kind, in a few fixed words, and the
// system's or the server's own reason beside it.
#pragma once

#include <boost/system/error_code.hpp>
#include <string>

namespace sondrel {

enum class ConnectOutcome {
  NotTried,
  Connected,
  NoSuchHost,
  Refused,
  TimedOut,
  Unreachable,
  // The session's TLS settings cannot be used (an unreadable authority file, a malformed pin).
  TlsSettings,
  TlsChain,
  TlsHostName,
  TlsPin,
  // The handshake failed for another reason (the server does not speak TLS, no common protocol).
  TlsHandshake,
  // Connected, but no hello answer came (the server closed, stalled or speaks something else).
  NoHello,
  VersionMismatch,
};

struct ConnectReport {
  ConnectOutcome outcome = ConnectOutcome::NotTried;
  // The reason behind the outcome ("Connection refused", "pin: the public key of ..."); empty
  // when there is nothing to add.
  std::string detail;
};

// "connected", "refused", "no such host", "time-out", "TLS pin failed", ...
const char* OutcomeWords(ConnectOutcome outcome);

// The outcome of a failed TCP connect.
ConnectOutcome OutcomeOfConnectError(const boost::system::error_code& error);

}  // namespace sondrel
