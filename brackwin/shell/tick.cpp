// The window tick: every 50 ms while something goes on it brings the window up to date
// with what other threads and processes did, then decides whether the window must be
// drawn again. With nothing going on it rests until a duty is due or it is woken.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "agent/bridge/cli_bridge.h"
#include "agent/bridge/discovery.h"
#include "base/child_env.h"
#include "base/process.h"
#include "base/utf8.h"
#include "braklog/braklog.h"
#include "brackwin/composer/context.h"
#include "brackwin/composer/queue.h"
#include "brackwin/composer/send.h"
#include "brackwin/panes/pane_modes.h"
#include "brackwin/panes_entries.h"
#include "brackwin/relay_node/inbox.h"
#include "brackwin/root_view.h"
#include "brackwin_core/planner_recovery.h"
#include "brackwin/shell/session_cards.h"
#include "braklog/keep_aside.h"
#include "braklog/log_if_error.h"
#include "brackwin/shell/frame.h"
#include "brackwin/shell/process_services.h"
#include "brackwin/shell/tick_wake.h"
#include "brackwin/startup/feature_track.h"
#include "brackwin/startup/first_frame.h"
#include "brackwin/workbench/editor_pane.h"
#include "brackwin_core/calendar.h"
#include "brackwin_core/chat_session.h"
#include "brackwin_core/i18n/i18n.h"
#include "brackwin_core/project_name.h"
#include "brackwin_core/suggest.h"
#include "brackwin_core/workspace.h"

namespace brackwin {

namespace state = brackwin_core::state;
namespace ws = brackwin_core::workspace_store;
namespace workspace = brackwin_core::workspace;
namespace i18n = brackwin_core::i18n;

namespace {

constexpr double kPeriodicSaveMs = 30'000;
// How far behind the screen the stored text of a streaming built-in reply may fall.
constexpr double kStreamSaveMs = 1'000;
constexpr double kWorkspaceCheckMs = 1'000;
constexpr double kStutterClearMs = 1'500;
constexpr uint32_t kNudgeLeadMinutes = 15;

std::string project_of(const std::optional<std::string>& root) {
  return root ? state::project_name_from_root(*root) : std::string();
}

// The characters a notification text must not carry (they were quoting hazards of the
// notifier's script form, and stay out of what the user sees).
std::string strip_notice(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == '"' || c == '$' || c == '\'' || c == '\\' || c == '`') continue;
    out.push_back(c);
  }
  return out;
}

void show_nudge(const std::string& title, const std::string& message) {
  const auto program = base::process::find_in_path("notify-send", base::process::child_getenv("PATH").value_or(""));
  if (program.empty()) return;
  base::process::Command command({program.string(), "-a", "Brackwin", "--", title, message});
  command.stdin_mode = base::process::Stdio::Null;
  command.stdout_mode = base::process::Stdio::Null;
  command.stderr_mode = base::process::Stdio::Null;
  (void)base::process::spawn_reaped(command);
}

std::optional<std::pair<Provider, std::string>> resume_spec(const std::string& session_id) {
  for (auto [prefix, provider] : {std::pair{std::string_view("claude:"), Provider::Claude},
                                  std::pair{std::string_view("codex:"), Provider::Codex}}) {
    if (session_id.starts_with(prefix) && session_id.size() > prefix.size()) {
      return std::pair{provider, session_id.substr(prefix.size())};
    }
  }
  return std::nullopt;
}

}  // namespace

std::string RootView::current_session_id() const {
  return brackwin_core::session::session_uuid(project_of(focused_root()), model.session_label);
}

void RootView::tick(RootCx& cx) {
  const double now = cx.app().now_ms();
  const auto& n = nb();

  // 1–2. CLI events and built-in streams.
  const bool changed = n.sync_bridges(*this);
  const bool cli_busy = std::any_of(panes.panes.begin(), panes.panes.end(),
                                    [](const PaneState& p) { return p.bridge && p.bridge->turn_output_seen(); });
  n.sync_ai_stream(*this);

  // 3. Sign-in.
  const bool signed_in_now = tick_sign_in();
  const LoginUi login = settings.login->snapshot();
  const bool login_changed = login.status != settings.last_login_status;
  settings.last_login_status = login.status;

  // 4–5.
  tick_permission_mirror();
  n.ensure_pane_state(*this);
  tick_restored_agents(cx);

  // 6. Finished turns.
  tick_finished_turns();

  // 7–9. Paired devices.
  tick_remote_prompts();
  tick_remote_answers();
  tick_pairing();

  // The project: the tree follows the disk, the picker's whole list follows the tree,
  // Review follows the project, the disk, its own tab and the agents' turns.
  const bool agents_busy = cli_busy || std::any_of(panes.panes.begin(), panes.panes.end(), [](const PaneState& p) {
                             return p.shared.running->load();
                           });
  const bool disk_changed = tick_project_watch();
  const bool review_read = tick_review(agents_busy);
  const bool files_listed = tick_project_files();
  const bool discovery_answered = tick_cli_discovery();

  // 10–12.
  tick_workspace(cx);
  tick_failed_saves(cx);
  tick_nudges();
  const bool dashboard_done = n.tick_dashboard(*this, cx);

  // 13. Bookkeeping and the redraw decision.
  ++shell.tick;
  tick_record_notices();
  bool toast_live = false;
  if (shell.toast_countdown > 0) {
    --shell.toast_countdown;
    toast_live = shell.toast_countdown > 0;
  }
  const bool any_running = std::any_of(panes.panes.begin(), panes.panes.end(),
                                       [](const PaneState& p) { return p.shared.running->load(); });
  // The terminal is drawn again when its shell wrote something since the last frame.
  bool terminal_output = false;
  if (model.terminal_open && workbench.terminal) {
    const uint64_t count = workbench.terminal->output_count();
    terminal_output = count != shell.terminal_output_seen;
    shell.terminal_output_seen = count;
  }
  const bool animate = terminal_output || composer.mirrored_request.has_value() ||
                       (shell.extra_render > 0 && model.shell == state::Shell::Workbench) || toast_live ||
                       relay.pairing || login.busy;
  const bool running_changed = any_running != shell.any_running;
  shell.any_running = any_running;
  settings.updates->tick();
  // An update being downloaded or staged shows its progress as it goes.
  const UpdateStage update = n.update_stage ? n.update_stage(*this) : UpdateStage{};
  const bool updating = std::holds_alternative<update_stage::Downloading>(update) ||
                        std::holds_alternative<update_stage::Staging>(update);
  const auto* downloading = std::get_if<update_stage::Downloading>(&update);
  const uint32_t update_drawn = static_cast<uint32_t>(update.index()) << 8 | (downloading ? downloading->percent : 0u);
  const bool update_moved = update_drawn != shell.update_stage_drawn;
  shell.update_stage_drawn = update_drawn;
  bool cli_checked = false;
  if (settings.cli_updates) {
    std::lock_guard lock(settings.cli_updates->mutex);
    cli_checked = settings.cli_updates->checks != shell.cli_checks_drawn;
    shell.cli_checks_drawn = settings.cli_updates->checks;
  }
  bool stutter_ended = false;
  if (shell.last_stutter && now - *shell.last_stutter >= kStutterClearMs) {
    shell.last_stutter.reset();
    stutter_ended = true;
  }
  // The status bar's figures change on their own (a sampler thread, process counts): the
  // bar alone is rendered again for them, unless the whole window is anyway.
  const bool figures_changed = status_figures(*this) != shell.status_figures_drawn;
  const bool redraw = dashboard_done || cli_busy || changed || any_running || animate || running_changed ||
                      stutter_ended || signed_in_now || login_changed || review_read || files_listed || disk_changed ||
                      discovery_answered || update_moved || cli_checked;
  if (figures_changed && !redraw) {
    if (ui::Window* w = cx.app().window(window_)) w->refresh_part(std::string(kStatusBarPart));
  }
  const bool caret_shown =
      model.composer_focus || (model.input_target() == state::InputTarget::Editor && !model.editor->read_only);
  if (redraw) {
    cx.notify();
  } else {
    // A blinking caret alone is painted again without a new element tree: the caret
    // reads its phase when painted, and only its box differs from the last frame.
    const bool lit = caret_lit(*shell.caret_blink, now);
    if (caret_shown && lit != shell.caret_blink->lit) {
      shell.caret_blink->lit = lit;
      if (ui::Window* w = cx.app().window(window_)) w->repaint_live();
    }
  }

  // What other threads may change at any moment keeps the tick awake: an agent's
  // events or turn, a terminal, a background job whose result the tick takes, a timed
  // overlay. A one-off redraw (new status figures, a finished refresh) does not.
  const bool agents_pending = std::any_of(panes.panes.begin(), panes.panes.end(), [](const PaneState& p) {
    return p.agent_pending != AgentPending::None || p.transcript_load != nullptr;
  });
  // A terminal's output, the planner file's watch and the dashboard's refresh wake it
  // themselves: the terminal panel and the Workspace views rest like any other.
  const bool awake = changed || running_changed || signed_in_now || login_changed || agents_busy || agents_pending || animate || planner.job_running ||
                     model.file_picker_open || sidebar.review.list_loading || sidebar.review.diff_loading || pane_views.cli_checking_drawn ||
                     startup::first_frame_pending() || updating;
  plan_next_tick(cx.app(), now, awake, caret_shown);
}

void RootView::plan_next_tick(ui::App& app, double now, bool awake, bool caret_shown) {
  // A key or click counts as something going on.
  shell.last_awake = std::max(shell.last_awake, shell.caret_blink->since);
  if (awake) shell.last_awake = now;
  const double rest_after = options.tick_rest_after_ms;
  const bool resting = !(rest_after < 0 || now - shell.last_awake < rest_after);
  shell.health_rest.set(shell.health, resting);
  if (!resting) {
    arm_tick(app, *shell.tick_timer, kTickMs);
    return;
  }
  // Resting: the tick runs only for a duty that falls due on the clock. Everything
  // else that can change wakes it (input through the window's hook, other threads
  // through wake_window_ticks).
  std::optional<double> due;
  auto due_at = [&](double at) { due = due ? std::min(*due, at) : at; };
  if (caret_shown) {
    if (auto change = caret_next_change(*shell.caret_blink, now)) due_at(*change);
  }
  if (shell.last_stutter) due_at(*shell.last_stutter + kStutterClearMs);
  // A prompt from a paired device that no window took is answered when it expires.
  if (auto expiry = relay_node::next_prompt_expiry()) due_at(now + static_cast<double>(expiry->count()));
  // Saves that failed are tried again when their pause is over.
  for (const auto& [record, failed] : shell.failed_saves) due_at(failed.retry_at);
  // The planner file without a watch is looked at as before.
  if (!planner.watch) due_at(planner.last_check + kWorkspaceCheckMs);
  // A dashboard on screen refreshes on its own clock.
  if (model.shell == state::Shell::Workspace && model.workspace_tab == state::WorkspaceTab::Dashboard && dashboard.root &&
      !dashboard.busy) {
    due_at(dashboard.started_ms + dashboard::kRefreshMs);
  }
  // Nudges are due at the turn of a wall-clock minute.
  {
    const auto wall = options.wall_clock ? options.wall_clock() : std::chrono::system_clock::now();
    const auto since_minute = wall.time_since_epoch() % std::chrono::minutes(1);
    due_at(now + std::chrono::duration<double, std::milli>(std::chrono::minutes(1) - since_minute).count());
  }
  if (!due) {
    rest_tick(app, *shell.tick_timer);
    return;
  }
  arm_tick(app, *shell.tick_timer, std::max(*due - now, 1.0));
}

void RootView::tick_restored_agents(RootCx& cx) {
  if (startup::first_frame_pending()) return;
  ViewPanes view_panes(*this);
  for (RestoredAgent& agent : take_restored_agents(view_panes.window())) {
    cx.background<std::shared_ptr<RestoredAgentStart>>(
        [agent] { return std::make_shared<RestoredAgentStart>(start_restored_agent(agent)); },
        [agent](RootView& v, std::shared_ptr<RestoredAgentStart> started, RootCx& c) {
          ViewPanes panes_of_view(v);
          finish_restored_agent(panes_of_view.window(), agent, std::move(*started));
          c.notify();
        });
  }
}

std::optional<bool> RootView::cli_known(Provider provider) const {
  if (options.cli_installed) return options.cli_installed(provider);
  if (options.cli_known) return options.cli_known(provider);
  return agent::bridge::cli_installed_if_known(provider);
}

bool RootView::tick_cli_discovery() {
  if (!pane_views.cli_checking_drawn) return false;
  for (Provider p : {Provider::Claude, Provider::Codex}) {
    if (!cli_known(p)) return false;
  }
  pane_views.cli_checking_drawn = false;
  return true;
}

bool RootView::tick_sign_in() {
  // Another window of the app signed in or out since this one last looked.
  bool followed = false;
  const AccountShare& share = *settings.share;
  if (share.serial != settings.share_serial) {
    settings.share_serial = share.serial;
    followed = settings.signed_in != share.signed_in;
    settings.signed_in = share.signed_in;
  }
  settings.login = share.login;
  if (settings.signed_in) return followed;
  if (!nb().pick_up_sign_in(*this)) return followed;
  settings.signed_in = true;
  settings.share_serial = settings.share->publish(true);
  wake_window_ticks();
  return true;
}

namespace {

// The window that last gained the keyboard focus, of all the app's windows (0: none
// yet). Windows tick on the UI thread only.
ui::WindowId& looked_at_window() {
  static ui::WindowId id = 0;
  return id;
}

}  // namespace

void RootView::tick_record_notices() {
  if (shell.index_repair &&
      shell.index_repair->wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    const bool rebuilt = shell.index_repair->get();
    shell.index_repair.reset();
    // The sessions the rebuilt index found are listed under their projects.
    if (rebuilt) list_pane_projects(*this);
  }
  // Stored records reset or rebuilt (here or by another window): said once each, in
  // turn, so that a user never takes a kept-aside file for lost data. The window the
  // user last turned to says them (a window reopened at start comes up over the main
  // one); until a window gained the focus, or once that one is closed, any window.
  if (const ui::Window* window = app_ ? app_->window(window_) : nullptr;
      window && window->focus_gains() != shell.notice_focus_seen) {
    shell.notice_focus_seen = window->focus_gains();
    looked_at_window() = window_;
  }
  const ui::WindowId looked_at = looked_at_window();
  const bool mine = looked_at == 0 || looked_at == window_ || !app_ || app_->window(looked_at) == nullptr;
  for (auto& notice : mine ? braklog::take_record_notices() : std::vector<braklog::RecordNotice>{}) {
    const std::string file = base::utf8::lossy(notice.file.string());
    const std::string kept = base::utf8::lossy(notice.kept.string());
    using Kind = braklog::RecordNotice::Kind;
    std::string said;
    switch (notice.kind) {
      case Kind::KeptAside: said = brackwin_core::i18n::tf2(model.lang, "record.kept_aside", file, kept); break;
      case Kind::Rebuilt:
        said = notice.kept.empty() ? brackwin_core::i18n::tf(model.lang, "record.rebuilt", file)
                                   : brackwin_core::i18n::tf2(model.lang, "record.rebuilt_kept", file, kept);
        break;
      case Kind::Recovered:
        said = brackwin_core::i18n::tf2(
            model.lang, notice.recovered > 0 ? "record.session_recovered" : "record.session_unreadable", file, kept);
        break;
    }
    shell.record_notices.push_back(std::move(said));
  }
  if (shell.record_notices.empty() || shell.toast_countdown > 0) return;
  post_toast(std::move(shell.record_notices.front()));
  shell.record_notices.pop_front();
  // A sentence with paths takes longer to read than the usual toast.
  shell.toast_countdown = kToastTicks * 4;
}

void RootView::tick_permission_mirror() {
  const auto pending = agent::pending_numbered(*composer.perm);
  const auto& n = nb();
  if (pending && pending->number != composer.mirrored_request) {
    if (composer.mirrored_permission_id) n.retire_permission(*composer.mirrored_permission_id);
    const std::string session_id = current_session_id();
    const std::string id = n.register_permission(session_id);
    // A paired device reads the consent with the window's words around the servers.
    n.emit_permission(session_id, id,
                      pending->consent ? std::string(i18n::t(model.lang, "perm.mcp_consent")) + "\n" + pending->text
                                       : pending->text);
    composer.mirrored_request = pending->number;
    composer.mirrored_permission_id = id;
  } else if (!pending && composer.mirrored_request) {
    if (composer.mirrored_permission_id) n.retire_permission(*composer.mirrored_permission_id);
    composer.mirrored_request.reset();
    composer.mirrored_permission_id.reset();
  }
}

void RootView::tick_finished_turns() {
  const auto& n = nb();
  bool focused_finished = false;
  bool any_finished = false;
  // The next prompts, in pane order, each sent from its own pane with its own files:
  // the composer's draft and attachments stay as the user left them.
  std::vector<std::pair<size_t, PanePrompt>> sends;
  std::vector<size_t> finished_elsewhere;
  for (size_t i = 0; i < panes.panes.size(); ++i) {
    auto& pane = panes.panes[i];
    const bool running = pane.shared.running->load();
    if (pane.was_running && !running) {
      any_finished = true;
      // A finished compaction's summary is stored with the session by the save below.
      if (pane.compacting) {
        ViewPanes view_panes(*this);
        take_compaction_summary(view_panes.window(), i);
      }
      if (i == model.active_pane) {
        focused_finished = true;
      } else {
        finished_elsewhere.push_back(i);
      }
      if (auto queued = pane.take_queued()) sends.emplace_back(i, std::move(*queued));
    }
    pane.was_running = running;
  }
  if (any_finished) n.sync_ai_stream(*this);
  // Nobody is shown another pane's chips, but its reply loses the block all the same.
  for (size_t i : finished_elsewhere) {
    ViewPanes view_panes(*this);
    cut_turn_suggestions(view_panes.window(), i);
    // Titled from its own first prompt, as the focused pane's session is.
    auto& pane = panes.panes[i];
    const std::optional<std::string> root = i < model.pane_roots.size() ? model.pane_roots[i] : std::nullopt;
    const TurnOrigin there{project_of(root), pane.session_label};
    if (pane.turn_origin && *pane.turn_origin == there &&
        model.retitle_session(pane.session_label, pane.messages, there.project)) {
      pane.renamed_from = there;
    }
    pane.turn_origin.reset();
  }

  if (focused_finished && model.active_pane < panes.panes.size()) {
    auto& pane = panes.panes[model.active_pane];
    const TurnOrigin here{project_of(focused_root()), model.session_label};
    if (pane.turn_origin && *pane.turn_origin == here) {
      // The session's file and index entry move with its new title.
      if (model.apply_auto_title()) pane.renamed_from = here;
      ViewPanes view_panes(*this);
      take_turn_suggestions(view_panes.window(), model.active_pane);
    } else {
      model.suggestions.clear();
    }
    pane.turn_origin.reset();
    shell.periodic_save_at.reset();
  }
  for (auto& [pane, prompt] : sends) {
    // A prompt the pane no longer takes stays with its reason, as one typed now would.
    PanePrompt kept = prompt;
    if (n.send_prompt(*this, pane, std::move(prompt))) {
      ViewPanes view_panes(*this);
      keep_refused_prompt(view_panes.window(), pane, std::move(kept));
    }
  }

  if (any_finished) {
    save_session();
    return;
  }
  if (model.active_pane >= panes.panes.size()) return;
  const auto& focused = panes.panes[model.active_pane];
  const bool busy = focused.mode == PaneMode::Brak ? focused.shared.running->load()
                                                   : (focused.bridge && focused.bridge->turn_output_seen());
  const double now = app_->now_ms();
  if (busy && (!shell.periodic_save_at || now - *shell.periodic_save_at > kPeriodicSaveMs)) {
    n.sync_ai_stream(*this);
    save_session();
    shell.periodic_save_at = now;
    shell.stream_save_at = now;
    return;
  }
  // A built-in reply streaming in any pane is saved as it grows, about a second behind
  // the screen; the copies are taken here, the files written on the save's own thread.
  const bool unsaved = std::any_of(panes.panes.begin(), panes.panes.end(), [](const PaneState& p) {
    return p.reply_unsaved && p.shared.running->load(std::memory_order_acquire);
  });
  if (unsaved && (!shell.stream_save_at || now - *shell.stream_save_at >= kStreamSaveMs)) {
    save_session();
    shell.stream_save_at = now;
  }
}

void RootView::tick_remote_prompts() {
  // A prompt that no window takes is answered in the windows' language.
  relay_node::set_answer_language(model.lang);
  // What this window can take: its CLI panes' sessions and its current built-in one.
  std::vector<std::string> routes;
  for (const auto& pane : panes.panes) {
    if (pane.mode != PaneMode::Brak && pane.bridge && pane.resume) routes.push_back(*pane.resume);
  }
  const std::string current = current_session_id();
  routes.push_back(current);
  views_registry().set_routes(this, routes);
  const auto last_focused = views_registry().last_focused();
  const bool takes_over = !last_focused || *last_focused == window_;

  auto taken = nb().take_inbox([&](const std::string& id, const std::string& text) {
    if (base::utf8::trim(text).empty()) return takes_over;
    if (std::find(routes.begin(), routes.end(), id) != routes.end()) return true;
    if (auto resume = resume_spec(id)) {
      if (!agent::bridge::is_safe_resume_id(resume->second)) return takes_over;
      return takes_over && !views_registry().routed_elsewhere(this, id);
    }
    if (id.starts_with("claude:") || id.starts_with("codex:")) return takes_over;
    return false;
  });

  const auto& n = nb();
  for (const auto& [id, text] : taken) {
    if (base::utf8::trim(text).empty()) continue;
    const auto resume = resume_spec(id);
    if (resume && agent::bridge::is_safe_resume_id(resume->second)) {
      n.ensure_pane_state(*this);
      std::optional<size_t> found;
      for (size_t i = 0; i < panes.panes.size(); ++i) {
        const auto& p = panes.panes[i];
        if (p.resume == id && p.mode != PaneMode::Brak && p.bridge) {
          found = i;
          break;
        }
      }
      if (found && *found != model.active_pane) {
        // A refused prompt is answered with the pane's reason, as an unhandled one is.
        if (auto why = n.send_prompt(*this, *found, PanePrompt{text, {}})) relay_node::answer_refused_prompt(id, *why);
        continue;
      }
      if (!found && model.active_pane < panes.panes.size()) {
        panes.panes[model.active_pane].resume = id;
        n.set_pane_mode(*this, model.active_pane, pane_mode_of(resume->first));
      }
    } else if (id != current) {
      braklog::warn("brackwin", "원격 send 세션 불일치 — 드롭(req={})", id);
      relay_node::answer_unhandled_prompt(id);
      continue;
    }
    if (auto why = n.send_prompt(*this, model.active_pane, PanePrompt{text, {}})) {
      relay_node::answer_refused_prompt(id, *why);
    }
  }
}

void RootView::tick_remote_answers() {
  if (!composer.mirrored_permission_id || !composer.mirrored_request) return;
  for (uint8_t decision : nb().take_perm_answers(*composer.mirrored_permission_id)) {
    if (decision != 0 && decision != 1 && decision != 2) continue;
    if (agent::resolve_request(*composer.perm, *composer.mirrored_request, decision != 1)) break;
  }
}

void RootView::tick_pairing() {
  if (!relay.pairing || !relay.pairing_text.empty()) return;
  std::optional<std::string> text;
  std::optional<relay_node::PairFailure> failure;
  std::string reason;
  std::optional<auth::ServiceFailure> cause;
  {
    std::lock_guard lock(relay.pairing_slot->mutex);
    text = std::move(relay.pairing_slot->text);
    relay.pairing_slot->text.reset();
    failure = std::exchange(relay.pairing_slot->failure, std::nullopt);
    reason = std::move(relay.pairing_slot->reason);
    relay.pairing_slot->reason.clear();
    cause = std::exchange(relay.pairing_slot->cause, std::nullopt);
  }
  if (text && !text->empty()) {
    // A code wins, even one that comes after the window gave up waiting.
    relay.pairing_text = std::move(*text);
    relay.pairing_failure.reset();
    return;
  }
  if (relay.pairing_failure) return;
  if (failure) {
    relay.pairing_failure = failure;
    relay.pairing_reason = std::move(reason);
    relay.pairing_cause = std::move(cause);
  } else if (app_->now_ms() - relay.pairing_started_ms >= static_cast<double>(relay_node::kPairCodeWait.count())) {
    relay.pairing_failure = relay_node::PairFailure::Failed;
    relay.pairing_reason = std::string(brackwin_core::i18n::t(model.lang, "pair.no_answer"));
    relay.pairing_cause.reset();
  }
}

void RootView::tick_workspace(RootCx& cx) {
  if (planner.job_running) return;
  const double now = cx.app().now_ms();
  const auto path = planner.path;

  // External change: reload only while no local edit is pending.
  const bool told = planner.disk_changed->exchange(false);
  if (told || now - planner.last_check >= kWorkspaceCheckMs) {
    if (!planner.watch) start_planner_watch();
    planner.last_check = now;
    const auto stamp = ws::stamp_of(path);
    // A store that could not be read is read again whenever its file changes, also
    // when a link that led nowhere finds its file.
    if ((stamp.exists || planner.unreadable) && (!planner.seen || !(stamp == *planner.seen))) {
      bool clean;
      {
        std::lock_guard lock(planner.store->mutex);
        clean = planner.store->store == planner.snapshot;
      }
      if (clean) {
        planner.job_running = true;
        cx.background<base::Result<std::optional<ws::WorkspaceStore>>>(
            [path] { return ws::read(path); },
            [stamp](RootView& v, base::Result<std::optional<ws::WorkspaceStore>> read, RootCx& c) {
              v.planner.job_running = false;
              if (!read.ok()) {
                if (!v.planner.unreadable) braklog::warn("brackwin", "planner cannot be read: {}", read.error().chain());
                v.planner.unreadable = read.error();
                v.planner.seen = stamp;
                c.notify();
                return;
              }
              if (v.planner.unreadable) {
                v.planner.unreadable.reset();
                c.notify();
              }
              auto& loaded = read.value();
              if (!loaded) return;
              {
                std::lock_guard lock(v.planner.store->mutex);
                if (!(v.planner.store->store == v.planner.snapshot)) return;  // edited meanwhile
                v.planner.store->store = *loaded;
              }
              braklog::info("brackwin", "workspace.json 외부 변경 감지 — 리로드(칸반 {} 칼럼, 이벤트 {})",
                            loaded->kanban.columns.size(), loaded->events.size());
              v.planner.snapshot = std::move(*loaded);
              v.planner.seen = stamp;
              c.notify();
            });
        return;
      }
    }
  }

  // Local edits: merged into the file by the commit, under its lock, off this thread.
  // After a failed commit the edits stay pending and are committed again when the
  // pause is over, also with no further change.
  if (auto failed = shell.failed_saves.find(SavedRecord::Planner);
      failed != shell.failed_saves.end() && now < failed->second.retry_at) {
    return;
  }
  ws::WorkspaceStore local;
  {
    std::lock_guard lock(planner.store->mutex);
    if (planner.store->store == planner.snapshot) {
      // Edits undone while the save failed: the file holds what is shown.
      save_succeeded(SavedRecord::Planner);
      return;
    }
    local = planner.store->store;
  }
  planner.job_running = true;
  cx.background<base::Result<ws::CommitResult>>(
      [path, base = planner.snapshot, local, recovery = planner.recovery] {
        // Until they reach the file, the changes are also kept where an end without a
        // question (a signal, the session ending) leaves them for the next start.
        return recovery->commit({base, local}, [&] { return ws::commit_local(path, base, local); });
      },
      [local](RootView& v, base::Result<ws::CommitResult> result, RootCx& c) {
        v.planner.job_running = false;
        if (!result) {
          // Logged once per run of failures; the retries that follow only at debug.
          if (!v.shell.failed_saves.count(SavedRecord::Planner)) {
            braklog::warn("brackwin", "워크스페이스 저장 실패: {}", result.error().chain());
          }
          const auto before = v.failed_save_notice();
          v.save_failed(SavedRecord::Planner, result.error(), c.app().now_ms());
          if (v.failed_save_notice() != before) c.notify();
        } else {
          if (v.shell.failed_saves.count(SavedRecord::Planner)) {
            v.save_succeeded(SavedRecord::Planner);
            c.notify();
          }
          const auto& written = result->written;
          {
            std::lock_guard lock(v.planner.store->mutex);
            auto& shared = v.planner.store->store;
            // Edits made while the commit ran are applied again over what was written.
            shared = shared == local ? written : ws::merge(local, shared, written);
          }
          BRAKLOG_DEBUG("brackwin", "워크스페이스 저장(투두 {}, 이벤트 {})", written.todos.size(),
                        written.events.size());
          v.planner.snapshot = written;
          if (!(written == local)) c.notify();
        }
        v.planner.seen = ws::stamp_of(v.planner.path);
      });
}

void RootView::start_planner_watch() {
  auto watch = base::FileWatch::start(planner.path, [flag = planner.disk_changed] {
    flag->store(true);
    wake_window_ticks();
  });
  if (watch) planner.watch = std::move(*watch);
}

void RootView::tick_nudges() {
  const auto wall = options.wall_clock ? options.wall_clock() : std::chrono::system_clock::now();
  const time_t t = std::chrono::system_clock::to_time_t(wall);
  tm local{};
  localtime_r(&t, &local);
  const auto minute = static_cast<uint32_t>(local.tm_hour * 60 + local.tm_min);
  if (planner.nudge_minute == minute) return;
  planner.nudge_minute = minute;
  const auto today = workspace::today_ymd(wall);
  std::vector<brackwin_core::calendar::NudgeItem> items;
  {
    std::lock_guard lock(planner.store->mutex);
    items = brackwin_core::calendar::today_nudge_items(planner.store->store.events, today);
  }
  if (items.empty()) return;
  std::vector<workspace::NudgeCandidate> candidates;
  for (const auto& item : items) candidates.push_back({item.start_minute, item.key});
  const i18n::Lang lang = model.lang;
  const auto nudge_posted_elsewhere = [this](const std::string& key) {
    for (const auto& e : views_registry().entries()) {
      if (e.view != this && e.view->app_ == app_ && e.view->planner.fired_nudges.contains(key)) return true;
    }
    return false;
  };
  for (const auto& nudge : workspace::due_nudges(minute, candidates, kNudgeLeadMinutes)) {
    if (!planner.fired_nudges.insert(nudge.title).second) continue;
    // A nudge is the application's: one that another of its windows posted is not
    // posted again here.
    if (nudge_posted_elsewhere(nudge.title)) continue;
    std::string title;
    for (const auto& item : items) {
      if (item.key == nudge.title) {
        title = item.title;
        break;
      }
    }
    const std::string message =
        nudge.minutes_until == 0
            ? i18n::tf(lang, "nudge.now", title)
            : i18n::tf2(lang, "nudge.soon", std::to_string(nudge.minutes_until), title);
    show_nudge(strip_notice(i18n::t(lang, "nudge.title")), strip_notice(message));
    base::json::Json meta = base::json::Json::object();
    meta["minutes_until"] = nudge.minutes_until;
    feature_track::track("workspace.nudge.fired", std::move(meta));
  }
}

}  // namespace brackwin
