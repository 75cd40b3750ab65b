#include "brackwin/composer/slash.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <span>
#include <utility>

#include "agent/compaction.h"
#include "agent/mcp.h"
#include "braklog/braklog.h"
#include "brackwin/composer/context.h"
#include "brackwin/composer/queue.h"
#include "brackwin/composer/send.h"
#include "brackwin/panes/focus.h"
#include "brackwin_core/i18n/i18n.h"
#include "brackwin_core/obs.h"

namespace brackwin {

namespace {

using brackwin_core::state::ChatMessage;
using brackwin_core::state::ChatRole;

namespace i18n = brackwin_core::i18n;

// The model keeps word for word only the recent part of its history, from its
// `prompts`-th last prompt on; the shown conversation keeps no more of the earlier
// conversation in view than that. Only the view: what the model works from after a
// start is the stored conversation with the summary stored beside it.
void hide_what_the_summary_folds(brackwin_core::state::AppState& model, size_t prompts) {
  auto& shown = model.messages;
  size_t seen = 0;
  size_t from = 0;
  for (size_t i = shown.size(); i-- > 0 && seen < prompts;) {
    if (shown[i].role != ChatRole::User) continue;
    ++seen;
    from = i;
  }
  if (prompts == 0 || seen < prompts) return;
  model.folded = model.hidden_messages.size() + from;
  if (from == 0) return;
  const auto end = shown.begin() + static_cast<ptrdiff_t>(from);
  model.hidden_messages.insert(model.hidden_messages.end(), std::make_move_iterator(shown.begin()),
                               std::make_move_iterator(end));
  shown.erase(shown.begin(), end);
}

// The prompts of the history's recent part (from `older` on).
size_t count_prompts(const std::vector<agent::Message>& history, size_t older) {
  const auto recent = std::span(history).subspan(std::min(older, history.size()));
  return static_cast<size_t>(std::count_if(recent.begin(), recent.end(), [](const agent::Message& m) {
    return m.role == agent::Role::User && m.has_text_block();
  }));
}

// The position of the `prompts`-th last prompt of a conversation whose older part
// `older` stands ahead of `shown`; none when it holds fewer.
std::optional<size_t> recent_start(const brackwin_core::state::Conversation& older,
                                   const brackwin_core::state::Conversation& shown, size_t prompts) {
  if (prompts == 0) return std::nullopt;
  size_t seen = 0;
  for (size_t i = older.size() + shown.size(); i-- > 0;) {
    const ChatMessage& m = i < older.size() ? older[i] : shown[i - older.size()];
    if (m.role == ChatRole::User && ++seen == prompts) return i;
  }
  return std::nullopt;
}

void start_compaction(ComposerWindow& w, size_t p) {
  auto& records = w.panes.panes.panes;
  if (p >= records.size()) return;
  PaneState& pane = records[p];
  if (pane.mode != PaneMode::Brak || pane.shared.running->load(std::memory_order_acquire)) return;

  CompactJob job;
  if (w.tokens && w.tokens->configured()) {
    const auto now = w.seams.now ? w.seams.now() : std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    auto got = w.tokens->access_token_at(ms < 0 ? 0 : static_cast<int64_t>(ms));
    if (!got.ok()) {
      braklog::warn("brackwin", "액세스 토큰 없음 — 압축 취소: {}", got.error().chain());
      w.signed_in = false;
      return;
    }
    job.token = std::move(got).value();
  }

  auto& conversation = conversation_of(w.panes, p);
  const agent::PaneShared& shared = pane.shared;
  {
    std::lock_guard lock(shared.agent_history->mu);
    auto& history = shared.agent_history->messages;
    // After a start the agent works from the stored conversation, not from what is in view.
    if (history.empty()) history = pane_context(w.panes, p);
    job.history = history;
    job.generation_at_copy = shared.history_generation->load(std::memory_order_acquire);
  }
  const size_t older = agent::split_for_compaction(job.history, kCompactKeepRecent).first.size();
  if (older == 0) {
    conversation.push_back(ChatMessage{ChatRole::Assistant, std::string(i18n::t(w.panes.model.lang, "compact.nothing"))});
    return;
  }
  if (p == w.panes.model.active_pane) hide_what_the_summary_folds(w.panes.model, count_prompts(job.history, older));

  // Where the summary's recent part begins in the whole conversation: at its
  // `prompts`-th last prompt, as the model's recent part does.
  const brackwin_core::state::Conversation none;
  const auto& out_of_view = p == w.panes.model.active_pane ? w.panes.model.hidden_messages : none;
  const std::optional<size_t> folds = recent_start(out_of_view, conversation, count_prompts(job.history, older));

  conversation.push_back(ChatMessage{ChatRole::Assistant, ""});
  shared.stream->clear();
  shared.stream->append(i18n::tf(w.panes.model.lang, "compact.started", std::to_string(older)) + "\n\n");
  mark_turn_reply(w.panes, p);
  {
    std::lock_guard lock(shared.agent_history->mu);
    shared.agent_history->summary.reset();
  }
  pane.compacting.reset();
  if (folds && *folds > 0 && pane.reply_at) {
    pane.compacting = PaneState::Compacting{*folds, *pane.reply_at, pane.conversation_epoch};
  }
  job.shared = shared;
  job.pane = p;
  job.make_llm = w.seams.make_llm ? w.seams.make_llm : agent::gateway_llm_factory();
  job.lang = w.panes.model.lang;

  shared.stop->store(false, std::memory_order_release);
  shared.running->store(true, std::memory_order_release);
  pane.was_running = true;
  const int64_t live = brackwin_core::obs::GAUGES.fetch_add(1) + 1;
  braklog::info("brackwin", "compact worker 시작 pane={} (살아있는 워커={})", p, live);

  const agent::ThreadSpawner spawn = w.seams.spawn ? w.seams.spawn : agent::detached_thread_spawner();
  auto shared_job = std::make_shared<CompactJob>(std::move(job));
  try {
    spawn([shared_job] { run_compact_job(std::move(*shared_job)); });
  } catch (const std::exception& e) {
    shared.stream->append("\n" + i18n::tf(w.panes.model.lang, "compact.failed", e.what()));
    shared.running->store(false, std::memory_order_release);
    const int64_t left = brackwin_core::obs::GAUGES.fetch_sub(1) - 1;
    braklog::info("brackwin", "compact worker 종료 pane={} (살아있는 워커={})", p, left);
  }
}

}  // namespace

void run_compact_job(CompactJob job) {
  const agent::PaneShared& shared = job.shared;
  std::optional<std::string> failure;
  try {
    auto llm = job.make_llm("flow", job.token);
    if (!llm.ok()) {
      failure = llm.error().outermost();
    } else {
      const agent::FlagCancel cancel(*shared.stop);
      auto result = agent::compact_history(**llm, job.history, kCompactKeepRecent, cancel,
                                           [&](std::string_view delta) { shared.stream->append(delta); });
      if (!result.ok()) {
        failure = result.error().outermost();
      } else if (result->compacted > 0 && !result->history.empty()) {
        std::lock_guard lock(shared.agent_history->mu);
        if (shared.history_generation->load(std::memory_order_acquire) == job.generation_at_copy) {
          shared.agent_history->messages = std::move(result->history);
          shared.agent_history->summary = std::move(result->summary);
          shared.history_generation->fetch_add(1, std::memory_order_release);
        } else {
          // A newer history (a cleared one, or another write-back) wins over the summary.
          braklog::info("brackwin", "압축 중 에이전트 기록이 바뀜 — 요약 버림 pane={}", job.pane);
        }
      }
    }
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) shared.stream->append("\n" + i18n::tf(job.lang, "compact.failed", *failure));
  shared.running->store(false, std::memory_order_release);
  const int64_t live = brackwin_core::obs::GAUGES.fetch_sub(1) - 1;
  braklog::info("brackwin", "compact worker 종료 pane={} (살아있는 워커={})", job.pane, live);
}

std::string mcp_listing_text(const std::filesystem::path& root, i18n::Lang lang,
                             const std::vector<agent::mcp::McpTools::Failure>& failures) {
  std::vector<agent::mcp::McpServerConfig> servers;
  // Without a root there is no project file (never one relative to the working folder).
  if (!root.empty()) {
    auto loaded = agent::mcp::McpConfig::load(root / ".brackwin" / "mcp.json");
    if (loaded.ok()) servers = std::move(loaded.value().servers);
  }
  if (servers.empty()) {
    // The example's braces stay out of the catalogue text, where they would read as a placeholder.
    const std::string example = fmt::format(R"({{"mcpServers": {{"{}": {{"command": "...", "args": [...]}}}}}})",
                                            i18n::t(lang, "mcp.example_name"));
    return i18n::tf(lang, "mcp.none", example);
  }
  std::string text = i18n::tf(lang, "mcp.count", std::to_string(servers.size())) + "\n";
  for (const auto& server : servers) {
    text += fmt::format("• {} — {} {}\n", server.name, server.command, fmt::join(server.args, " "));
    // A server the agent started that is of no use: which, and why.
    for (const auto& failure : failures) {
      if (failure.name != server.name) continue;
      text += "  " + i18n::tf(lang, failure.ended ? "mcp.server_ended" : "mcp.server_failed", failure.detail) + "\n";
    }
  }
  text += "\n";
  text += i18n::t(lang, "mcp.auto_use");
  return text;
}

void clear_agent_history(PaneWindow& w, size_t pane) {
  ensure_pane_state(w);
  if (pane >= w.panes.panes.size()) return;
  const agent::PaneShared& shared = w.panes.panes[pane].shared;
  std::lock_guard lock(shared.agent_history->mu);
  shared.agent_history->messages.clear();
  shared.history_epoch->fetch_add(1, std::memory_order_release);
  shared.history_generation->fetch_add(1, std::memory_order_release);
}

void apply_brak_slash(ComposerWindow& w) {
  ensure_pane_state(w.panes);
  auto& model = w.panes.model;
  const size_t p = model.active_pane;
  const auto matches = model.slash_matches();
  if (matches.empty()) return;
  const std::string_view selected =
      brackwin_core::state::kSlashCommands[matches[std::min(model.slash_index, matches.size() - 1)]].name;
  if (selected == "new") {
    // The session being left is on disk, and its running turn ends without reaching
    // the new one.
    w.host.save_session();
    if (pane_busy(w.panes.panes, p)) stop_agent(w);
  }
  const std::optional<std::string> name = model.apply_slash();
  if (!name) return;

  auto& records = w.panes.panes.panes;
  if (*name == "new") {
    conversation_replaced(w.panes, p, ConversationOrigin::BuiltIn);
    if (p < records.size()) records[p].turn_origin.reset();
    // A new session's agent must not remember the previous one.
    clear_agent_history(w.panes, p);
    w.host.save_session();
  } else if (*name == "clear") {
    conversation_replaced(w.panes, p, ConversationOrigin::Cleared);
    w.host.save_session();
  } else if (*name == "mcp") {
    std::filesystem::path root = w.panes.project_root;
    if (p < model.pane_roots.size() && model.pane_roots[p]) root = *model.pane_roots[p];
    // What the pane's agent made of the servers, once it has started them.
    std::vector<agent::mcp::McpTools::Failure> failures;
    if (p < w.panes.panes.panes.size()) {
      auto& cache = *w.panes.panes.panes[p].shared.mcp_tools;
      std::lock_guard lock(cache.mu);
      if (cache.slot && cache.slot->servers) failures = cache.slot->servers->failures();
    }
    model.messages.push_back(ChatMessage{ChatRole::Assistant, mcp_listing_text(root, model.lang, failures)});
  } else if (*name == "compact") {
    w.host.save_session();
    start_compaction(w, p);
  }
}

}  // namespace brackwin
