#pragma once
// Strict JSON over nlohmann::ordered_json (members keep insertion order).
// Product code includes this header, never nlohmann directly.
//
// Parsing rejects trailing non-whitespace; with Duplicates::Reject it also rejects an
// object that names a key twice (nlohmann alone would silently keep the last one).
// Parsing also refuses arrays and objects nested deeper than kMaxDepth: copying,
// comparing and writing a value recurse once per level, so a document from outside
// must never build a value deep enough to exhaust a thread's stack.
// Getters treat a value of the wrong type as absent. Writers never throw: invalid
// UTF-8 inside strings is written as U+FFFD.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace base::json {

using Json = nlohmann::ordered_json;

enum class Duplicates { Allow, Reject };

// The deepest nesting of arrays and objects that parse accepts: 512 levels parse,
// 513 give the error "nesting deeper than 512".
inline constexpr std::size_t kMaxDepth = 512;

// Parses one JSON document; whitespace may follow it, nothing else.
Result<Json> parse(std::string_view text, Duplicates duplicates = Duplicates::Allow);
// Whether a parse error (with or without context around it) is the refusal of a
// document nested deeper than kMaxDepth, which may well be valid JSON.
bool is_too_deep(const Error& error);
// The value of member `key` of a document that is an object, when that value is a
// string, a number, a boolean or null; found without building anything else, so it
// also reads a document that parse refuses for its nesting (say, to answer the
// request such a document carries). Nothing when the text is not valid JSON.
std::optional<Json> top_level_scalar(std::string_view text, std::string_view key);

// Two-space indent, one member or element per line, ": " after keys, "[]"/"{}" for
// empty containers, raw UTF-8, no line feed at the end.
std::string pretty(const Json& value);
// No whitespace at all.
std::string compact(const Json& value);

// Typed getters on an object member (or on a value). A missing key, a non-object
// parent or a wrong type all give nullopt / nullptr.
const Json* member(const Json& object, std::string_view key);
std::optional<std::string> get_string(const Json& object, std::string_view key);
std::optional<bool> get_bool(const Json& object, std::string_view key);
// Any JSON integer that fits (not 5.0, not "5").
std::optional<int64_t> get_int(const Json& object, std::string_view key);
// Any JSON number, integer or float.
std::optional<double> get_number(const Json& object, std::string_view key);
// A non-negative JSON integer only: 5 gives 5; -1, 5.0 and "5" give nullopt.
std::optional<uint64_t> get_count(const Json& object, std::string_view key);
const Json* get_object(const Json& object, std::string_view key);
const Json* get_array(const Json& object, std::string_view key);

// The same rules applied to a value itself.
std::optional<std::string> as_string(const Json& value);
std::optional<int64_t> as_int(const Json& value);
std::optional<uint64_t> as_count(const Json& value);
std::optional<double> as_number(const Json& value);
std::optional<bool> as_bool(const Json& value);

}  // namespace base::json
