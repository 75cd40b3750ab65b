/*
 * Builds the GnuTLS credentials of an endpoint and hands the check of the peer to the Connection
 * behind the session.
 */
#include "relay/quic/detail/tls.h"

#include <fmt/format.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include "relay/quic/endpoint.h"

namespace relay::quic::detail {

namespace {

int verify_peer(gnutls_session_t session) {
  // The session pointer must hold an ngtcp2_crypto_conn_ref whose user_data is a Connection, as
  // neither cast is checked. A nonzero return ends the handshake.
  auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
  if (!ref) return -1;
  return static_cast<Connection*>(ref->user_data)->on_verify_peer(session);
}

}  // namespace

base::Result<std::shared_ptr<TlsCredentials>> make_credentials(const Identity* identity) {
  auto creds = std::make_shared<TlsCredentials>();
  int rv = gnutls_certificate_allocate_credentials(&creds->cred);
  if (rv != 0) return base::Error(fmt::format("gnutls credentials: {}", gnutls_strerror(rv)));
  // Without an identity the credentials carry no key, but still get the verify callback.
  if (identity) {
    std::string spki = identity->public_pem();
    std::string pkcs8 = identity->private_pem();
    gnutls_datum_t spki_d{reinterpret_cast<unsigned char*>(spki.data()), static_cast<unsigned>(spki.size())};
    gnutls_datum_t key_d{reinterpret_cast<unsigned char*>(pkcs8.data()), static_cast<unsigned>(pkcs8.size())};
    rv = gnutls_certificate_set_rawpk_key_mem(creds->cred, &spki_d, &key_d, GNUTLS_X509_FMT_PEM, nullptr, 0,
                                              nullptr, 0, 0);
    // Wiped before rv is looked at, so the private key text is also cleared when the import fails.
    wipe(std::span<uint8_t>(reinterpret_cast<uint8_t*>(pkcs8.data()), pkcs8.size()));
    if (rv != 0) return base::Error(fmt::format("gnutls raw public key: {}", gnutls_strerror(rv)));
  }
  gnutls_certificate_set_verify_function(creds->cred, verify_peer);
  return creds;
}

}  // namespace relay::quic::detail
