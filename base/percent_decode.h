#pragma once
// Percent-decoding (RFC 3986): "%XY" with two hex digits (either case) becomes that
// byte; anything else, a lone "%" included, stays as it is. "+" is not a space here.
// The result is bytes: a caller that needs UTF-8 checks or repairs it.

#include <string>
#include <string_view>

namespace base {

std::string percent_decode(std::string_view text);

}  // namespace base
