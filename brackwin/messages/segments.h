#pragma once
// An assistant message is one plain text in the agent text marker language. Before it
// is drawn it is cut into display blocks, Segments: paragraphs, tool-call cards with
// their outputs, tool output, alerts, tables, lists, quotes, thinking and code.
//
// Markers (found before any line is parsed; bodies are taken verbatim):
//   "⟦think⟧" … "⟦/think⟧"        kind 0, thinking
//   "⟦tool_out⟧" … "⟦/tool_out⟧"  kind 1, fills the oldest tool card still without output
//   "⟦tool_err⟧" … "⟦/tool_err⟧"  kind 2, the same with the error flag, else an alert
// Line prefixes (after leading whitespace): "🔧 " tool card, "↳ " tool output,
// "⚠️ " alert.
//
// All offsets are byte offsets into UTF-8; whitespace is the Unicode White_Space set.
// Parsing is linear in the text: messages restored from transcripts reach a megabyte.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brackwin {

struct ListItem {
  uint32_t indent = 0;  // nesting level
  std::string marker;   // "•" for bullets, "N." for numbered items
  std::string text;

  bool operator==(const ListItem&) const = default;
};

struct Segment {
  struct Text {
    std::string text;  // inline markdown not yet applied
    bool operator==(const Text&) const = default;
  };
  struct Tool {
    std::string title;
    std::optional<std::string> output;  // absent until a tool-output or tool-error body fills it
    bool is_error = false;
    bool operator==(const Tool&) const = default;
  };
  struct ToolOutput {
    std::string text;
    bool operator==(const ToolOutput&) const = default;
  };
  struct Alert {
    std::string text;
    bool operator==(const Alert&) const = default;
  };
  struct Table {
    std::vector<std::string> header;
    std::vector<uint8_t> aligns;  // per separator cell: 0 left, 1 centre, 2 right
    std::vector<std::vector<std::string>> rows;
    bool operator==(const Table&) const = default;
  };
  struct List {
    std::vector<ListItem> items;
    bool operator==(const List&) const = default;
  };
  struct Quote {
    std::string text;  // lines joined by "\n"
    bool operator==(const Quote&) const = default;
  };
  struct Thinking {
    std::string text;
    bool operator==(const Thinking&) const = default;
  };
  struct Code {
    std::string text;  // lines joined by "\n"
    bool operator==(const Code&) const = default;
  };

  // The variant index is the kind number (Text 0 … Code 8).
  using Value = std::variant<Text, Tool, ToolOutput, Alert, Table, List, Quote, Thinking, Code>;
  Value value;

  Segment() = default;
  template <typename T, typename = std::enable_if_t<std::is_constructible_v<Value, T&&>>>
  Segment(T&& v) : value(std::forward<T>(v)) {}  // NOLINT: a segment is its variant

  size_t kind() const { return value.index(); }
  template <typename T>
  const T* get_if() const { return std::get_if<T>(&value); }
  template <typename T>
  T* get_if() { return std::get_if<T>(&value); }

  bool operator==(const Segment&) const = default;
};

enum MarkerKind : uint8_t { kMarkerThink = 0, kMarkerToolOut = 1, kMarkerToolErr = 2 };

// The message's segments as they are being built, plus where the oldest tool card still
// waiting for its output stands (cards fill in order, so that position only moves on).
struct SegmentsBuilder {
  std::vector<Segment> segments;
  size_t first_open_card = 0;
};

// Cuts one assistant message text into segments. Never fails.
std::vector<Segment> parse_segments(std::string_view text);

// Applies one marker body (already trimmed): thinking is appended; a tool output or
// error fills the oldest tool card without output, or is appended as ToolOutput / Alert.
// An empty body changes nothing.
void apply_marker(uint8_t kind, std::string_view body, SegmentsBuilder& out);

// Parses a piece of text holding no marker, line by line, and appends its segments.
void push_text_chunk(std::string_view chunk, SegmentsBuilder& out);

// One list line: "- x", "* x", "+ x", "• x", "1. x", "12) x" (at most two digits).
std::optional<ListItem> parse_list_item(std::string_view line);

// The cells of a table line; outer pipes are optional and a backslash escapes nothing.
std::vector<std::string> split_table_row(std::string_view line);

}  // namespace brackwin
