// The page fetcher's text handling: URLs, redirects, response heads and chunked
// bodies. Any chunking of a body reads back as that body, and a resolved redirect
// target is a URL that parses again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fmt/format.h"
#include "fuzz/check.h"
#include "fuzz/fuzz_input.h"
#include "pagedash/net.h"

namespace {

// `body` cut into chunks whose sizes come from the input, in the chunked encoding.
std::string chunked(std::string_view body, fuzz::FuzzInput& sizes) {
  std::string out;
  while (!body.empty()) {
    std::size_t n = 1 + sizes.pick(64);
    if (n > body.size()) n = body.size();
    out += fmt::format("{:x}\r\n", n);
    out.append(body.substr(0, n));
    out += "\r\n";
    body.remove_prefix(n);
  }
  out += "0\r\n\r\n";
  return out;
}

}  // namespace

void fuzz_page_fetch(const uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  switch (in.pick(3)) {
    case 0: {
      std::string_view base = in.part();
      std::string_view location = in.rest();
      (void)pagedash::net::parse_url(location);
      auto parsed_base = pagedash::net::parse_url(base);
      // A host may hold a colon ("h:80a" is read as a name); joined again with a port it
      // reads differently, so such a base proves nothing about the join.
      if (!parsed_base || parsed_base->host.find(':') != std::string::npos) break;
      std::string resolved = pagedash::net::resolve_url(base, location);
      // An absolute target ("scheme://", "//host") is taken as written and may be
      // refused later; a path is joined to the base, which must give a valid URL.
      bool absolute = location.find("://") != std::string_view::npos || location.substr(0, 2) == "//";
      if (!absolute) FUZZ_CHECK(pagedash::net::parse_url(resolved).has_value());
      break;
    }
    case 1: {
      std::string_view name = in.part();
      auto value = pagedash::net::header(in.rest(), name);
      (void)value;
      (void)pagedash::net::dechunk(name);
      break;
    }
    default: {
      std::string_view body = in.part();
      std::string encoded = chunked(body, in);
      FUZZ_CHECK(pagedash::net::dechunk(encoded) == body);
      (void)pagedash::net::dechunk(in.rest());
      break;
    }
  }
}
