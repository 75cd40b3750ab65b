// Lines of the CLI agents' stdout streams, as the bridge reads them: every event text
// is valid UTF-8, and the allow answer to a permission request carries the request's
// whole original input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "agent/bridge/claude_events.h"
#include "agent/bridge/codex_events.h"
#include "agent/bridge/input_lines.h"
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
                      std::is_same_v<T, bridge::event::ToolResult> || std::is_same_v<T, bridge::event::Status>) {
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

}  // namespace

void fuzz_cli_lines(const uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  int provider = static_cast<int>(in.pick(3));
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
