#include "base/nfc.h"

#include <unicode/unorm2.h>

#include "base/utf8.h"

namespace base::utf8 {

std::string to_nfc(std::string_view s) {
  if (is_ascii(s)) return std::string(s);
  UErrorCode err = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&err);
  if (U_FAILURE(err)) return std::string(s);
  const std::u16string in = to_utf16(s);
  // Composition never lengthens a text by more than a factor of three (in UTF-16).
  std::u16string out(in.size() * 3 + 1, u'\0');
  const int32_t n = unorm2_normalize(nfc, reinterpret_cast<const UChar*>(in.data()), static_cast<int32_t>(in.size()),
                                     reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &err);
  if (U_FAILURE(err)) return from_utf16(in);
  out.resize(static_cast<size_t>(n));
  return from_utf16(out);
}


}  // namespace base::utf8
