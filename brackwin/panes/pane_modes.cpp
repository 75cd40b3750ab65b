#include "brackwin/panes/pane_modes.h"

#include <malloc.h>

#include <algorithm>
#include <array>
#include <functional>
#include <span>
#include <fstream>
#include <sstream>
#include <utility>

#include <fmt/format.h>

#include "agent/bridge/discovery.h"
#include "agent/worker.h"
#include "base/utf8.h"
#include "braklog/braklog.h"
#include "brackwin/panes/cli_session_discovery.h"
#include "brackwin/panes/focus.h"
#include "brackwin_core/cli_sessions.h"

namespace brackwin {

namespace fs = std::filesystem;
namespace cli = brackwin_core::cli_sessions;
using agent::bridge::CliBridge;

std::string_view cli_perm_label(brackwin_core::i18n::Lang lang, CliPermMode mode) {
  static constexpr std::string_view kPermKeys[] = {"cli.perm.default",   "cli.perm.accept_edits",    "cli.perm.bypass",
                                                   "cli.perm.plan",      "cli.perm.read_only",       "cli.perm.workspace_write",
                                                   "cli.perm.full_access"};
  return brackwin_core::i18n::t(lang, mode < std::size(kPermKeys) ? kPermKeys[mode] : "cli.perm.unknown");
}

namespace {
constexpr std::array<std::string_view, 7> kPermWords = {"default",   "acceptEdits",     "bypassPermissions", "plan",
                                                        "read-only", "workspace-write", "danger-full-access"};
}  // namespace

std::string_view cli_perm_word(CliPermMode mode) { return mode < kPermWords.size() ? kPermWords[mode] : ""; }

std::optional<CliPermMode> cli_perm_from_word(std::string_view word) {
  for (size_t i = 0; i < kPermWords.size(); ++i) {
    if (kPermWords[i] == word) return static_cast<CliPermMode>(i);
  }
  return std::nullopt;
}

CliPermMode start_perm(const PaneState& pane, Provider provider) {
  // Claude's modes are 0–3, Codex's 4–6: a choice made for the other agent does not carry.
  const bool claude = provider == Provider::Claude;
  if (pane.cli_perm && (*pane.cli_perm <= 3) == claude) return *pane.cli_perm;
  return claude ? agent::bridge::kClaudeDefaultPerm : agent::bridge::kCodexDefaultPerm;
}

const std::vector<std::string>& default_cli_commands(Provider provider) {
  static const std::vector<std::string> kClaude = {"help", "clear", "compact", "model",
                                                   "cost", "review", "login", "logout"};
  static const std::vector<std::string> kCodex = {"init", "compact",   "diff",  "status", "model",
                                                  "approvals", "new", "login", "logout"};
  return provider == Provider::Claude ? kClaude : kCodex;
}

void bridge_system_note(PaneWindow& w, size_t pane, std::string text) {
  ensure_pane_state(w);
  if (pane >= w.panes.panes.size()) return;
  conversation_of(w, pane).push_back({brackwin_core::state::ChatRole::Assistant, std::move(text)});
}

namespace {

// The transcript file of the session `id` of pane `root`'s agent, when one is found.
std::optional<fs::path> transcript_path(const std::string& home, const std::string& root, Provider provider,
                                        const std::string& id) {
  if (provider == Provider::Claude) {
    return fs::path(home) / ".claude/projects" / cli::claude_dir_name(root) / (id + ".jsonl");
  }
  for (const auto& path : codex_rollout_files(fs::path(home) / ".codex/sessions", kCodexRolloutRestoreLimit)) {
    if (path.filename().string().find(id) != std::string::npos) return path;
  }
  return std::nullopt;
}

// How the transcript file of the session pane `pane` resumes with `provider` in `root`
// is found (a Codex session's among its rollouts, which takes a listing); none when
// there is no such session.
std::optional<std::function<std::optional<fs::path>()>> resumed_transcript_finder(PaneWindow& w, size_t pane,
                                                                                  Provider provider,
                                                                                  const std::string& root) {
  const auto id = pane_resume_for(resume_list(w.panes), pane, provider);
  if (!id) return std::nullopt;
  const auto home = seam_home(w);
  if (!home) return std::nullopt;
  // The id becomes a path component: only the agent's own id forms may.
  if (!agent::bridge::is_safe_resume_id(*id)) {
    braklog::warn("brackwin", "pane {} resume id 거부 — 대화 복원 생략", pane);
    return std::nullopt;
  }
  return [home = *home, root, provider, id = *id] { return transcript_path(home, root, provider, id); };
}

// The transcript file of the session pane `pane` resumes with `provider` in `root`;
// none when there is no such session.
std::optional<fs::path> resumed_transcript_path(PaneWindow& w, size_t pane, Provider provider, const std::string& root) {
  const auto find = resumed_transcript_finder(w, pane, provider, root);
  if (!find) return std::nullopt;
  return (*find)();
}

// The conversation of the session pane `pane` resumes with `provider` in `root`, as its
// transcript file holds it; none when there is no such session or it cannot be read.
std::optional<brackwin_core::state::Conversation> resumed_transcript(PaneWindow& w, size_t pane, Provider provider,
                                                                     const std::string& root) {
  const auto path = resumed_transcript_path(w, pane, provider, root);
  if (!path) return std::nullopt;
  auto messages = read_transcript(*path, provider);
  if (!messages || messages->empty()) return std::nullopt;
  return messages;
}

// How many messages pane `pane`'s whole conversation holds, its older hidden part too.
size_t whole_conversation_size(const PaneWindow& w, size_t pane) {
  if (pane == w.model.active_pane) return w.model.hidden_messages.size() + w.model.messages.size();
  return pane < w.panes.panes.size() ? w.panes.panes[pane].messages.size() : 0;
}

size_t conversation_bytes(const brackwin_core::state::Conversation& messages) {
  size_t bytes = 0;
  for (const auto& m : messages) bytes += m.text.size();
  return bytes;
}

// A conversation this large, once dropped, hands its memory back to the system: the
// allocator would keep the pages of a long transcript for as long as the process runs.
constexpr size_t kReturnMemoryBytes = 1 << 20;

// The focused pane's conversation is replaced: its older hidden part goes with it.
void replace_conversation(PaneWindow& w, size_t pane, brackwin_core::state::Conversation messages,
                          ConversationOrigin origin) {
  size_t dropped = conversation_bytes(conversation_of(w, pane));
  if (pane == w.model.active_pane) {
    dropped += conversation_bytes(w.model.hidden_messages);
    w.model.hidden_messages.clear();
    w.model.hidden_messages.shrink_to_fit();
  }
  conversation_of(w, pane) = std::move(messages);
  conversation_replaced(w, pane, origin);
  if (dropped >= kReturnMemoryBytes) ::malloc_trim(0);
}

// Leaving the built-in agent: its conversation is saved under its session and kept
// aside with the pane (the built-in agent's history goes on from it), and the pane
// shows the transcript of the session the CLI agent resumes, or nothing for a new one.
void show_cli_conversation(PaneWindow& w, size_t pane, Provider provider, const std::string& root) {
  std::optional<brackwin_core::state::Conversation> kept = std::move(w.panes.panes[pane].builtin_kept);
  if (!w.panes.panes[pane].cli_conversation) {
    w.host.save_conversation();
    const auto& shown = conversation_of(w, pane);
    kept.emplace();
    if (pane == w.model.active_pane) *kept = w.model.hidden_messages;
    kept->insert(kept->end(), shown.begin(), shown.end());
    // An empty session was forgotten rather than saved; coming back starts a new one.
    if (kept->empty()) kept.reset();
  }
  if (const auto path = resumed_transcript_path(w, pane, provider, root)) {
    load_transcript(w, pane, *path, provider);
  } else {
    replace_conversation(w, pane, {}, ConversationOrigin::Cli);
  }
  w.panes.panes[pane].builtin_kept = std::move(kept);
}

// Back to the built-in agent: the conversation it continues, the one kept aside when
// the pane left it. A pane that never showed one (it started with a CLI agent) starts
// an empty conversation, and the built-in history starts from it too.
void show_builtin_conversation(PaneWindow& w, size_t pane) {
  auto& p = w.panes.panes[pane];
  if (!p.cli_conversation) return;
  if (auto kept = std::exchange(p.builtin_kept, std::nullopt)) {
    replace_conversation(w, pane, std::move(*kept), ConversationOrigin::BuiltIn);
    return;
  }
  // The new conversation gets its own session, listed with the pane's project.
  if (pane == w.model.active_pane) w.model.new_session();
  replace_conversation(w, pane, {}, ConversationOrigin::BuiltIn);
  const agent::PaneShared& shared = p.shared;
  std::lock_guard lock(shared.agent_history->mu);
  shared.agent_history->messages.clear();
  shared.history_epoch->fetch_add(1, std::memory_order_release);
  shared.history_generation->fetch_add(1, std::memory_order_release);
}

// Whether a started agent announces itself: a new start does; bringing a pane's agent
// back at start does not, since its conversation already holds the line from when it
// first started.
enum class StartNote : bool { Quiet, Announce };

void change_pane_mode(PaneWindow& w, size_t pane, PaneMode mode, StartNote note) {
  // 1–3. Whatever follows, a built-in turn of the pane stops.
  ensure_pane_state(w);
  if (pane >= w.panes.panes.size()) return;
  auto& p = w.panes.panes[pane];
  if (pane == w.model.active_pane) {
    w.model.suggestions.clear();
    p.turn_origin.reset();
  }
  p.shared.stop->store(true);
  p.shared.running->store(false);
  p.shared.stream->clear();
  const PaneMode before = p.mode;
  // The turn state belongs to the agent it was made with: Resume would otherwise send the
  // stopped turn's continuation to another agent.
  if (before != mode) {
    // The stop mark stays with the CLI session it was made in, for when the pane comes
    // back to it (the agent's transcript knows nothing of a stop).
    if (before != PaneMode::Brak && p.cli_turn && p.cli_turn->stopped && p.resume) {
      p.kept_stop = PaneState::KeptStop{*p.resume, *p.cli_turn};
    }
    p.cli_interrupted = false;
    p.cli_turn.reset();
  }
  // A switch the user makes shows the conversation the new agent continues; bringing
  // agents back at start keeps the restored one.
  const bool switching = note == StartNote::Announce && before != mode;
  // A restored agent still on its way is not wanted any more.
  p.agent_pending = AgentPending::None;
  p.held_for_agent.clear();

  // 4. The built-in agent.
  if (mode == PaneMode::Brak) {
    p.bridge.reset();
    p.mode = PaneMode::Brak;
    p.cli_permission.reset();
    p.cli_question.reset();
    p.cli_answers.clear();
    p.cli_commands.clear();
    if (switching) show_builtin_conversation(w, pane);
    return;
  }

  // 5. A CLI agent.
  const Provider provider = provider_of(mode);
  if (!seam_cli_installed(w, provider)) {
    w.panes.install_wait.reset();
    w.panes.install_prompt = provider;
    w.panes.install_prompt_pane = pane;
    return;
  }
  // A pane without a folder of its own takes the mode but starts no agent: the agent
  // would work in another pane's project and answer into a pane that shows none of it.
  // Choosing the folder starts it there.
  const bool rooted = pane < w.model.pane_roots.size() && w.model.pane_roots[pane] && !w.model.pane_roots[pane]->empty();
  if (!rooted) {
    p.bridge.reset();
    p.mode = mode;
    p.cli_permission.reset();
    p.cli_question.reset();
    p.cli_answers.clear();
    p.cli_commands = default_cli_commands(provider);
    return;
  }
  const std::string cwd = *w.model.pane_roots[pane];
  const auto resume_id = pane_resume_for(resume_list(w.panes), pane, provider);
  const CliPermMode perm = start_perm(w.panes.panes[pane], provider);
  const std::string name(agent::bridge::provider_name(provider));
  auto started = CliBridge::spawn(provider, cwd, std::nullopt, perm, resume_id, seam_cli_host(w));
  if (!started) {
    bridge_system_note(w, pane, brackwin_core::i18n::tf2(w.model.lang, "cli.spawn_failed", name, started.error().outermost()));
    return;
  }
  if (switching) show_cli_conversation(w, pane, provider, cwd);
  auto& q = w.panes.panes[pane];
  // Back to the session whose turn was stopped: its reply, read back from the agent's
  // transcript, gets the mark again.
  if (switching && q.kept_stop && q.resume == q.kept_stop->resume) {
    q.cli_turn = std::move(q.kept_stop->turn);
    q.kept_stop.reset();
  }
  q.bridge = std::move(*started);
  q.mode = mode;
  q.cli_permission.reset();
  q.cli_question.reset();
  q.cli_answers.clear();
  q.cli_commands = default_cli_commands(provider);
  if (note == StartNote::Announce) bridge_system_note(w, pane, cli_start_note(w.model.lang, provider));
}

}  // namespace

void set_pane_mode(PaneWindow& w, size_t pane, PaneMode mode) { change_pane_mode(w, pane, mode, StartNote::Announce); }

std::string cli_start_note(brackwin_core::i18n::Lang lang, Provider provider) {
  return brackwin_core::i18n::tf(lang, "cli.session_started", agent::bridge::provider_name(provider));
}

bool mark_stopped_reply(brackwin_core::state::Conversation& conversation, std::string_view prompt) {
  using brackwin_core::state::ChatRole;
  const std::string_view wanted = base::utf8::trim(prompt);
  const auto asked = std::find_if(conversation.rbegin(), conversation.rend(), [&](const auto& m) {
    return m.role == ChatRole::User && base::utf8::trim(m.text) == wanted;
  });
  if (asked == conversation.rend()) return false;
  const auto reply = asked.base();  // the message after the prompt
  if (reply != conversation.end() && reply->role == ChatRole::Assistant) {
    if (!reply->text.ends_with(agent::kStoppedText)) reply->text += agent::kStoppedText;
  } else {
    conversation.insert(reply, {ChatRole::Assistant, std::string(agent::kStoppedText)});
  }
  return true;
}

void restore_cli_panes(PaneWindow& w, const std::vector<std::string>& modes, AgentStart start) {
  for (size_t i = 0; i < modes.size() && i < w.model.pane_roots.size(); ++i) {
    // 1. Only rooted panes saved under an agent's exact word.
    std::optional<Provider> provider;
    if (modes[i] == "claude") provider = Provider::Claude;
    if (modes[i] == "codex") provider = Provider::Codex;
    const auto& root = w.model.pane_roots[i];
    if (!provider || !root) continue;
    // The stored turn's stop mark, taken before the agent and the transcript replace
    // what the pane holds.
    std::optional<PaneState::CliTurn> turn;
    if (i < w.panes.panes.size()) turn = std::exchange(w.panes.panes[i].cli_turn, std::nullopt);

    // 2. The agent (or the install prompt, or a noted failure), without a second start
    //    line after the restored conversation; or, started later, the pane in its
    //    agent's mode meanwhile.
    if (start == AgentStart::Now) {
      change_pane_mode(w, i, pane_mode_of(*provider), StartNote::Quiet);
    } else {
      ensure_pane_state(w);
      if (i >= w.panes.panes.size()) continue;
      auto& p = w.panes.panes[i];
      p.mode = pane_mode_of(*provider);
      p.bridge.reset();
      p.cli_commands = default_cli_commands(*provider);
      p.agent_pending = AgentPending::Queued;
    }

    // 3–6. The transcript of the session the pane resumes replaces its conversation.
    //      The agent's transcript knows nothing of a stop: a stopped reply gets its
    //      mark again, as the stored conversation showed it. Started later (the
    //      window's start), the transcript is read off the window's thread too: the
    //      pane shows its stored conversation until then, and the same then.
    if (start == AgentStart::Later) {
      if (auto find = resumed_transcript_finder(w, i, *provider, *root); find && i < w.panes.panes.size()) {
        auto& p = w.panes.panes[i];
        p.transcript_load = std::make_unique<TranscriptLoad>(std::move(*find), *provider, p.conversation_epoch);
        TranscriptLoad::Restore restore{whole_conversation_size(w, i), std::nullopt};
        if (turn) restore.turn.emplace(turn->prompt, turn->stopped);
        p.transcript_load->set_restore(std::move(restore));
      }
    } else if (auto messages = resumed_transcript(w, i, *provider, *root)) {
      const bool marked = turn && turn->stopped && mark_stopped_reply(*messages, turn->prompt);
      replace_conversation(w, i, std::move(*messages), ConversationOrigin::Cli);
      if (!marked) turn.reset();
    }
    if (i < w.panes.panes.size()) w.panes.panes[i].cli_turn = std::move(turn);
  }
}

std::vector<RestoredAgent> take_restored_agents(PaneWindow& w) {
  std::vector<RestoredAgent> out;
  for (size_t i = 0; i < w.panes.panes.size(); ++i) {
    auto& p = w.panes.panes[i];
    if (p.agent_pending != AgentPending::Queued || p.mode == PaneMode::Brak) continue;
    p.agent_pending = AgentPending::Starting;
    RestoredAgent a;
    a.pane = i;
    a.mode = p.mode;
    a.cwd = w.project_root.string();
    if (i < w.model.pane_roots.size() && w.model.pane_roots[i]) a.cwd = *w.model.pane_roots[i];
    a.resume_id = pane_resume_for(resume_list(w.panes), i, provider_of(p.mode));
    a.perm = start_perm(p, provider_of(p.mode));
    a.host = seam_cli_host(w);
    a.installed = w.seams.cli_installed;
    out.push_back(std::move(a));
  }
  return out;
}

RestoredAgentStart start_restored_agent(const RestoredAgent& a) {
  const Provider provider = provider_of(a.mode);
  RestoredAgentStart out;
  out.installed = a.installed ? a.installed(provider) : agent::bridge::cli_installed(provider);
  if (!out.installed) return out;
  out.bridge = CliBridge::spawn(provider, a.cwd, std::nullopt, a.perm, a.resume_id, a.host);
  return out;
}

void finish_restored_agent(PaneWindow& w, const RestoredAgent& a, RestoredAgentStart started) {
  if (a.pane >= w.panes.panes.size()) return;
  auto& p = w.panes.panes[a.pane];
  // The user chose another agent meanwhile: this one goes (its process with it).
  if (p.agent_pending != AgentPending::Starting || p.mode != a.mode) return;
  p.agent_pending = AgentPending::None;
  const Provider provider = provider_of(a.mode);
  if (!started.installed || !started.bridge) {
    // As a start at once would have left it: the built-in agent's pane.
    p.mode = PaneMode::Brak;
    p.cli_commands.clear();
  }
  if (!started.installed) {
    w.panes.install_wait.reset();
    w.panes.install_prompt = provider;
    w.panes.install_prompt_pane = a.pane;
    return;
  }
  if (!started.bridge) {
    const std::string name(agent::bridge::provider_name(provider));
    bridge_system_note(w, a.pane,
                       brackwin_core::i18n::tf2(w.model.lang, "cli.spawn_failed", name, started.bridge.error().outermost()));
    return;
  }
  p.bridge = std::move(*started.bridge);
  p.cli_permission.reset();
  p.cli_question.reset();
  p.cli_answers.clear();
  for (auto& prompt : std::exchange(p.held_for_agent, {})) {
    p.bridge->send(std::move(prompt.text), std::move(prompt.attachments));
  }
}

bool cycle_cli_perm(PaneWindow& w) {
  const size_t focused = w.model.active_pane;
  if (focused >= w.panes.panes.size()) return false;
  auto& p = w.panes.panes[focused];
  if (p.mode == PaneMode::Brak) return false;
  if (!p.bridge) return true;

  static constexpr std::array<CliPermMode, 4> kClaudeCycle = {3, 0, 1, 2};
  static constexpr std::array<CliPermMode, 3> kCodexCycle = {4, 5, 6};
  const bool codex = provider_of(p.mode) == Provider::Codex;
  const std::span<const CliPermMode> cycle = codex ? std::span<const CliPermMode>(kCodexCycle)
                                                   : std::span<const CliPermMode>(kClaudeCycle);
  CliPermMode next = cycle[1];
  for (size_t k = 0; k < cycle.size(); ++k) {
    if (cycle[k] == p.bridge->perm()) {
      next = cycle[(k + 1) % cycle.size()];
      break;
    }
  }
  p.bridge->set_perm(next);
  // The pane's choice, kept with it across restarts: a restart never widens it.
  p.cli_perm = next;
  w.host.persist_settings();
  if (codex && p.bridge->turn_output_seen()) p.rerun_notice = std::string(cli_perm_label(w.model.lang, next));
  return true;
}

void load_transcript(PaneWindow& w, size_t pane, const fs::path& path, Provider provider) {
  if (pane >= w.panes.panes.size()) return;
  // A transcript that is gone (deleted since it was listed) replaces nothing: the pane
  // keeps what it shows and the agent still resumes the session.
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return;
  // The transcript comes off the window's thread; until it is read the pane shows
  // only what is added meanwhile (the agent's start, a prompt), which then follows it.
  replace_conversation(w, pane, {}, ConversationOrigin::Cli);
  auto& p = w.panes.panes[pane];
  p.transcript_load = std::make_unique<TranscriptLoad>(path, provider, p.conversation_epoch);
}

namespace {

// A pane brought back at start whose transcript has been read: the transcript takes the
// place of the stored messages it stands for, as `restore_cli_panes` would have put it
// at once, and what came meanwhile follows it. Unlike a replacement, the agent that
// started meanwhile keeps its questions and requests.
void install_restored_transcript(PaneWindow& w, size_t pane, brackwin_core::state::Conversation read,
                                 const TranscriptLoad::Restore& restore) {
  auto& p = w.panes.panes[pane];
  // The stored turn, while it is still the pane's, keeps its stop mark on the
  // transcript's reply, or goes.
  const bool same_turn = restore.turn && p.cli_turn && p.cli_turn->prompt == restore.turn->first &&
                         p.cli_turn->stopped == restore.turn->second;
  if (same_turn && !(p.cli_turn->stopped && mark_stopped_reply(read, p.cli_turn->prompt))) p.cli_turn.reset();
  const bool focused = pane == w.model.active_pane;
  auto& shown = conversation_of(w, pane);
  const size_t hidden = focused ? w.model.hidden_messages.size() : 0;
  // The whole conversation is the hidden part, then the shown one: what follows the
  // stored messages lies in either.
  size_t dropped = 0;
  if (focused) {
    for (size_t k = restore.stored; k < hidden; ++k) read.push_back(std::move(w.model.hidden_messages[k]));
    for (size_t k = 0; k < std::min(restore.stored, hidden); ++k) dropped += w.model.hidden_messages[k].text.size();
    w.model.hidden_messages.clear();
    w.model.hidden_messages.shrink_to_fit();
  }
  const size_t from = restore.stored > hidden ? restore.stored - hidden : 0;
  for (size_t k = 0; k < shown.size(); ++k) {
    if (k >= from) {
      read.push_back(std::move(shown[k]));
    } else {
      dropped += shown[k].text.size();
    }
  }
  shown = std::move(read);
  ++p.conversation_epoch;
  p.hidden = 0;
  p.folded = 0;
  p.summary.reset();
  p.compacting.reset();
  p.builtin_kept.reset();
  p.cli_conversation = true;
  if (dropped >= kReturnMemoryBytes) ::malloc_trim(0);
}

}  // namespace

bool install_transcript_loads(PaneWindow& w) {
  bool any = false;
  for (size_t i = 0; i < w.panes.panes.size(); ++i) {
    auto& p = w.panes.panes[i];
    if (!p.transcript_load || !p.transcript_load->done()) continue;
    auto read = p.transcript_load->take();
    const bool same_conversation = p.conversation_epoch == p.transcript_load->epoch();
    const auto restore = p.transcript_load->restore();
    p.transcript_load.reset();
    // Brought back at start: a transcript that cannot be read or holds nothing leaves the
    // stored conversation as it is.
    if (restore) {
      if (!read || read->empty() || !same_conversation || p.mode == PaneMode::Brak ||
          whole_conversation_size(w, i) < restore->stored) {
        continue;
      }
      install_restored_transcript(w, i, std::move(*read), *restore);
      any = true;
      continue;
    }
    // The pane went on to another conversation or agent meanwhile: the reading is
    // dropped.
    if (!read || read->empty() || !same_conversation || p.mode == PaneMode::Brak || !p.cli_conversation) continue;
    // A stopped turn of this session shows its mark again.
    if (p.cli_turn && p.cli_turn->stopped && !mark_stopped_reply(*read, p.cli_turn->prompt)) p.cli_turn.reset();
    // What came meanwhile follows the transcript. Not a replacement: the built-in
    // conversation the pane keeps aside stays kept.
    auto& shown = conversation_of(w, i);
    read->insert(read->end(), std::make_move_iterator(shown.begin()), std::make_move_iterator(shown.end()));
    shown = std::move(*read);
    ++p.conversation_epoch;
    any = true;
  }
  return any;
}

}  // namespace brackwin
