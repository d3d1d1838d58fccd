// What a TLS session verifies of its server: the checks that its TLS settings give it, armed on
// every new TLS stream, and the log lines that tell whether the server was verified, why it was
// refused, or that the session does not connect because its settings cannot be used.
#include <utility>

#include "comm/sock_comm_session.h"
#include "logging/log.h"

namespace sondrel {
namespace {

// A failed check names its own cause. Nothing, meaning no check recorded a failure, falls back to
// TlsHandshake, as does any other value.
ConnectOutcome OutcomeOfCheck(TlsVerifyState::Failed failed) {
  switch (failed) {
    case TlsVerifyState::Failed::HostName:
      return ConnectOutcome::TlsHostName;
    case TlsVerifyState::Failed::Pin:
      return ConnectOutcome::TlsPin;
    case TlsVerifyState::Failed::Chain:
      return ConnectOutcome::TlsChain;
    case TlsVerifyState::Failed::Nothing:
      break;
  }
  return ConnectOutcome::TlsHandshake;
}

}  // namespace

// Stores the settings under the mutex and only then calls attach_tls: with their context, or with
// false and no context when tls is null.
void SockCommSession::SetTls(std::shared_ptr<const SessionTls> tls) {
  {
    std::lock_guard<std::mutex> lock(sessionTlsMutex_);
    sessionTls_ = tls;
  }
  attach_tls(tls != nullptr, tls != nullptr ? &tls->context->context() : nullptr);
}

std::shared_ptr<const SessionTls> SockCommSession::sessionTls() const {
  std::lock_guard<std::mutex> lock(sessionTlsMutex_);
  return sessionTls_;
}

// Passes plain sessions, sessions without settings and settings whose unusable text is empty.
// Otherwise it logs that text, records it as TlsSettings and returns false, so Connect and
// AsyncConnect stop before resolving.
bool SockCommSession::TlsUsable() {
  const auto tls = sessionTls();
  if (!useTls() || tls == nullptr || tls->unusable.empty()) {
    return true;
  }
  LOG_ERROR(logger(), address() << " TLS: not connecting to " << GetHost() << ":" << GetPort()
                                << ": " << tls->unusable);
  NoteConnect(ConnectOutcome::TlsSettings, tls->unusable);
  return false;
}

// Runs for each new stream from ReopenSocket. The verified flag and the previous failure are
// cleared first, so an old failure is never reported for a new handshake. The callback is
// installed only when the settings verify; it fills verifyState_ during the handshake, and
// NoteHandshake reads it afterwards.
void SockCommSession::ArmTlsChecks() {
  tlsVerified_.store(false);
  const auto tls = sessionTls();
  verifyState_.failure.clear();
  verifyState_.failed = TlsVerifyState::Failed::Nothing;
  if (tlsStream() == nullptr || tls == nullptr || !tls->check.Verifies()) {
    return;
  }
  verifyState_.check = tls->check;
  verifyState_.host = GetHost();
  tlsStream()->set_verify_callback(
      [this](bool preverified, boost::asio::ssl::verify_context& context) {
        return RecordCertificateCheck(verifyState_, preverified, context.native_handle());
      });
  ArmTlsVerification(tlsStream()->native_handle(), verifyState_);
}

// On failure, the recorded check failure takes precedence over the handshake's own error message.
// On success, an unverified server is warned about once per session, because unverifiedLogged_ is
// never cleared here.
void SockCommSession::NoteHandshake(const boost::system::error_code& error) {
  const auto tls = sessionTls();
  const bool verifies = tls != nullptr && tls->check.Verifies();
  if (error) {
    if (verifies && !verifyState_.failure.empty()) {
      LOG_ERROR(logger(), address() << " TLS: verification of server " << GetHost() << ":"
                                    << GetPort() << " failed: " << verifyState_.failure);
      NoteConnect(OutcomeOfCheck(verifyState_.failed), verifyState_.failure);
    } else {
      NoteConnect(ConnectOutcome::TlsHandshake, error.message());
    }
    return;
  }
  if (verifies) {
    tlsVerified_.store(true);
    LOG_INFO(logger(), address() << " TLS: server " << GetHost() << ":" << GetPort()
                                 << " verified: " << tls->check.Describe());
  } else if (!unverifiedLogged_.exchange(true)) {
    LOG_WARN(logger(), address() << " TLS: the identity of server " << GetHost() << ":" << GetPort()
                                 << " is not verified (no tlscafile, tlscapath or tlspin)");
  }
}

}  // namespace sondrel
