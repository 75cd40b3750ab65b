/*
 * Turns the bridge's enums, modes and events into text, and sorts events into output and the rest.
 * Nothing here keeps state. The name functions return views of string literals, so a caller may
 * hold the result for as long as it likes.
 */
#include "agent/bridge/types.h"

#include <fmt/format.h>

#include "brackwin_core/i18n/i18n.h"

namespace agent::bridge {

std::string_view provider_name(Provider p) { return p == Provider::Claude ? "Claude" : "Codex"; }
std::string_view provider_executable(Provider p) { return p == Provider::Claude ? "claude" : "codex"; }

std::string own_text(std::string_view key, Provider p, std::string_view detail) {
  return brackwin_core::i18n::tf2(brackwin_core::i18n::Lang::Korean, key, provider_name(p), detail);
}

// Codex's modes 4 to 6, and values above them, fall to the default: mode 6 gives "acceptEdits"
// here but "danger-full-access" in codex_sandbox_name.
std::string_view claude_mode_name(CliPermMode mode) {
  switch (mode) {
    case 0: return "default";
    case 1: return "acceptEdits";
    case 2: return "bypassPermissions";
    case 3: return "plan";
    default: return "acceptEdits";
  }
}

// Modes 0, 1 and 5, and values above 6, get "workspace-write".
std::string_view codex_sandbox_name(CliPermMode mode) {
  switch (mode) {
    case 2:
    case 6: return "danger-full-access";
    case 3:
    case 4: return "read-only";
    default: return "workspace-write";
  }
}

// The stdout reader counts only these as output, so a process that printed just its session id and
// exited is reported as an ended session, even with exit status 0.
bool is_output_event(const BridgeEvent& e) {
  return std::holds_alternative<event::AssistantText>(e) || std::holds_alternative<event::Thinking>(e) ||
         std::holds_alternative<event::ToolCall>(e) || std::holds_alternative<event::ToolResult>(e);
}

namespace {
// Merges the lambdas' call operators into one overload set; without the using line the call would
// be ambiguous between the bases.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;
}  // namespace

std::string describe(const BridgeEvent& e) {
  // No lambda is a catch-all, so a new alternative in BridgeEvent does not compile until it gets
  // its own here.
  return std::visit(
      Overloaded{
          [](const event::Status& s) { return fmt::format("Status({})", s.text); },
          [](const event::SessionId& s) { return fmt::format("SessionId({})", s.id); },
          [](const event::Model& m) { return fmt::format("Model({})", m.slug); },
          [](const event::SlashCommands& s) { return fmt::format("SlashCommands({})", fmt::join(s.names, ",")); },
          [](const event::AssistantText& a) { return fmt::format("AssistantText({})", a.text); },
          [](const event::Thinking& t) { return fmt::format("Thinking({})", t.text); },
          [](const event::ToolCall& c) { return fmt::format("ToolCall({}, {})", c.name, c.input); },
          [](const event::ToolResult& r) {
            return fmt::format("ToolResult({}{})", r.text, r.is_error ? ", error" : "");
          },
          [](const event::PermissionRequest& p) {
            return fmt::format("PermissionRequest({}, {}, {})", p.request_id, p.tool_name, p.input);
          },
          [](const event::Question& q) {
            // For example "Question(id; Which? [multiple] | A | B)".
            std::string s = fmt::format("Question({}", q.request.tool_use_id);
            for (const auto& item : q.request.questions) {
              s += fmt::format("; {}{}", item.question, item.multiple ? " [multiple]" : "");
              for (const auto& o : item.options) s += fmt::format(" | {}", o.label);
            }
            return s + ")";
          },
          [](const event::TurnDone& t) {
            // The source is left out, so ends that differ only in it read the same.
            return t.error ? fmt::format("TurnDone({})", *t.error) : std::string("TurnDone()");
          },
          [](const event::AgentNotice& n) { return fmt::format("AgentNotice({})", n.text); },
      },
      e);
}

}  // namespace agent::bridge
