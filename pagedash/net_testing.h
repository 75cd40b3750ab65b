#pragma once
// Test hooks of the fetcher, in their own object file so the application never links
// them.

#include <string>

namespace pagedash::net::testing {

// Adds one PEM trust anchor; takes effect only before the first HTTPS exchange.
void add_trust_anchor(std::string pem);
// Replaces the root bundle path; takes effect only before the first HTTPS exchange.
void set_root_bundle_path(std::string path);

}  // namespace pagedash::net::testing
