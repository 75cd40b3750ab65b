#pragma once
// A flat reader for one line of the agents' JSON-lines files. The line is checked and
// split into a preorder array of nodes over the line's own bytes, without building a
// tree or copying strings; texts are decoded only when asked for.
//
// It reads a strict subset of JSON: `read` returns false for anything outside it
// (invalid JSON, and also valid forms it leaves to the full parser: an exponent, a
// number over 300 characters, an escaped surrogate, a byte order mark, nesting over
// 128 levels). Whatever it accepts, the full parser accepts with the same values, so a
// caller falls back to the full parser exactly when `read` returns false.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brackwin_core::cli_sessions::detail {

class JsonLine {
 public:
  enum class Kind : uint8_t { Object, Array, String, Number, Literal };

  // Node 0 is the root value. No node: -1.
  using Index = int64_t;
  static constexpr Index kNone = -1;

  bool read(std::string_view line);

  Kind kind(Index i) const { return nodes_[static_cast<size_t>(i)].kind; }
  bool is_object(Index i) const { return i != kNone && kind(i) == Kind::Object; }
  bool is_array(Index i) const { return i != kNone && kind(i) == Kind::Array; }
  bool is_string(Index i) const { return i != kNone && kind(i) == Kind::String; }

  // The value of the object's member `key` (the last one when the key repeats, as the
  // full parser keeps it); kNone when `i` is no object or has no such member.
  Index member(Index i, std::string_view key) const;
  // The value when it is an object (else kNone).
  Index object_member(Index i, std::string_view key) const {
    const Index m = member(i, key);
    return is_object(m) ? m : kNone;
  }

  // Elements of an array: first() then next() until kNone.
  Index first_element(Index array) const;
  Index next_element(Index array, Index element) const;

  // String nodes only: whether the decoded text equals `text`, and appending it.
  bool string_equals(Index i, std::string_view text) const;
  void append_string(Index i, std::string& out) const;
  // True when the member `key` of object `i` is a string equal to `text`.
  bool member_equals(Index i, std::string_view key, std::string_view text) const {
    const Index m = member(i, key);
    return is_string(m) && string_equals(m, text);
  }

 private:
  struct Node {
    Kind kind;
    bool escaped;    // strings: holds a backslash escape
    uint32_t begin;  // strings: the bytes between the quotes
    uint32_t end;
    uint32_t size;  // this node and all below it
  };

  const Node& node(Index i) const { return nodes_[static_cast<size_t>(i)]; }
  std::string_view raw(Index i) const { return line_.substr(node(i).begin, node(i).end - node(i).begin); }

  std::string_view line_;
  std::vector<Node> nodes_;
  std::vector<uint32_t> open_;  // containers not yet closed
  mutable std::string scratch_;
};

}  // namespace brackwin_core::cli_sessions::detail
