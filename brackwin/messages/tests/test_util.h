/*
 * Builds expected segments in one call and prints actual ones through describe. Tests bring in the
 * seg helpers with a using directive, while GoogleTest finds the PrintTo overloads by itself.
 */
#pragma once
// Shorthands for expected segments and readable failure output.

#include <ostream>
#include <string>
#include <vector>

#include "brackwin/messages/describe.h"
#include "brackwin/messages/segments.h"

namespace brackwin {

// Must stay in the namespace of Segment, where GoogleTest's argument-dependent lookup finds it.
inline void PrintTo(const Segment& s, std::ostream* os) { *os << describe(s); }
inline void PrintTo(const RenderedText& r, std::ostream* os) { *os << describe(r); }

namespace seg {

inline Segment Text(std::string s) { return Segment::Text{std::move(s)}; }
// A card still waiting for its output, which differs from Tool(title, ""), whose output is present
// but empty.
inline Segment Tool(std::string title) { return Segment::Tool{std::move(title), std::nullopt, false}; }
inline Segment Tool(std::string title, std::string output, bool error = false) {
  return Segment::Tool{std::move(title), std::move(output), error};
}
inline Segment ToolOutput(std::string s) { return Segment::ToolOutput{std::move(s)}; }
inline Segment Alert(std::string s) { return Segment::Alert{std::move(s)}; }
inline Segment Thinking(std::string s) { return Segment::Thinking{std::move(s)}; }
inline Segment Quote(std::string s) { return Segment::Quote{std::move(s)}; }
inline Segment Code(std::string s) { return Segment::Code{std::move(s)}; }
inline Segment List(std::vector<ListItem> items) { return Segment::List{std::move(items)}; }
// The row lengths are taken as given, so a test can expect rows shorter than the header.
inline Segment Table(std::vector<std::string> header, std::vector<uint8_t> aligns,
                     std::vector<std::vector<std::string>> rows) {
  return Segment::Table{std::move(header), std::move(aligns), std::move(rows)};
}

}  // namespace seg
}  // namespace brackwin
