#pragma once
// One prompt of a built-in agent pane: the worker body (model client, tool set behind
// the approval gate, attachments, project memory, system text, one token refresh on
// an expired login) and the turn loop it runs.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/model/model.h"
#include "agent/model/token_source.h"
#include "agent/pane_state.h"
#include "base/result.h"
#include "brackwin_core/i18n/i18n.h"
#include "relay/transport/relay_tap.h"

namespace agent {

// The stream texts of the turn loop.
inline constexpr std::string_view kStoppedText = "\n⏹ 중단됨\n";
std::string step_limit_text(uint32_t step_limit);

// A tool's output is shown up to this many characters in its card (the model gets it
// whole, up to the output cap).
inline constexpr size_t kToolOutputShownChars = 4000;
// The stream text of one step's tool outputs: one tool-output block (a tool-error block
// when any call failed) that fills the card of the step's label line; each output
// headed by its call's label when the step made several calls. Empty when no call gave
// any text.
std::string tool_output_text(const std::vector<const Block::ToolUse*>& uses, const std::vector<ToolOutput>& outputs);

// The turn loop: model turn, assistant message, tool calls through `tools` (the gate),
// their results as one user message, again; until an answer without tool calls, the
// stop flag or `step_limit` turns. `defs` are the inner set's definitions, fetched once
// by the caller. Fails only with a model turn's error.
base::Status run_agent(const Llm& llm, const Tools& tools, const std::vector<ToolDef>& defs, std::string_view system,
                       std::vector<Message>& history, const std::atomic<bool>& stop, uint32_t step_limit,
                       const TextSink& sink);

// Starts a project's MCP servers for a pane, asking the user first when the
// configuration is new to them (through `approver`, request name "mcp_servers").
class McpConnector {
 public:
  enum class Kind {
    NoServers,  // no configuration, an unreadable one, or one without servers
    Connected,  // the set holds every server that connected (maybe none)
    Refused,    // the user said no: an empty set, cached so the pane is not asked again
    Stopped,    // the pane was stopped while asking: nothing to cache
  };
  struct Outcome {
    Kind kind = Kind::NoServers;
    McpToolSet set;
  };
  virtual ~McpConnector() = default;
  // `cancel` is the pane's stop flag: a stop while asking wins over the answer.
  virtual Outcome connect(const std::filesystem::path& root, const Approver& approver, const Cancel& cancel) = 0;
};

// Makes the model client of a run; tests point it at a fake.
using LlmFactory = std::function<base::Result<std::unique_ptr<Llm>>(std::string_view mode, const std::string& token)>;
// The client of the model gateway (RelayLlm), its failures worded in `lang`.
LlmFactory gateway_llm_factory(brackwin_core::i18n::Lang lang = brackwin_core::i18n::Lang::English);

// What the send prepares for one run and the worker owns while it runs.
struct WorkerEnv {
  std::string mode = "flow";
  std::string token;
  std::filesystem::path root;
  std::vector<std::string> attachments;
  std::string tree_text;
  std::string git_text;
  // Whether the run reads the <git-status> block itself (into `git_text`) before its first
  // request: git may take seconds in a large repository, so the send leaves it to the
  // worker's thread rather than the window's.
  bool read_git_status = false;
  std::string session_id;
  std::shared_ptr<const Tools> workspace_tools;
  std::shared_ptr<McpCache> mcp_tools;
  std::shared_ptr<McpConnector> mcp_connector;  // none: the pane gets no MCP tools
  std::shared_ptr<const Approver> approver;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<StreamBuffer> stream;
  uint32_t step_limit = 100;
  std::optional<relay::transport::RelayTap> relay;
  brackwin_core::i18n::Lang lang;

  // Where a fresh token comes from after an expired login; none: no refresh.
  std::shared_ptr<TokenSource> tokens;
  LlmFactory make_llm = gateway_llm_factory();
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

// The sink of every stream text of a run: the pane's buffer, then the relay tap.
TextSink stream_sink(std::shared_ptr<StreamBuffer> stream, std::optional<relay::transport::RelayTap> relay,
                     std::string session_id);

// The worker body. `history` ends with the new user message; the run appends to it.
base::Status run_worker(WorkerEnv& env, std::vector<Message>& history);

}  // namespace agent
