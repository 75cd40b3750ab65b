/*
 * Changes the process-wide TLS settings in place: trust anchors accumulate, while the bundle path
 * is replaced.
 */
#include "pagedash/net_testing.h"

#include "pagedash/detail/tls.h"

namespace pagedash::net::testing {

void add_trust_anchor(std::string pem) { detail::tls_settings().extra_pem += pem; }
void set_root_bundle_path(std::string path) { detail::tls_settings().bundle_path = std::move(path); }

}  // namespace pagedash::net::testing
