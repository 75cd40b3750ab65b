#pragma once

#include <string>

namespace pagedash::net::detail {

// Inputs of the once-built TLS configuration.
struct TlsSettings {
  std::string bundle_path = "/etc/ssl/certs/ca-certificates.crt";
  std::string extra_pem;
};
TlsSettings& tls_settings();

}  // namespace pagedash::net::detail
