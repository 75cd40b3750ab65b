#pragma once
// Base64 (RFC 4648): one encoder, one decoder whose alphabet and strictness the caller
// names, because the inputs we meet disagree. A token segment must be exact; an
// inline image in a page may wrap its text; a redirect parameter may use either
// alphabet.
//
//   std::string text = base::base64::encode(bytes);                         // "aGk="
//   auto payload = base::base64::decode(segment, base::base64::kStrictUrlSafe);
//   auto image = base::base64::decode(data, base::base64::kLenient);

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace base::base64 {

enum class Alphabet {
  Standard,  // "+" and "/"
  UrlSafe,   // "-" and "_"
  Either,    // both pairs, even mixed
};

// What a "=" in the input means.
enum class Padding {
  Rejected,   // the input fails
  EndsInput,  // the first "=" ends the input; whatever follows is ignored
  Skipped,    // "=" is ignored wherever it stands
};

struct DecodeOptions {
  Alphabet alphabet = Alphabet::Standard;
  Padding padding = Padding::Skipped;
  // Skip ASCII whitespace (space, tab, LF, FF, CR) wherever it stands.
  bool skip_whitespace = false;
  // Reject a length that cannot be Base64 (4n+1 characters) and non-zero bits left
  // over after the last whole byte; otherwise those bits are dropped.
  bool exact_tail = false;
};

// Token segments (JWT): URL-safe, unpadded, nothing left over.
inline constexpr DecodeOptions kStrictUrlSafe{Alphabet::UrlSafe, Padding::Rejected, false, true};
// Inline data in pages (data: URLs): standard alphabet, whitespace and "=" anywhere.
inline constexpr DecodeOptions kLenient{Alphabet::Standard, Padding::Skipped, true, false};
// Parameters written by other programs: either alphabet, "=" ends the text.
inline constexpr DecodeOptions kEitherAlphabet{Alphabet::Either, Padding::EndsInput, false, false};

// The standard alphabet with "=" padding.
std::string encode(std::string_view bytes);
std::string encode(std::span<const uint8_t> bytes);

// The bytes, or nothing when the text breaks the options' rules (a character outside
// the alphabet, a rejected "=", ...).
std::optional<std::string> decode(std::string_view text, const DecodeOptions& options);

}  // namespace base::base64
