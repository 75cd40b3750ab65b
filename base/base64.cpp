/*
 * Converts between bytes and Base64 text. The encoder packs three bytes into four characters and
 * pads the rest; the decoder looks up each character in a table chosen by the caller's alphabet
 * and collects six bits at a time until a byte is full. The options decide what happens to "=",
 * whitespace and leftover bits.
 */
#include "base/base64.h"

#include <array>

namespace base::base64 {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Sextet values of each byte for one alphabet: -1 outside it.
constexpr std::array<int8_t, 256> table_for(Alphabet alphabet) {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  // Letters and digits are the same in both alphabets; only values 62 and 63 differ.
  for (int i = 0; i < 62; ++i) t[static_cast<unsigned char>(kStandard[i])] = static_cast<int8_t>(i);
  if (alphabet != Alphabet::UrlSafe) {
    t['+'] = 62;
    t['/'] = 63;
  }
  if (alphabet != Alphabet::Standard) {
    t['-'] = 62;
    t['_'] = 63;
  }
  return t;
}

constexpr std::array<int8_t, 256> kStandardTable = table_for(Alphabet::Standard);
constexpr std::array<int8_t, 256> kUrlSafeTable = table_for(Alphabet::UrlSafe);
constexpr std::array<int8_t, 256> kEitherTable = table_for(Alphabet::Either);

const std::array<int8_t, 256>& table(Alphabet alphabet) {
  switch (alphabet) {
    case Alphabet::Standard: return kStandardTable;
    case Alphabet::UrlSafe: return kUrlSafeTable;
    case Alphabet::Either: break;
  }
  return kEitherTable;
}

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

std::string encode(std::string_view bytes) {
  std::string out;
  out.reserve(4 * ((bytes.size() + 2) / 3));
  size_t i = 0;
  // A plain char may be signed, and a byte above 0x7F would then spread ones over the neighbouring
  // bits.
  auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t n = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += kStandard[n >> 18];
    out += kStandard[(n >> 12) & 63];
    out += kStandard[(n >> 6) & 63];
    out += kStandard[n & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest == 1) {
    // The missing bits are zero: the byte 0x01 gives sextets 0 and 16, so "AQ==".
    const uint32_t n = at(i) << 16;
    out += kStandard[n >> 18];
    out += kStandard[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const uint32_t n = at(i) << 16 | at(i + 1) << 8;
    out += kStandard[n >> 18];
    out += kStandard[(n >> 12) & 63];
    out += kStandard[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string encode(std::span<const uint8_t> bytes) {
  return encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<std::string> decode(std::string_view text, const DecodeOptions& options) {
  const auto& values = table(options.alphabet);
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  size_t sextets = 0;
  for (const char c : text) {
    const int v = values[static_cast<unsigned char>(c)];
    if (v < 0) {
      if (c == '=') {
        if (options.padding == Padding::Rejected) return std::nullopt;
        if (options.padding == Padding::EndsInput) break;
        continue;
      }
      if (options.skip_whitespace && is_whitespace(c)) continue;
      return std::nullopt;
    }
    // Old bits are not cleared; they move out at the top, and only the lowest `bits` bits still
    // count.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    ++sextets;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  if (options.exact_tail) {
    // A single extra character carries six bits, too few for a byte.
    if (sextets % 4 == 1) return std::nullopt;
    // "AQ" leaves four zero bits and passes; "AR" leaves 0001 and fails.
    if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  }
  return out;
}

}  // namespace base::base64
