/*
 * Carries a session's TlsVerifyState into OpenSSL's certificate verification and records the first
 * check that fails. ArmTlsVerification runs before the handshake: it hangs the state on the SSL
 * object under one process-wide ex-data index, turns peer verification on, and sets the server
 * name and the expected host. During the handshake, VerifyServerCertificate finds the state
 * through the store and runs the chain check, then the pin check. RecordCertificateCheck, as the
 * certificate callback, records OpenSSL's own failures, such as a host mismatch, when nothing has
 * been recorded yet.
 */
#include "comm/tls_verification.h"

#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <boost/asio/ip/address.hpp>
#include <boost/system/error_code.hpp>

namespace sondrel {
namespace {

// Where a connection keeps its TlsVerifyState.
int StateIndex() {
  // Allocated once, on first use, and shared by every connection; a function-local static is
  // initialised only once, even across threads.
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

TlsVerifyState* StateOf(X509_STORE_CTX* store) {
  auto* ssl =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  // No SSL, or an SSL that was never armed, gives null.
  return ssl == nullptr ? nullptr
                        : static_cast<TlsVerifyState*>(SSL_get_ex_data(ssl, StateIndex()));
}

bool IsAddress(const std::string& host) {
  boost::system::error_code error;
  boost::asio::ip::make_address(host, error);
  return !error;
}

std::string SubjectOf(X509* certificate) {
  // Zero-filled, so a null certificate gives an empty subject; longer subjects are cut to fit the
  // 256 bytes.
  std::array<char, 256> subject{};
  if (certificate != nullptr) {
    X509_NAME_oneline(X509_get_subject_name(certificate), subject.data(),
                      static_cast<int>(subject.size()));
  }
  return subject.data();
}

}  // namespace

std::string TlsCheck::Describe() const {
  std::string checks;
  if (chain) {
    // The host name is listed only with the chain. For example, chain, hostName and one pin give
    // "the certificate chain and the host name and the pin"; no checks give an empty string.
    checks = hostName ? "the certificate chain and the host name" : "the certificate chain";
  }
  if (!pins.empty()) {
    checks += checks.empty() ? "the pin" : " and the pin";
  }
  return checks;
}

int VerifyServerCertificate(X509_STORE_CTX* store, void* /*unused*/) {
  TlsVerifyState* state = StateOf(store);
  // Sessions that were never armed keep OpenSSL's plain verification.
  if (state == nullptr) {
    return X509_verify_cert(store);
  }
  // A failure that RecordCertificateCheck already recorded during X509_verify_cert, such as a
  // host-name mismatch, is kept; only an unrecorded failure takes the store's error here.
  if (state->check.chain && X509_verify_cert(store) <= 0) {
    if (state->failure.empty()) {
      state->failure = std::string("certificate chain: ") +
                       X509_verify_cert_error_string(X509_STORE_CTX_get_error(store));
      state->failed = TlsVerifyState::Failed::Chain;
    }
    return 0;
  }
  if (!state->check.pins.empty()) {
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    const std::optional<SpkiDigest> digest =
        leaf != nullptr ? SpkiDigestOf(leaf) : std::optional<SpkiDigest>();
    const auto& pins = state->check.pins;
    // A missing leaf or digest counts as not pinned.
    if (!digest || std::find(pins.begin(), pins.end(), *digest) == pins.end()) {
      state->failure = "pin: the public key of " + SubjectOf(leaf) + " has SHA-256 " +
                       (digest ? FormatDigest(*digest) : std::string("(none)")) +
                       ", which is not pinned";
      state->failed = TlsVerifyState::Failed::Pin;
      X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
      return 0;
    }
  }
  return 1;
}

void ArmTlsVerification(SSL* ssl, TlsVerifyState& state) {
  // Clears the previous handshake's outcome, so one state can serve a reconnect.
  state.failure.clear();
  state.failed = TlsVerifyState::Failed::Nothing;
  SSL_set_ex_data(ssl, StateIndex(), &state);
  // Passes back the current verify callback, so only the mode changes.
  SSL_set_verify(ssl, SSL_VERIFY_PEER, SSL_get_verify_callback(ssl));
  const bool address = IsAddress(state.host);
  // The server name is sent only for names: an IP literal or an empty host sends none.
  if (!address && !state.host.empty()) {
    SSL_set_tlsext_host_name(ssl, state.host.c_str());
  }
  if (state.check.chain && state.check.hostName) {
    X509_VERIFY_PARAM* parameters = SSL_get0_param(ssl);
    // An IP literal is matched against the certificate's addresses and a name against its DNS
    // names. Wildcards count only as a whole left-most label: *.example.com matches a.example.com,
    // but a*.example.com matches nothing.
    if (address) {
      X509_VERIFY_PARAM_set1_ip_asc(parameters, state.host.c_str());
    } else {
      X509_VERIFY_PARAM_set_hostflags(parameters, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      X509_VERIFY_PARAM_set1_host(parameters, state.host.c_str(), state.host.size());
    }
  }
}

bool RecordCertificateCheck(TlsVerifyState& state, bool preverified, X509_STORE_CTX* store) {
  // Verdicts pass through unchanged; a success, or a failure after one already recorded, records
  // nothing.
  if (preverified || !state.failure.empty()) {
    return preverified;
  }
  const int error = X509_STORE_CTX_get_error(store);
  if (error == X509_V_ERR_HOSTNAME_MISMATCH || error == X509_V_ERR_IP_ADDRESS_MISMATCH) {
    state.failure = "host name: the certificate is not for " + state.host;
    state.failed = TlsVerifyState::Failed::HostName;
  } else {
    state.failure = std::string("certificate chain: ") + X509_verify_cert_error_string(error) +
                    " at depth " + std::to_string(X509_STORE_CTX_get_error_depth(store)) + " (" +
                    SubjectOf(X509_STORE_CTX_get_current_cert(store)) + ")";
    state.failed = TlsVerifyState::Failed::Chain;
  }
  return preverified;
}

}  // namespace sondrel
