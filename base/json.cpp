/*
 * Turns JSON text into Json values, writes them back as text, and reads typed values out of them.
 * parse drives the library's event parser: events pass through DepthLimit, which counts nesting,
 * into a builder that fills the root value, the library's own for Duplicates::Allow and
 * StrictBuilder for Duplicates::Reject. A handler stops the parse by returning false, and parse
 * then asks the handlers for the cause. top_level_scalar runs the same event parser with a handler
 * that builds no document. The get_ functions look a key up through member and then check the type
 * of what it found.
 */
#include "base/json.h"

#include <fmt/format.h>

#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

namespace base::json {

namespace {

// Builds the document like nlohmann's own DOM parser, refusing a key that its object
// already holds. Small objects are checked by a linear scan of the members; an object
// that grows past a few keys gets a hash set, so large objects stay linear.
class StrictBuilder {
 public:
  explicit StrictBuilder(Json& root) : root_(root) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return put(Json(v)); }
  bool string(std::string& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return put(Json(std::move(v))); }

  // The count argument is unused, since JSON text does not announce how many members follow. The
  // new object is placed in its parent first, so the frame points at its final position and later
  // members are written there directly.
  bool start_object(std::size_t) {
    Json* obj = put_container(Json::object());
    frames_.push_back(Frame{obj, {}, {}});
    return true;
  }
  // Runs before the member's value arrives, so the container holds only finished members here. The
  // key waits in pending_key until place() appends it with its value.
  bool key(std::string& k) {
    Frame& f = frames_.back();
    // With a limit of 8, the first eight keys are compared with the members already stored. The
    // ninth finds size 8, copies the eight names into the set, and from then on the non-empty set
    // alone answers.
    if (f.large.empty() && f.container->size() < kLinearLimit) {
      if (f.container->contains(k)) return duplicate(k);
    } else {
      if (f.large.empty()) {
        for (const auto& [name, _] : f.container->items()) f.large.insert(name);
      }
      // insert copies the key, so k is still intact for the move into pending_key below.
      if (!f.large.insert(k).second) return duplicate(k);
    }
    f.pending_key = std::move(k);
    return true;
  }
  // Popping the frame makes the enclosing container the target of the next value again, or leaves
  // no frame once the root is closed.
  bool end_object() {
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    Json* arr = put_container(Json::array());
    frames_.push_back(Frame{arr, {}, {}});
    return true;
  }
  bool end_array() {
    frames_.pop_back();
    return true;
  }
  // Keeps the first message only; returning false ends the parse.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    if (error_.empty()) error_ = e.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  static constexpr std::size_t kLinearLimit = 8;

  // One open container. The pointer goes into the parent's storage and stays valid because nothing
  // is appended to the parent until this frame is popped. pending_key and large serve objects
  // only.
  struct Frame {
    Json* container;
    std::string pending_key;
    std::unordered_set<std::string> large;
  };

  // Returning false from key() makes sax_parse fail without a parse_error call, so the reason has
  // to be stored here for parse to find.
  bool duplicate(const std::string& k) {
    error_ = "duplicate key \"" + k + "\"";
    return false;
  }

  // Places a value in the current container (or as the root) and returns where it went.
  Json* place(Json&& v) {
    // No open container means this value is the document itself.
    if (frames_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Frame& f = frames_.back();
    if (f.container->is_object()) {
      // The key is known to be new: append without the map's own linear lookup.
      auto& members = f.container->get_ref<Json::object_t&>();
      members.emplace_back(std::move(f.pending_key), std::move(v));
      return &members.back().second;
    }
    f.container->push_back(std::move(v));
    return &f.container->back();
  }
  bool put(Json&& v) {
    place(std::move(v));
    return true;
  }
  Json* put_container(Json&& v) { return place(std::move(v)); }

  Json& root_;
  // Open containers from the outermost to the innermost; the last one receives the next value.
  std::vector<Frame> frames_;
  std::string error_;
};

// Passes every event on to `Inner` and stops the parse at the first container that
// would be nested deeper than kMaxDepth, before anything of it is built. nlohmann's
// parser itself keeps its nesting on the heap, so the refused rest is never walked.
template <typename Inner>
class DepthLimit {
 public:
  explicit DepthLimit(Inner& inner) : inner_(inner) {}

  bool null() { return inner_.null(); }
  bool boolean(bool v) { return inner_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return inner_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return inner_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const std::string& s) { return inner_.number_float(v, s); }
  bool string(std::string& v) { return inner_.string(v); }
  bool binary(Json::binary_t& v) { return inner_.binary(v); }
  bool key(std::string& k) { return inner_.key(k); }
  bool start_object(std::size_t n) { return enter() && inner_.start_object(n); }
  bool end_object() {
    --depth_;
    return inner_.end_object();
  }
  bool start_array(std::size_t n) { return enter() && inner_.start_array(n); }
  bool end_array() {
    --depth_;
    return inner_.end_array();
  }
  // The message is kept here because the library's builder, told not to throw, reports only that
  // it failed.
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& e) {
    if (error_.empty()) error_ = e.what();
    return inner_.parse_error(position, token, e);
  }

  bool too_deep() const { return too_deep_; }
  // The parser's first error message, empty when it reported none.
  const std::string& error() const { return error_; }

 private:
  // The check comes before the increment: with 512 containers open, the 513th is refused and
  // depth_ stays at 512.
  bool enter() {
    if (depth_ == kMaxDepth) {
      too_deep_ = true;
      return false;
    }
    ++depth_;
    return true;
  }

  Inner& inner_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
  std::string error_;
};

// Follows the nesting without building anything, and keeps the scalar value of one
// member of the outermost object.
class TopLevelScalar {
 public:
  explicit TopLevelScalar(std::string_view key) : key_(key) {}

  bool null() { return scalar(Json(nullptr)); }
  bool boolean(bool v) { return scalar(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return scalar(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return scalar(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return scalar(Json(v)); }
  bool string(std::string& v) { return scalar(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return scalar(Json()); }
  bool key(std::string& k) {
    // Depth 1 means directly inside the root. In {"p":{"id":7},"id":3} a search for "id" passes
    // over the 7, read at depth 2, and takes the 3.
    wanted_ = depth_ == 1 && object_root_ && k == key_;
    return true;
  }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  std::optional<Json> value;

 private:
  // Takes the value only if the key just before it matched, then clears the mark. If the key
  // repeats with scalar values, the last one wins.
  bool scalar(Json&& v) {
    if (wanted_) value = std::move(v);
    wanted_ = false;
    return true;
  }
  bool open(bool object) {
    if (depth_ == 0) object_root_ = object;
    // A container as the wanted member's value is not a scalar, so the mark is dropped before
    // anything inside can be mistaken for it.
    wanted_ = false;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::string_view key_;
  std::size_t depth_ = 0;
  bool object_root_ = false;
  bool wanted_ = false;
};

// Shared by the code that makes the error and by is_too_deep, which recognises it by this text, so
// the two cannot drift apart.
const std::string& too_deep_text() {
  static const std::string text = fmt::format("nesting deeper than {}", kMaxDepth);
  return text;
}

Error too_deep_error() { return Error(too_deep_text(), ErrorKind::InvalidData); }

}  // namespace

Result<Json> parse(std::string_view text, Duplicates duplicates) {
  Json root;
  if (duplicates == Duplicates::Allow) {
    // nlohmann's own document builder (a repeated key keeps its last value). It reports
    // a parse error by its return rather than by throwing: readers of transcripts and
    // logs meet invalid lines often, and an exception per line costs far more.
    nlohmann::detail::json_sax_dom_parser<Json> dom(root, /*allow_exceptions=*/false);
    DepthLimit limited(dom);
    try {
      const bool ok = Json::sax_parse(text.begin(), text.end(), &limited, nlohmann::detail::input_format_t::json,
                                      /*strict=*/true, /*ignore_comments=*/false);
      // Tested before ok: a refused container also makes sax_parse return false, but with no
      // message, and would otherwise be reported as "invalid JSON".
      if (limited.too_deep()) return too_deep_error();
      if (!ok) return Error(limited.error().empty() ? "invalid JSON" : limited.error(), ErrorKind::InvalidData);
    } catch (const Json::exception& e) {
      return Error(e.what(), ErrorKind::InvalidData);
    }
    return root;
  }
  StrictBuilder builder(root);
  DepthLimit limited(builder);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &limited, nlohmann::detail::input_format_t::json,
                         /*strict=*/true, /*ignore_comments=*/false);
  } catch (const Json::exception& e) {
    return Error(e.what(), ErrorKind::InvalidData);
  }
  if (limited.too_deep()) return too_deep_error();
  // Asks the builder rather than the depth filter, because only the builder knows about duplicate
  // keys; it receives the parser's own messages too.
  if (!ok) return Error(builder.error().empty() ? "invalid JSON" : builder.error(), ErrorKind::InvalidData);
  return root;
}

// The text is parsed to its end even after the member is found, so a syntax error further on still
// gives nullopt. No depth limit applies, as nothing nested is built.
std::optional<Json> top_level_scalar(std::string_view text, std::string_view key) {
  TopLevelScalar reader(key);
  try {
    if (!Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json,
                         /*strict=*/true, /*ignore_comments=*/false)) {
      return std::nullopt;
    }
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  return std::move(reader.value);
}

bool is_too_deep(const Error& error) {
  // Compares the last message only, so messages ahead of it do not matter.
  return error.kind() == ErrorKind::InvalidData && !error.messages().empty() &&
         error.messages().back() == too_deep_text();
}

std::string pretty(const Json& value) {
  // The replace handler substitutes invalid UTF-8; the library's default handler would throw.
  return value.dump(2, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

std::string compact(const Json& value) {
  // An indent of -1 puts everything on one line; 0 would still insert line breaks.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The pointer refers into the given object, so it must not be used after that object is destroyed
// or gains or loses members.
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
  // Unsigned is tested first because is_number_integer is true for unsigned values as well.
  // 9223372036854775807 passes; 9223372036854775808 does not fit and gives nullopt.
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
  // The parser stores non-negative integers as unsigned, but a Json made in code from a signed 5
  // arrives here and counts too.
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if (i < 0) return std::nullopt;
    return static_cast<uint64_t>(i);
  }
  return std::nullopt;
}

std::optional<double> as_number(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  // Integers are converted as well, and beyond 2^53 they may be rounded to the nearest double.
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
