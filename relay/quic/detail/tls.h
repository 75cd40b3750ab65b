#pragma once
// TLS set-up shared by the node and the client: TLS 1.3 only, raw Ed25519 public keys
// on both sides, no session tickets.

#include <memory>

#include "base/result.h"
#include "relay/quic/detail/host.h"
#include "relay/quic/identity.h"

namespace relay::quic::detail {

inline constexpr const char* kPriority =
    "%DISABLE_TLS13_COMPAT_MODE:NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:"
    "+AES-256-GCM:+CHACHA20-POLY1305:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:-SIGN-ALL:"
    "+SIGN-EDDSA-ED25519:-CTYPE-ALL:+CTYPE-CLI-RAWPK:+CTYPE-SRV-RAWPK";

// Credentials holding `identity` (or no key at all, which only a test client wants),
// with the verify hook that checks the peer's key.
base::Result<std::shared_ptr<TlsCredentials>> make_credentials(const Identity* identity);

}  // namespace relay::quic::detail
