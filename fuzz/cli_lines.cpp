// Lines of the CLI agents' stdout streams, as the bridge reads them: every event text
// is valid UTF-8, and the allow answer to a permission request carries the request's
// whole original input. The stdout reader's line splitting under a small cap drops
// only the over-long lines and gives every other line whole, however the bytes arrive.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "agent/bridge/claude_events.h"
#include "agent/bridge/codex_events.h"
#include "agent/bridge/input_lines.h"
#include "agent/bridge/readers.h"
#include "base/json.h"
#include "base/utf8.h"
#include "fuzz/check.h"
#include "fuzz/fuzz_input.h"

namespace {

namespace bridge = agent::bridge;

void check_texts(const bridge::BridgeEvent& e) {
  FUZZ_CHECK(base::utf8::is_valid(bridge::describe(e)));
  std::visit(
      [](const auto& ev) {
        using T = std::decay_t<decltype(ev)>;
        if constexpr (std::is_same_v<T, bridge::event::AssistantText> || std::is_same_v<T, bridge::event::Thinking> ||
                      std::is_same_v<T, bridge::event::ToolResult> || std::is_same_v<T, bridge::event::Status> ||
                      std::is_same_v<T, bridge::event::AgentNotice>) {
          FUZZ_CHECK(base::utf8::is_valid(ev.text));
        } else if constexpr (std::is_same_v<T, bridge::event::ToolCall>) {
          FUZZ_CHECK(base::utf8::is_valid(ev.name));
          FUZZ_CHECK(base::utf8::is_valid(ev.input));
        } else if constexpr (std::is_same_v<T, bridge::event::PermissionRequest>) {
          FUZZ_CHECK(base::utf8::is_valid(ev.input));
          // A request without an input has none to echo (the allow answer then carries null).
          if (ev.full_input.empty()) return;
          auto input = base::json::parse(ev.full_input);
          FUZZ_CHECK(input.ok());
          std::string allow = bridge::claude_allow_json(ev.request_id, *input);
          FUZZ_CHECK(base::json::parse(allow).ok());
          FUZZ_CHECK(allow.find(base::json::compact(*input)) != std::string::npos);
        } else if constexpr (std::is_same_v<T, bridge::event::TurnDone>) {
          if (ev.error) FUZZ_CHECK(base::utf8::is_valid(*ev.error));
        }
      },
      e);
}

struct Split {
  std::vector<std::string> lines;
  std::vector<std::string> overlong;
};

// The reader's splitting with `cap`, fed in reads of the given sizes (the rest in one).
Split split_lines(std::size_t cap, std::string_view text, std::string_view sizes) {
  Split out;
  bridge::OutputLines splitter(cap);
  const bridge::OutputLines::Handler on_line = [&](std::string& line) {
    out.lines.push_back(line);
    return true;
  };
  const bridge::OutputLines::Handler on_overlong = [&](std::string& head) {
    out.overlong.push_back(head);
    return true;
  };
  std::size_t next = 0;
  for (char c : sizes) {
    if (next >= text.size()) break;
    const std::size_t n = static_cast<uint8_t>(c) % 64 + 1;
    FUZZ_CHECK(splitter.feed(text.substr(next, n), on_line, on_overlong));
    next += n;
  }
  if (next < text.size()) FUZZ_CHECK(splitter.feed(text.substr(next), on_line, on_overlong));
  FUZZ_CHECK(splitter.finish(on_line));
  return out;
}

// What the splitting must give: every line of at most `cap` bytes (a "\r" before its
// "\n" counted) whole, without "\n" and that "\r", made valid UTF-8; one over-long
// notice for each longer line.
void check_splitting(std::size_t cap, std::string_view text, std::string_view sizes) {
  std::vector<std::string> expected;
  std::size_t overlong = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? text.size() : nl + 1;
    if (line.size() > cap) {
      ++overlong;
      continue;
    }
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    expected.push_back(base::utf8::lossy(line));
  }
  const Split whole = split_lines(cap, text, {});
  FUZZ_CHECK(whole.lines == expected);
  FUZZ_CHECK(whole.overlong.size() == overlong);
  for (const std::string& head : whole.overlong) FUZZ_CHECK(base::utf8::is_valid(head));
  const Split pieces = split_lines(cap, text, sizes);
  FUZZ_CHECK(pieces.lines == whole.lines);
  FUZZ_CHECK(pieces.overlong == whole.overlong);
}

}  // namespace

void fuzz_cli_lines(const uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  int provider = static_cast<int>(in.pick(4));
  if (provider == 3) {
    const std::size_t cap = in.pick(64) + 1;
    const std::string_view text = in.part();
    check_splitting(cap, text, in.rest());
    return;
  }
  std::string_view text = in.rest();
  if (provider == 2) {
    FUZZ_CHECK(base::utf8::is_valid(bridge::clean_cli_noise(base::utf8::lossy(text))));
    return;
  }
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    auto events = provider == 0 ? bridge::parse_claude_event(line) : bridge::parse_codex_event(line);
    for (const bridge::BridgeEvent& e : events) check_texts(e);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}
