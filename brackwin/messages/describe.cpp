/*
 * Writes segments and rendered texts as strings that a person can read and a test can compare. A
 * segment's variant is visited with one overload per kind, which puts the kind's name before its
 * fields. A rendered text becomes its quoted display, then a line for each run and link. Both
 * forms share one quoting function, so a line break inside a quoted text can't pass for the start
 * of a run's line.
 */
#include "brackwin/messages/describe.h"

#include <fmt/format.h>

#include <cmath>

namespace brackwin {
// The calls name this file's quoting: for a std::string, std::quoted is the closer
// match wherever <iomanip> is in sight (as in a unity build).
namespace {

std::string texts(const std::vector<std::string>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ",";
    out += brackwin::quoted(list[i]);
  }
  return out + "]";
}

std::string colour(const Rgba& c) {
  // Clamping comes before the rounding, so each channel fits two hex digits; fmax also turns a NaN
  // into 0. A channel of 0.5 gives 127.5, which rounds to 128 and is written "80".
  auto byte = [](float v) { return static_cast<unsigned>(std::lround(std::fmin(std::fmax(v, 0.f), 1.f) * 255)); };
  return fmt::format("#{:02x}{:02x}{:02x}{:02x}", byte(c.r), byte(c.g), byte(c.b), byte(c.a));
}

struct Describer {
  std::string operator()(const Segment::Text& s) const { return "Text " + brackwin::quoted(s.text); }
  std::string operator()(const Segment::Tool& s) const {
    std::string out = "Tool " + brackwin::quoted(s.title);
    // A tool with no output reads differently from one whose output is empty, which gives
    // output="".
    out += s.output ? " output=" + brackwin::quoted(*s.output) : std::string(" output=none");
    if (s.is_error) out += " error";
    return out;
  }
  std::string operator()(const Segment::ToolOutput& s) const { return "ToolOutput " + brackwin::quoted(s.text); }
  std::string operator()(const Segment::Alert& s) const { return "Alert " + brackwin::quoted(s.text); }
  std::string operator()(const Segment::Table& s) const {
    std::string out = "Table " + texts(s.header) + " aligns=[";
    for (size_t i = 0; i < s.aligns.size(); ++i) out += fmt::format("{}{}", i ? "," : "", s.aligns[i]);
    out += "] rows=[";
    for (size_t i = 0; i < s.rows.size(); ++i) out += (i ? "," : "") + texts(s.rows[i]);
    return out + "]";
  }
  std::string operator()(const Segment::List& s) const {
    std::string out = "List [";
    for (size_t i = 0; i < s.items.size(); ++i) {
      const auto& item = s.items[i];
      out += fmt::format("{}({},{},{})", i ? ", " : "", item.indent, brackwin::quoted(item.marker), brackwin::quoted(item.text));
    }
    return out + "]";
  }
  std::string operator()(const Segment::Quote& s) const { return "Quote " + brackwin::quoted(s.text); }
  std::string operator()(const Segment::Thinking& s) const { return "Thinking " + brackwin::quoted(s.text); }
  std::string operator()(const Segment::Code& s) const { return "Code " + brackwin::quoted(s.text); }
};

}  // namespace

// Works byte by byte: the bytes of a multi-byte UTF-8 character are all 0x80 or above, so they
// match no case and pass through whole. Escaping the backslash too keeps a real line break (\n)
// distinct from a typed backslash and n (\\n).
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

std::string describe(const Segment& segment) { return std::visit(Describer{}, segment.value); }

std::string describe(const RenderedText& rendered, const TextPalette* palette) {
  // The colours are compared exactly and in this order, so when two palette entries hold the same
  // colour the first one tested names it. Any other colour falls through to hex.
  auto name = [palette](const Rgba& c) {
    if (palette) {
      if (c == palette->faint_fill) return fmt::format("colour {}", TextPalette::kFaintFill);
      if (c == palette->primary_text) return fmt::format("colour {}", TextPalette::kPrimaryText);
      if (c == palette->accent) return fmt::format("colour {}", TextPalette::kAccent);
    }
    return colour(c);
  };
  std::string out = brackwin::quoted(rendered.display);
  for (const auto& run : rendered.runs) {
    // The offsets count bytes of the unescaped display, not of the quoted line above: in "a", line
    // break, "b", the "b" is [2,3).
    out += fmt::format("\nrun [{},{})", run.start, run.end);
    if (run.style.color) out += " color=" + name(*run.style.color);
    if (run.style.weight) out += fmt::format(" weight={}", *run.style.weight);
    if (run.style.background) out += " bg=" + name(*run.style.background);
  }
  for (const auto& link : rendered.links) {
    out += fmt::format("\nlink [{},{}) -> {}", link.start, link.end, link.target);
  }
  return out;
}

}  // namespace brackwin
