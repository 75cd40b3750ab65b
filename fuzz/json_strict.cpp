// Strict JSON and UTF-8 (base/json.h, base/json_scan.h, base/utf8.h): whatever parses
// survives both writers unchanged, the duplicate-key check only ever narrows what
// parses, the string member scanner agrees with the parser, the writers take invalid
// UTF-8 without throwing, and the lossy and UTF-16 conversions give valid text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/json.h"
#include "base/json_scan.h"
#include "base/utf8.h"
#include "fuzz/check.h"
#include "fuzz/fuzz_input.h"

namespace {

using base::json::Json;

void check_written_back(const Json& value) {
  for (const std::string& text : {base::json::pretty(value), base::json::compact(value)}) {
    FUZZ_CHECK(base::utf8::is_valid(text));
    auto again = base::json::parse(text, base::json::Duplicates::Reject);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(*again == value);
  }
}

void use_getters(const Json& value, std::string_view key) {
  (void)base::json::member(value, key);
  (void)base::json::get_string(value, key);
  (void)base::json::get_bool(value, key);
  (void)base::json::get_int(value, key);
  (void)base::json::get_number(value, key);
  (void)base::json::get_count(value, key);
  (void)base::json::get_object(value, key);
  (void)base::json::get_array(value, key);
  (void)base::json::as_string(value);
  (void)base::json::as_int(value);
  (void)base::json::as_count(value);
  (void)base::json::as_number(value);
  (void)base::json::as_bool(value);
  (void)base::json::top_level_scalar(base::json::compact(value), key);
}

}  // namespace

void fuzz_json_strict(const uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  std::string_view key = in.part();
  std::string_view text = in.rest();

  auto allowed = base::json::parse(text, base::json::Duplicates::Allow);
  auto rejected = base::json::parse(text, base::json::Duplicates::Reject);
  if (rejected.ok()) {
    FUZZ_CHECK(allowed.ok());
    FUZZ_CHECK(*allowed == *rejected);
  }
  if (allowed.ok()) {
    check_written_back(*allowed);
    use_getters(*allowed, key);
  }
  (void)base::json::top_level_scalar(text, key);
  // The scanner that reads one string member agrees with the parser on every input.
  FUZZ_CHECK(base::json::top_level_string(text, key) ==
             (allowed.ok() ? base::json::get_string(*allowed, key) : std::nullopt));

  // Raw bytes as a string value and as a key: written as U+FFFD, never thrown.
  Json raw = Json::object();
  raw[std::string(key)] = std::string(text.substr(0, 4096));
  std::string pretty = base::json::pretty(raw);
  std::string compact = base::json::compact(raw);
  FUZZ_CHECK(base::utf8::is_valid(pretty));
  FUZZ_CHECK(base::utf8::is_valid(compact));
  FUZZ_CHECK(base::json::parse(compact).ok());

  std::string lossy = base::utf8::lossy(text);
  FUZZ_CHECK(base::utf8::is_valid(lossy));
  if (base::utf8::is_valid(text)) {
    FUZZ_CHECK(lossy == text);
    FUZZ_CHECK(base::utf8::from_utf16(base::utf8::to_utf16(text)) == text);
  }
  std::u16string units(text.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(static_cast<uint8_t>(text[2 * i]) |
                                     static_cast<uint8_t>(text[2 * i + 1]) << 8);
  }
  FUZZ_CHECK(base::utf8::is_valid(base::utf8::from_utf16(units)));
}
