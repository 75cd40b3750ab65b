#include "brackwin/composer/send.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/relay_llm.h"
#include "base/utf8.h"
#include "braklog/braklog.h"
#include "brackwin/composer/context.h"
#include "brackwin/composer/mentions.h"
#include "brackwin/composer/questions.h"
#include "brackwin/panes/bridge_sync.h"
#include "brackwin/panes/focus.h"
#include "brackwin_core/project_name.h"
#include "brackwin_core/suggest.h"

namespace brackwin {

namespace {

using brackwin_core::state::AppState;

// The pane's own folder; a pane without one (it shows "Open folder") has no project to
// work in.
std::optional<std::string> pane_root(const AppState& model, size_t pane) {
  if (pane < model.pane_roots.size() && model.pane_roots[pane] && !model.pane_roots[pane]->empty()) {
    return model.pane_roots[pane];
  }
  return std::nullopt;
}

// The reply message of pane `pane`'s turn, or null when that position is gone. The
// focused pane's older part sits in the model's hidden list, a parked pane's in front
// of its own list.
brackwin_core::state::ChatMessage* turn_reply(PaneWindow& w, size_t pane, size_t at) {
  if (pane == w.model.active_pane) {
    auto& hidden = w.model.hidden_messages;
    if (at < hidden.size()) return &hidden[at];
    at -= hidden.size();
  }
  auto& conversation = conversation_of(w, pane);
  return at < conversation.size() ? &conversation[at] : nullptr;
}

// The stream step of one built-in pane; true when its conversation changed.
bool sync_pane_stream(PaneWindow& w, size_t i) {
  PaneState& pane = w.panes.panes[i];
  // The reply belongs to the conversation its turn was sent from.
  if (pane.stream_epoch != pane.conversation_epoch) return false;
  // Approval notices and other messages appended during the turn come after the
  // reply; the stream writes into the reply itself, never into them.
  if (pane.reply_at) return agent::sync_ai_stream(*pane.shared.stream, turn_reply(w, i, *pane.reply_at));
  return agent::sync_ai_stream(*pane.shared.stream, conversation_of(w, i));
}

// Only absolute paths are ever sent: a relative entry has no root it surely belongs to.
void drop_relative_attachments(std::vector<std::string>& attachments) {
  std::erase_if(attachments, [](const std::string& path) {
    if (path.starts_with("/")) return false;
    braklog::warn("brackwin", "첨부 경로가 절대 경로가 아님 — 제외: {}", path);
    return true;
  });
}

// The text joins what is queued already; its files go along with it.
void queue_prompt(PaneState& pane, const std::string& text, std::vector<std::string> attachments) {
  if (!text.empty()) pane.queued = pane.queued && !pane.queued->empty() ? *pane.queued + "\n" + text : text;
  attach_once(pane.queued_attachments, std::move(attachments));
}

// The project tree of `root`: the window's own when it was scanned for that folder,
// else a scan of it, so that a pane's prompt never describes another pane's project.
const file_tree::FileTree* tree_of(const ComposerWindow& w, const std::string& root,
                                   std::optional<file_tree::FileTree>& scanned) {
  if (w.panes.project_root == std::filesystem::path(root)) return &w.panes.tree;
  scanned = w.panes.seams.scan_tree ? w.panes.seams.scan_tree(root) : file_tree::FileTree::scan(root, kPaneTreeLimit);
  return &*scanned;
}

// Each road sends `text` from pane `p` with the files of `attachments` it takes
// (removing them from the list); true when it took the text, sent or queued.

bool send_builtin(ComposerWindow& w, size_t p, const std::string& text, std::vector<std::string>& attachments) {
  AppState& model = w.panes.model;
  auto& records = w.panes.panes.panes;
  if (text.empty() || p >= records.size()) return false;
  PaneState& pane = records[p];

  if (pane.shared.running->load(std::memory_order_acquire)) {
    queue_prompt(pane, text, std::exchange(attachments, {}));
    return true;
  }

  // No gateway: nothing could answer. The prompt stays in the draft and the composer
  // says how to get one (or which CLI agent to switch to), instead of a turn that fails
  // after its retries.
  pane.no_gateway = !w.seams.make_llm && !agent::gateway_configured();
  if (pane.no_gateway) return false;

  // Without a folder there is no project and no session to save the turn in.
  const std::optional<std::string> root = pane_root(model, p);
  if (!root) {
    braklog::info("brackwin", "폴더 없는 pane {} — 전송 보류", p);
    pane.send_refused = std::string(kSendNoFolderKey);
    return false;
  }
  const bool focused = p == model.active_pane;

  // The last turn's closing words (the mark of a stop among them) can still be only in
  // the stream when a prompt follows before the window tick took the turn's end: they
  // go into that turn's reply before the stream starts over.
  sync_pane_stream(w.panes, p);
  sync_detached_turn(pane);

  agent::SendRequest request;
  request.draft = text;
  request.pane = p;
  request.shared = pane.shared;
  request.conversation = &conversation_of(w.panes, p);
  request.context = [&w, p] { return pane_context(w.panes, p); };
  request.model_mode = focused ? model.mode : pane.model_mode;
  request.permission_mode = model.permission_mode;
  request.approval = w.perm;
  request.tokens = w.tokens;
  request.root = *root;
  request.attachments = attachments;
  std::optional<file_tree::FileTree> scanned;
  request.tree = tree_of(w, *root, scanned);
  request.project_name = brackwin_core::state::project_name_from_root(*root);
  // The pane's conversation belongs to a session of the pane's own project from its
  // first turn on, so that every turn is saved there and not only in the window's own
  // files; a pane without the focus claims its own, never the focused pane's.
  std::string& label = session_label_of(w.panes, p);
  if (focused) {
    model.adopt_session();
  } else if (label.empty()) {
    label = model.claim_session_label(request.project_name);
  }
  request.session_label = label;
  request.workspace_tools = w.workspace_tools;
  request.mcp_connector = w.mcp_connector;
  request.relay = seam_relay_tap(w.panes);
  request.lang = model.lang;
  request.sound = model.sound;
  request.notify = model.notifications;
  request.notice = w.notice;
  request.crash = w.crash;
  if (w.seams.make_llm) request.make_llm = w.seams.make_llm;
  if (w.seams.now) request.now = w.seams.now;
  const std::string project = request.project_name;

  auto prepared = agent::prepare_send(std::move(request));
  if (!prepared.ok()) {
    // No access token: the sign-in gate shows again; draft and conversation stay.
    braklog::warn("brackwin", "액세스 토큰 없음 — 전송 취소: {}", prepared.error().chain());
    w.signed_in = false;
    return false;
  }
  std::optional<agent::AgentJob> job = std::move(prepared).value();
  if (!job) return false;

  pane.send_refused.reset();
  // The user goes on with a session recovered from a damaged file: from now on it is
  // saved as any other.
  pane.recovered_unsaved = false;
  pane.turn_origin = TurnOrigin{project, session_label_of(w.panes, p)};
  mark_turn_reply(w.panes, p);
  if (focused) model.suggestions.clear();
  w.host.save_session();
  w.host.turn_started();
  attachments.clear();
  pane.was_running = true;
  if (w.seams.spawn) {
    agent::start_agent_worker(std::move(*job), w.seams.worker_body ? w.seams.worker_body : agent::run_worker,
                              w.seams.spawn);
  } else {
    agent::start_agent_worker(std::move(*job), w.seams.worker_body ? w.seams.worker_body : agent::run_worker);
  }
  return true;
}

bool send_cli(ComposerWindow& w, size_t p, const std::string& text, std::vector<std::string>& attachments) {
  AppState& model = w.panes.model;
  PaneState& pane = w.panes.panes.panes[p];
  const bool focused = p == model.active_pane;

  if (text == "/login" || text == "/logout") {
    const bool codex = pane.mode == PaneMode::Codex;
    const bool login = text == "/login";
    w.host.run_in_terminal(codex ? (login ? "codex login" : "codex logout")
                                 : (login ? "claude auth login" : "claude auth logout"));
    return true;
  }

  std::vector<std::string> images;
  std::vector<std::string> files;
  for (const auto& path : attachments) (is_image_path(path) ? images : files).push_back(path);
  if (text.empty() && images.empty()) return false;

  // No folder, no agent (none was started for the pane): the prompt stays with the
  // pane's reason, and goes out in the folder the user opens.
  const std::optional<std::string> root = pane_root(model, p);
  if (!root) {
    braklog::info("brackwin", "폴더 없는 CLI pane {} — 전송 보류", p);
    pane.send_refused = std::string(kSendNoFolderKey);
    return false;
  }
  if (focused) model.suggestions.clear();

  // The agent finds a mentioned file by its path from its folder, not by the bare name
  // the composer shows; a file spelled out so went along and leaves the composer.
  std::vector<std::string> mentioned;
  const std::string prompt = spell_out_mentions(text, files, *root, &mentioned);
  auto take_sent = [&] {
    std::erase_if(attachments, [&](const std::string& path) {
      return is_image_path(path) || std::find(mentioned.begin(), mentioned.end(), path) != mentioned.end();
    });
  };

  if (focused && pane.cli_question) {
    // The text answers the first question; the images stay attached.
    std::vector<std::vector<std::string>> answers(pane.cli_question->questions.size());
    if (!answers.empty()) answers[0].push_back(prompt);
    respond_cli_question(w.panes, answers, false);
    return true;
  }

  if (pane_busy(w.panes.panes, p)) {
    // Images alone wait in the composer: a queue entry without text would be lost.
    if (prompt.empty()) return true;
    queue_prompt(pane, prompt, std::move(images));
    take_sent();
    return true;
  }

  pane.send_refused.reset();
  bridge_send_with_images(w.panes, p, prompt, std::move(images));
  take_sent();
  return true;
}

bool send_on_road(ComposerWindow& w, size_t p, const std::string& text, std::vector<std::string>& attachments) {
  const auto& records = w.panes.panes.panes;
  if (p < records.size() && records[p].mode != PaneMode::Brak) return send_cli(w, p, text, attachments);
  return send_builtin(w, p, text, attachments);
}

}  // namespace

void attach_once(std::vector<std::string>& files, std::vector<std::string> paths) {
  for (auto& path : paths) {
    if (std::find(files.begin(), files.end(), path) == files.end()) files.push_back(std::move(path));
  }
}

bool is_image_path(std::string_view path) {
  std::string lower(path);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  for (std::string_view ext : {".png", ".jpg", ".jpeg", ".gif", ".webp"}) {
    if (lower.ends_with(ext)) return true;
  }
  return false;
}

void send_to_ai(ComposerWindow& w) {
  ensure_pane_state(w.panes);
  AppState& model = w.panes.model;
  const std::string text(base::utf8::trim(model.draft));
  drop_relative_attachments(model.attachments);
  if (send_on_road(w, model.active_pane, text, model.attachments)) model.composer_clear();
}

std::optional<std::string> send_prompt(ComposerWindow& w, size_t pane, PanePrompt prompt) {
  ensure_pane_state(w.panes);
  if (pane >= w.panes.panes.panes.size()) return std::string(kRemoteUnhandledKey);
  const std::string text(base::utf8::trim(prompt.text));
  drop_relative_attachments(prompt.attachments);
  const bool signed_in = w.signed_in;
  if (send_on_road(w, pane, text, prompt.attachments)) return std::nullopt;
  if (text.empty() && prompt.attachments.empty()) return std::nullopt;
  // The pane's own reason, as the composer would show it.
  const PaneState& record = w.panes.panes.panes[pane];
  if (record.mode == PaneMode::Brak && record.no_gateway) return std::string(kNoGatewayKey);
  if (record.send_refused) return *record.send_refused;
  if (signed_in && !w.signed_in) return std::string(kSignInNeededKey);
  return std::string(kRemoteUnhandledKey);
}

void mark_turn_reply(PaneWindow& w, size_t pane) {
  if (pane >= w.panes.panes.size()) return;
  PaneState& record = w.panes.panes[pane];
  record.stream_epoch = record.conversation_epoch;
  const auto& conversation = conversation_of(w, pane);
  const size_t hidden = pane == w.model.active_pane ? w.model.hidden_messages.size() : 0;
  record.reply_at = conversation.empty() ? std::nullopt : std::optional<size_t>(hidden + conversation.size() - 1);
}

bool detach_running_turn(PaneWindow& w, size_t pane) {
  if (pane >= w.panes.panes.size()) return false;
  PaneState& record = w.panes.panes[pane];
  if (record.mode != PaneMode::Brak || !record.shared.running->load(std::memory_order_acquire)) return false;
  if (record.stream_epoch != record.conversation_epoch) return false;
  const auto key = session_of(w, pane);
  if (!key) return false;
  sync_pane_stream(w, pane);
  PaneState::DetachedTurn turn;
  turn.session = *key;
  turn.folder = pane < w.model.pane_roots.size() ? w.model.pane_roots[pane] : std::nullopt;
  if (pane == w.model.active_pane) {
    turn.messages = w.model.whole_conversation();
    turn.hidden = w.model.hidden_messages.size();
  } else {
    turn.messages = record.messages;
    turn.hidden = std::min(record.hidden, record.messages.size());
  }
  if (turn.messages.empty()) return false;
  turn.reply = record.reply_at.value_or(turn.messages.size() - 1);
  if (turn.reply >= turn.messages.size()) return false;
  turn.summary = record.summary;
  record.detached = std::move(turn);
  return true;
}

bool sync_detached_turn(PaneState& pane) {
  if (!pane.detached || pane.detached->finished) return false;
  auto& turn = *pane.detached;
  // Read before the stream: a turn seen ended has written all of its reply.
  const bool ended = !pane.shared.running->load(std::memory_order_acquire);
  bool changed = agent::sync_ai_stream(*pane.shared.stream, &turn.messages[turn.reply]);
  if (ended) {
    // Its chips are offered to nobody; the stored reply goes without the block.
    auto& reply = turn.messages[turn.reply];
    std::string text = brackwin_core::suggest::split_suggestions(reply.text).text;
    changed |= text != reply.text;
    reply.text = std::move(text);
    turn.finished = true;
  }
  return changed;
}

bool reattach_detached_turn(PaneWindow& w, size_t pane, const TurnOrigin& key) {
  if (pane >= w.panes.panes.size()) return false;
  PaneState& record = w.panes.panes[pane];
  if (!record.detached || record.detached->session != key) return false;
  sync_detached_turn(record);
  PaneState::DetachedTurn turn = std::move(*record.detached);
  record.detached.reset();
  if (pane == w.model.active_pane) {
    w.model.session_label = key.label;
    w.model.show_conversation(std::move(turn.messages), turn.hidden);
  } else {
    record.session_label = key.label;
    record.messages = std::move(turn.messages);
    record.hidden = std::min(turn.hidden, record.messages.size());
  }
  conversation_replaced(w, pane, ConversationOrigin::BuiltIn);
  record.summary = std::move(turn.summary);
  // Stored from here on by the pane's own saves, unmarked once the turn has ended.
  record.reply_unsaved = true;
  if (!turn.finished) {
    record.stream_epoch = record.conversation_epoch;
    record.reply_at = turn.reply;
    record.turn_origin = key;
  }
  return true;
}

bool sync_ai_stream(PaneWindow& w) {
  bool changed = false;
  for (size_t i = 0; i < w.panes.panes.size(); ++i) {
    PaneState& pane = w.panes.panes[i];
    if (pane.mode != PaneMode::Brak) continue;
    if (sync_detached_turn(pane)) {
      pane.reply_unsaved = true;
      changed = true;
    }
    const bool pane_changed = sync_pane_stream(w, i);
    pane.reply_unsaved |= pane_changed;
    changed |= pane_changed;
  }
  return changed;
}

void take_turn_suggestions(PaneWindow& w, size_t pane) {
  if (auto chips = cut_turn_suggestions(w, pane)) w.model.suggestions = std::move(*chips);
}

std::optional<std::vector<std::string>> cut_turn_suggestions(PaneWindow& w, size_t pane) {
  if (pane >= w.panes.panes.size()) return std::nullopt;
  PaneState& record = w.panes.panes[pane];
  brackwin_core::state::ChatMessage* reply = nullptr;
  if (record.mode == PaneMode::Brak && record.reply_at) {
    if (record.stream_epoch == record.conversation_epoch) reply = turn_reply(w, pane, *record.reply_at);
  } else if (auto& conversation = conversation_of(w, pane); !conversation.empty()) {
    reply = &conversation.back();
  }
  if (!reply || reply->role != brackwin_core::state::ChatRole::Assistant) return std::nullopt;
  auto [text, chips] = brackwin_core::suggest::split_suggestions(reply->text);
  if (record.mode == PaneMode::Brak) {
    // The finished turn's stream still holds the block; left so, the next tick's stream
    // step would write it back into the reply and every later save would keep it.
    std::lock_guard lock(record.shared.stream->mu);
    if (!record.shared.stream->text.empty()) record.shared.stream->text = text;
  }
  reply->text = std::move(text);
  return std::move(chips);
}

}  // namespace brackwin
