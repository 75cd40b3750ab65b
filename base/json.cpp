#include "base/json.h"

#include <limits>
#include <unordered_set>
#include <vector>

namespace base::json {

namespace {

struct DuplicateKey {
  std::string key;
};

}  // namespace

Result<Json> parse(std::string_view text, Duplicates duplicates) {
  try {
    if (duplicates == Duplicates::Allow) {
      return Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/true,
                         /*ignore_comments=*/false);
    }
    // One set of keys per open object; a key seen twice in the same object aborts.
    std::vector<std::unordered_set<std::string>> open;
    auto callback = [&open](int /*depth*/, Json::parse_event_t event, Json& parsed) -> bool {
      switch (event) {
        case Json::parse_event_t::object_start:
          open.emplace_back();
          break;
        case Json::parse_event_t::key:
          if (!open.back().insert(parsed.get_ref<const std::string&>()).second) {
            throw DuplicateKey{parsed.get<std::string>()};
          }
          break;
        case Json::parse_event_t::object_end:
          open.pop_back();
          break;
        default:
          break;
      }
      return true;
    };
    return Json::parse(text.begin(), text.end(), callback, true, false);
  } catch (const DuplicateKey& dup) {
    return Error("duplicate key \"" + dup.key + "\"", ErrorKind::InvalidData);
  } catch (const Json::exception& e) {
    return Error(e.what(), ErrorKind::InvalidData);
  }
}

std::string pretty(const Json& value) {
  return value.dump(2, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

std::string compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> as_string(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

std::optional<bool> as_bool(const Json& v) {
  if (!v.is_boolean()) return std::nullopt;
  return v.get<bool>();
}

std::optional<int64_t> as_int(const Json& v) {
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::nullopt;
}

std::optional<uint64_t> as_count(const Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if (i < 0) return std::nullopt;
    return static_cast<uint64_t>(i);
  }
  return std::nullopt;
}

std::optional<double> as_number(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}

std::optional<std::string> get_string(const Json& o, std::string_view k) {
  const Json* m = member(o, k);
  return m ? as_string(*m) : std::nullopt;
}

std::optional<bool> get_bool(const Json& o, std::string_view k) {
  const Json* m = member(o, k);
  return m ? as_bool(*m) : std::nullopt;
}

std::optional<int64_t> get_int(const Json& o, std::string_view k) {
  const Json* m = member(o, k);
  return m ? as_int(*m) : std::nullopt;
}

std::optional<double> get_number(const Json& o, std::string_view k) {
  const Json* m = member(o, k);
  return m ? as_number(*m) : std::nullopt;
}

std::optional<uint64_t> get_count(const Json& o, std::string_view k) {
  const Json* m = member(o, k);
  return m ? as_count(*m) : std::nullopt;
}

const Json* get_object(const Json& o, std::string_view k) {
  const Json* m = member(o, k);
  return m && m->is_object() ? m : nullptr;
}

const Json* get_array(const Json& o, std::string_view k) {
  const Json* m = member(o, k);
  return m && m->is_array() ? m : nullptr;
}

}  // namespace base::json
