/*
 * Turns a connect outcome into the fixed words a tool shows an administrator, and sorts a failed
 * TCP connect's error code into an outcome kind; neither function keeps any state.
 */
#include "comm/connect_outcome.h"

#include <boost/asio/error.hpp>

namespace sondrel {

const char* OutcomeWords(ConnectOutcome outcome) {
  switch (outcome) {
    case ConnectOutcome::NotTried:
      return "not tried";
    case ConnectOutcome::Connected:
      return "connected";
    case ConnectOutcome::NoSuchHost:
      return "no such host";
    case ConnectOutcome::Refused:
      return "refused";
    case ConnectOutcome::TimedOut:
      return "time-out";
    case ConnectOutcome::Unreachable:
      return "unreachable";
    case ConnectOutcome::TlsSettings:
      return "TLS settings unusable";
    case ConnectOutcome::TlsChain:
      return "TLS chain failed";
    case ConnectOutcome::TlsHostName:
      return "TLS host name failed";
    case ConnectOutcome::TlsPin:
      return "TLS pin failed";
    case ConnectOutcome::TlsHandshake:
      return "TLS handshake failed";
    case ConnectOutcome::NoHello:
      return "no hello answer";
    case ConnectOutcome::VersionMismatch:
      return "version mismatch";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer, since every
  // enumerator returns inside the switch.
  return "unknown";
}

ConnectOutcome OutcomeOfConnectError(const boost::system::error_code& error) {
  namespace error_codes = boost::asio::error;
  if (error == error_codes::connection_refused) {
    return ConnectOutcome::Refused;
  }
  // An aborted operation counts as a time-out, so a connect that was cancelled is reported as a
  // time-out rather than as unreachable.
  if (error == error_codes::timed_out || error == error_codes::operation_aborted) {
    return ConnectOutcome::TimedOut;
  }
  // Every other error falls back to Unreachable; NoSuchHost is never chosen here.
  return ConnectOutcome::Unreachable;
}

}  // namespace sondrel
