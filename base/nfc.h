#pragma once
// Unicode Normalization Form C.

#include <string>
#include <string_view>

namespace base::utf8 {

// The text in Normalization Form C (canonical composition): canonically equivalent
// texts ("é" as one character or as "e" and U+0301) give the same bytes. Invalid
// sequences become U+FFFD first.
std::string to_nfc(std::string_view s);

}  // namespace base::utf8
