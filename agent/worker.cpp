#include "agent/worker.h"

#include <fmt/format.h>

#include "agent/fs_tools.h"
#include "agent/gated_tools.h"
#include "agent/output_cap.h"
#include "agent/planish.h"
#include "agent/relay_llm.h"
#include "agent/system_prompt.h"
#include "agent/tool_label.h"
#include "base/utf8.h"
#include "brackwin_core/git_review.h"

namespace agent {

std::string step_limit_text(uint32_t step_limit) {
  return fmt::format("\n⚠ 최대 스텝({}) 도달 — 작업이 미완일 수 있습니다.\n", step_limit);
}

std::string tool_output_text(const std::vector<const Block::ToolUse*>& uses, const std::vector<ToolOutput>& outputs) {
  std::string body;
  // One failed call marks the whole step's card as failed: a user scanning the marks
  // must not read a step with a refused or failed call as a success.
  bool any_failed = false;
  for (size_t i = 0; i < outputs.size(); ++i) {
    std::string_view text = base::utf8::trim(outputs[i].text);
    text = text.substr(0, base::utf8::offset_of_char(text, kToolOutputShownChars));
    any_failed = any_failed || outputs[i].is_error;
    if (!body.empty()) body += "\n\n";
    // Several calls share one card: each output says whose it is.
    if (outputs.size() > 1 && i < uses.size()) body += tool_label(uses[i]->name, uses[i]->input) + ":\n";
    // A tool's output is outside text: brackets of the reply's own markers in it are
    // shown as plain brackets, so it can never close the card or start a suggestion block.
    for (size_t k = 0; k < text.size();) {
      if (text.substr(k).starts_with("⟦")) {
        body += '[';
        k += std::string_view("⟦").size();
      } else if (text.substr(k).starts_with("⟧")) {
        body += ']';
        k += std::string_view("⟧").size();
      } else {
        body += text[k++];
      }
    }
  }
  if (base::utf8::trim(body).empty()) return {};
  return any_failed ? fmt::format("⟦tool_err⟧{}⟦/tool_err⟧\n", body) : fmt::format("⟦tool_out⟧{}⟦/tool_out⟧\n", body);
}

base::Status run_agent(const Llm& llm, const Tools& tools, const std::vector<ToolDef>& defs, std::string_view system,
                       std::vector<Message>& history, const std::atomic<bool>& stop, uint32_t step_limit,
                       const TextSink& sink) {
  const FlagCancel cancel(stop);
  const auto stopped = [&] { return stop.load(std::memory_order_acquire); };
  for (uint32_t turns = 0;;) {
    if (turns == step_limit) {
      sink(step_limit_text(step_limit));
      return base::ok_status();
    }
    if (stopped()) {
      sink(kStoppedText);
      return base::ok_status();
    }
    TRY_ASSIGN(response, llm.turn(system, history, defs, cancel, sink));
    history.push_back(Message{Role::Assistant, std::move(response.blocks)});
    ++turns;
    if (stopped()) {
      sink(kStoppedText);
      return base::ok_status();
    }
    std::vector<const Block::ToolUse*> uses;
    for (const Block& b : history.back().blocks) {
      if (const auto* u = b.tool_use()) uses.push_back(u);
    }
    if (uses.empty()) return base::ok_status();
    if (stopped()) {
      sink(kStoppedText);
      return base::ok_status();
    }
    std::string line = "\n🔧 ";
    for (size_t i = 0; i < uses.size(); ++i) {
      if (i > 0) line += ", ";
      line += tool_label(uses[i]->name, uses[i]->input);
    }
    line += "\n";
    sink(line);
    Message results{Role::User, {}};
    results.blocks.reserve(uses.size());
    std::vector<ToolOutput> shown;
    shown.reserve(uses.size());
    for (const Block::ToolUse* use : uses) {
      bool defined = false;
      for (const ToolDef& d : defs) {
        if (d.name == use->name) {
          defined = true;
          break;
        }
      }
      const ToolOutput out = !defined && is_planish_tool(use->name) ? planish_outcome(use->name, use->input)
                                                                     : tools.run(use->name, use->input);
      results.blocks.push_back(tool_result_block(use->id, cap_output(out.text), out.is_error));
      shown.push_back(out);
    }
    // What the tools gave goes into the card of the label line above, after any note an
    // approval left while they ran.
    if (const std::string text = tool_output_text(uses, shown); !text.empty()) sink(text);
    // `uses` points into the assistant message; it is not used past this point.
    history.push_back(std::move(results));
  }
}

LlmFactory gateway_llm_factory(brackwin_core::i18n::Lang lang) {
  return [lang](std::string_view mode, const std::string& token) -> base::Result<std::unique_ptr<Llm>> {
    GatewayOptions options;
    options.lang = lang;
    TRY_ASSIGN(client, RelayLlm::create(mode, token, std::move(options)));
    return std::unique_ptr<Llm>(std::move(client));
  };
}

TextSink stream_sink(std::shared_ptr<StreamBuffer> stream, std::optional<relay::transport::RelayTap> relay,
                     std::string session_id) {
  return [stream = std::move(stream), relay = std::move(relay), id = std::move(session_id)](std::string_view piece) {
    stream->append(piece);
    if (relay) relay->emit_delta(id, piece);
  };
}

namespace {

// The pane's MCP tool set: connected (and cached) on the pane's first prompt whose
// project names servers. The cache's lock is held while servers start.
std::optional<McpToolSet> pane_mcp_tools(WorkerEnv& env) {
  if (!env.mcp_tools) return std::nullopt;
  std::lock_guard lock(env.mcp_tools->mu);
  if (!env.mcp_tools->slot && env.mcp_connector) {
    McpConnector::Outcome out = env.mcp_connector->connect(env.root, *env.approver, FlagCancel(*env.stop));
    switch (out.kind) {
      case McpConnector::Kind::Connected:
      case McpConnector::Kind::Refused:
        env.mcp_tools->slot = std::move(out.set);
        break;
      case McpConnector::Kind::NoServers:
      case McpConnector::Kind::Stopped:
        break;
    }
  }
  return env.mcp_tools->slot;
}

int64_t epoch_ms(std::chrono::system_clock::time_point now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<int64_t>(ms);
}

}  // namespace

base::Status run_worker(WorkerEnv& env, std::vector<Message>& history) {
  TRY_ASSIGN(llm, env.make_llm(env.mode, env.token));

  FsTools files(env.root);
  files.set_lang(env.lang);
  const ChainedTools first(files, *env.workspace_tools);
  const std::optional<McpToolSet> mcp = pane_mcp_tools(env);
  std::optional<ChainedTools> with_mcp;
  if (mcp && mcp->connected > 0 && mcp->tools) with_mcp.emplace(first, *mcp->tools);
  const Tools& inner = with_mcp ? static_cast<const Tools&>(*with_mcp) : static_cast<const Tools&>(first);
  const GatedTools gate(inner, *env.approver, env.lang);
  std::vector<ToolDef> defs = inner.defs();

  add_attachments(history, env.root, env.attachments, env.lang);
  if (env.read_git_status && !env.root.empty()) {
    const std::shared_ptr<std::atomic<bool>> stop = env.stop;
    env.git_text = brackwin_core::state::capture_git_status(
        env.root, brackwin_core::state::GitOptions(brackwin_core::state::kGitTimeout, [stop] {
          return stop && stop->load(std::memory_order_acquire);
        }));
    env.read_git_status = false;
  }
  const std::string system = system_text(SystemParts{env.tree_text, env.git_text, memory_block(env.root), env.lang,
                                                     today_text(env.now())});
  const TextSink sink = stream_sink(env.stream, env.relay, env.session_id);

  base::Status first_run = run_agent(*llm, gate, defs, system, history, *env.stop, env.step_limit, sink);
  if (first_run.ok() || first_run.error().kind() != base::ErrorKind::Unauthorized) return first_run;

  // An expired login: one fresh token, one more run on the same history.
  if (!env.tokens) return first_run;
  base::Result<std::string> token = env.tokens->access_token_at(epoch_ms(env.now()));
  if (!token.ok()) return first_run;
  TRY_ASSIGN(fresh, env.make_llm(env.mode, *token));
  defs = inner.defs();
  return run_agent(*fresh, gate, defs, system, history, *env.stop, env.step_limit, sink);
}

}  // namespace agent
