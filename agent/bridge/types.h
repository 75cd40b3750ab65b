#pragma once
// The shared vocabulary of the CLI agent bridge: which agent runs, its permission
// mode, and the events every line it prints turns into.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace agent::bridge {

enum class Provider : uint8_t { Claude = 0, Codex = 1 };

// "Claude" / "Codex": the bracketed prefix of log lines and notices.
std::string_view provider_name(Provider p);
// The executable looked up for the agent: "claude" / "codex".
std::string_view provider_executable(Provider p);

// The bridge's own words for the window (a turn's end, a notice): catalogue row `key`
// in its Korean text, the one form every reader shares. The bridge does not know a
// window's language; the window recognises the text and draws it in its own. The
// provider's name fills the row's first placeholder, `detail` its second.
std::string own_text(std::string_view key, Provider p, std::string_view detail = {});

// Values 0 to 3 are Claude's modes, 4 to 6 Codex's; each provider maps all seven.
using CliPermMode = uint8_t;
inline constexpr CliPermMode kClaudeDefaultPerm = 2;
inline constexpr CliPermMode kCodexDefaultPerm = 6;

// Claude's `--permission-mode` / control-request mode name of a mode.
std::string_view claude_mode_name(CliPermMode mode);
// Codex's `--sandbox` value of a mode.
std::string_view codex_sandbox_name(CliPermMode mode);

struct QuestionOption {
  std::string label;        // never empty
  std::string description;  // may be empty
  bool operator==(const QuestionOption&) const = default;
};

struct Question {
  std::string header;    // may be empty
  std::string question;  // never empty
  std::vector<QuestionOption> options;
  bool multiple = false;
  bool operator==(const Question&) const = default;
};

struct QuestionRequest {
  std::string tool_use_id;
  std::vector<Question> questions;  // at least one
  bool operator==(const QuestionRequest&) const = default;
};

namespace event {
struct Status {
  std::string text;
  bool operator==(const Status&) const = default;
};
struct SessionId {
  std::string id;
  bool operator==(const SessionId&) const = default;
};
struct Model {
  std::string slug;
  bool operator==(const Model&) const = default;
};
struct SlashCommands {
  std::vector<std::string> names;
  bool operator==(const SlashCommands&) const = default;
};
struct AssistantText {
  std::string text;
  // A whole block of the reply (not a streamed piece of one): two blocks in a row are
  // two paragraphs, so the window keeps them apart instead of gluing their sentences.
  bool block = false;
  bool operator==(const AssistantText&) const = default;
};
struct Thinking {
  std::string text;
  bool operator==(const Thinking&) const = default;
};
struct ToolCall {
  std::string name;
  std::string input;  // compact JSON display text
  bool operator==(const ToolCall&) const = default;
};
struct ToolResult {
  std::string text;
  bool is_error = false;
  bool operator==(const ToolResult&) const = default;
};
struct PermissionRequest {
  std::string request_id;
  std::string tool_name;
  std::string input;       // display text, cut at 2000 bytes
  std::string full_input;  // the whole tool input as compact JSON; echoed on allow
  bool operator==(const PermissionRequest&) const = default;
};
struct Question {
  QuestionRequest request;
  bool operator==(const Question&) const = default;
};
// What ended a turn. Claude ends every prompt's turn with a result line, often after
// its reply was already marked finished or after we stopped the turn; knowing which is
// which keeps such a late result from ending the next turn.
enum class TurnEnd : uint8_t {
  Other,    // the agent's own end event, or a failure to reach it
  Reply,    // Claude's reply marked finished; the turn's result line still follows
  Result,   // Claude's result line, the last line of a turn
  Stopped,  // our interrupt of a Claude turn; its result line still follows
  Exit,     // the agent's process ended: no line of it follows
  Offline,  // the agent gave up reaching its service and waits for the network: the
            // bridge ends its process, since it would wait for good
  OutputClosed,  // the agent closed its output but goes on running: nothing it does
                 // can reach the pane any more, so the bridge ends that process
};
struct TurnDone {
  std::optional<std::string> error;
  TurnEnd source = TurnEnd::Other;
  bool operator==(const TurnDone&) const = default;
};
// One of the agent's own error or reconnect messages that does not end the turn (or
// the agent's own log complaint): shown as one line with the agent's text.
struct AgentNotice {
  std::string text;
  bool operator==(const AgentNotice&) const = default;
};
}  // namespace event

// The alternatives' order is the event's tag.
using BridgeEvent = std::variant<event::Status, event::SessionId, event::Model, event::SlashCommands,
                                 event::AssistantText, event::Thinking, event::ToolCall, event::ToolResult,
                                 event::PermissionRequest, event::Question, event::TurnDone, event::AgentNotice>;

// AssistantText, Thinking, ToolCall and ToolResult: what arms the next turn end.
bool is_output_event(const BridgeEvent& e);

// A readable one-line rendering, for the probe and for test failure messages.
std::string describe(const BridgeEvent& e);

// Log target of the whole bridge.
inline constexpr std::string_view kLogTarget = "agent::bridge";

}  // namespace agent::bridge
