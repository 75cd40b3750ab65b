// The composer's stack, top to bottom: approval dock, CLI permission card, question
// dock, responding line, resume, rerun and no-gateway notices, quick replies, chips
// row, CLI update rows, queue pill, suggestions, attachments, then the input row and
// the popovers.

#include <fmt/format.h>

#include <limits>
#include <mutex>
#include <optional>

#include "agent/approval.h"
#include "agent/mcp_consent.h"
#include "base/utf8.h"
#include "brackwin/composer/queue.h"
#include "brackwin/composer/view/composer_parts.h"
#include "brackwin/composer/view/composer_views.h"
#include "brackwin/panes/awaiting.h"
#include "brackwin/panes/focus.h"
#include "brackwin/panes/pane_modes.h"
#include "brackwin/panes_entries.h"
#include "brackwin/shell/chords.h"
#include "brackwin/updates/cli_version_check.h"
#include "brackwin_core/i18n/i18n.h"
#include "brackwin_core/theme.h"

namespace brackwin {

namespace i18n = brackwin_core::i18n;
using brackwin_core::state::ChatRole;
using brackwin_core::state::PermissionMode;

namespace composer_view {

// Reads the focused pane once per frame into a value that the row builders share, so they all
// judge the same pane. With no entry at active_pane, pane stays unset and mode keeps its default,
// while index is still filled in; that is why the builders test f.pane before using it. The
// pointer goes into v.panes.panes, so it must not outlive the frame: click handlers look the
// active pane up again.
Focus focus_of(RootView& v) {
  Focus f;
  f.index = v.model.active_pane;
  if (f.index < v.panes.panes.size()) {
    f.pane = &v.panes.panes[f.index];
    f.mode = f.pane->mode;
  }
  // Asked by index and outside the bounds test, so the answer is also taken for a pane that has no
  // entry in the list.
  f.busy = pane_busy(v.panes, f.index);
  return f;
}

// Returns a view, not a copy: `otherwise` must outlive the result. The callers here pass literals,
// "CLI" on the permission card and "Brackwin" on the responding line.
std::string_view provider_label(PaneMode mode, std::string_view otherwise) {
  if (mode == PaneMode::Claude) return "Claude";
  if (mode == PaneMode::Codex) return "Codex";
  return otherwise;
}

// Styling alone: the caller adds the label and the click handler. The quick replies and the
// built-in agent's permission chip share it, so a change here shows in both.
ui::Div outlined_chip(ui::ElementId id) {
  return ui::div()
      .id(std::move(id))
      .p_y(ui::rem(0.25))
      .p_x(ui::rem(0.5))
      .rounded(ui::rem(0.375))
      .border(ui::px(1))
      .border_color(theme(11))
      .bg(theme(4))
      .text_size(ui::rem(0.75))
      .text_color(theme(7))
      .cursor_pointer()
      .hover([](ui::Style& s) { s.bg(theme(5)); });
}

// Runs f first and asks for the re-render after it, so the next frame draws the state f left
// behind. The view is handed over at click time; handlers should capture plain values such as a
// number or a provider, never the Focus or a reference into this frame's lists. A handler that
// wants the window, or wants to decide itself whether to notify, goes through view_click directly,
// as the rerun button does.
ui::ClickHandler on_click(RootCx& cx, std::function<void(RootView&)> f) {
  return view_click(cx, [f = std::move(f)](RootView& v, ui::Window&, RootCx& c) {
    f(v);
    c.notify();
  });
}

}  // namespace composer_view

namespace {

using namespace composer_view;

constexpr const char* kClaudeModels[] = {"opus", "sonnet", "haiku", "opus[1m]", "sonnet[1m]", "default"};
// The position is the value: chips_row casts the index of a label straight to ModelMode and
// compares it with the current mode. Reordering the labels without the enum would make a chip
// select another mode than the one it names.
constexpr const char* kModelModeLabels[] = {"Flow", "Logic", "Architect"};

ui::Rgba ui_colour(const brackwin_core::theme::Rgba& c) { return ui::Rgba{c.r, c.g, c.b, c.a}; }

ui::Div small_text(std::string text, size_t colour) {
  return ui::div().text_size(ui::rem(0.75)).text_color(theme(colour)).child(std::move(text));
}


ui::Div accept(const char* id, std::string label) {
  return accept_button(id, std::move(label)).cursor_pointer().hover([](ui::Style& s) { s.opacity(0.85f); });
}

ui::Div buttons() { return ui::div().flex().flex_row().items_center().gap(ui::rem(0.5)); }

// A notice line: its text, then its buttons. The text takes the room the buttons leave
// and wraps in it, so that a long warning is read whole in a narrow window.
ui::Div notice(const char* id, std::string text) {
  return ui::div()
      .id(id)
      .flex()
      .flex_row()
      .items_center()
      .gap(ui::rem(0.75))
      .p_y(ui::rem(0.375))
      .p_x(ui::rem(0.75))
      .rounded(ui::rem(0.375))
      .bg(theme(4))
      .child(small_text(std::move(text), 7).id("notice-text").flex_1().min_w(ui::px(0)));
}

// 1. The built-in agent's request, with the number it was posted under: a click on a
//    dock that a newer request replaced answers nothing.
std::optional<ui::AnyElement> approval_dock(RootView& v, const Focus& f, RootCx& cx) {
  // A CLI pane asks through its own cli_permission, drawn by the next card, so the two cards never
  // show for the same pane.
  if (f.cli()) return std::nullopt;
  const auto pending = agent::pending_numbered(*v.composer.perm);
  // Another pane's request is that pane's to answer: the dock of the pane that asked
  // shows it (the line of busy panes says that one waits).
  if (!pending || pending->pane != f.index) return std::nullopt;
  const auto lang = v.model.lang;
  // Copied into a plain integer because the click handlers run long after `pending` is gone.
  const uint64_t number = pending->number;
  // The project's MCP servers are programs to start, one per line, not a command to run.
  const char* prompt = pending->consent ? "perm.mcp_consent" : "perm.dock_prompt";
  // A command gets a shell-like prefix, so "ls -l" is shown as "$ ls -l"; a consent list is shown
  // unchanged.
  std::string command = pending->consent ? pending->text : "$ " + pending->text;
  // Variables that change which code a server runs are marked in the list; the mark is
  // explained in the interface language.
  const bool marked = pending->consent && pending->text.find("\n" + std::string(agent::mcp::kChangesWhatRunsMark)) !=
                                              std::string::npos;
  auto card = prompt_card("perm-dock");
  card.child(small_text(std::string(i18n::t(lang, prompt)), 7).id("perm-dock-prompt"))
      .child(small_text(std::move(command), 8).id("perm-dock-command").font_mono());
  // child() changes the card in place, which lets this optional line sit between the command and
  // the buttons without breaking the chain into two versions.
  if (marked) card.child(small_text(std::string(i18n::t(lang, "perm.mcp_consent_env")), 7).id("perm-dock-env-note"));
  card.child(buttons()
                 .child(accept("perm-approve", std::string(i18n::t(lang, "perm.approve")))
                            .on_click(on_click(cx, [number](RootView& view) {
                              view.nb().resolve_permission(view, true, number);
                            })))
                 .child(quiet_button("perm-deny", std::string(i18n::t(lang, "perm.deny")))
                            .on_click(on_click(cx, [number](RootView& view) {
                              view.nb().resolve_permission(view, false, number);
                            }))));
  return card;
}

// 2.
std::optional<ui::AnyElement> cli_permission_card(RootView& v, const Focus& f, RootCx& cx) {
  // The request is kept in the pane itself, so the card follows the focus: moving to another pane
  // hides it without answering it, and coming back shows it again for as long as the pane still
  // holds it.
  if (!f.pane || !f.pane->cli_permission) return std::nullopt;
  const auto lang = v.model.lang;
  const auto& request = *f.pane->cli_permission;
  auto c = prompt_card("cli-perm-card")
               .child(small_text(i18n::tf2(lang, "perm.request", provider_label(f.mode, "CLI"), request.tool_name), 7)
                          .id("cli-perm-title"));
  // An input with nothing visible in its first part gives an empty preview, and the card then has
  // just its title and buttons rather than a blank line.
  const std::string preview = cli_permission_preview(request.input);
  if (!preview.empty()) c.child(small_text(preview, 8).id("cli-perm-preview").font_mono());
  // Makes one handler per button; `allow` is captured by value in the inner function, so nothing
  // refers back to this call once the card is built.
  auto answer = [](bool allow) {
    return [allow](RootView& view) { view.nb().respond_cli_perm(view, allow); };
  };
  return c.child(buttons()
                     .child(accept("cli-perm-allow", std::string(i18n::t(lang, "perm.approve")))
                                .on_click(on_click(cx, answer(true))))
                     .child(quiet_button("cli-perm-deny", std::string(i18n::t(lang, "perm.deny")))
                                .on_click(on_click(cx, answer(false)))));
}

// 4. Every busy pane but the focused one, by agent name in order of first appearance.
std::optional<ui::AnyElement> responding_line(RootView& v, const Focus& f) {
  // A vector rather than a map, because the order of insertion is the order on screen.
  // provider_label yields at most three different names here, so the linear search stays short,
  // and the views may be kept because they point to literals.
  std::vector<std::pair<std::string_view, size_t>> names;
  std::vector<std::string_view> awaiting;
  // At least one pane is looked at even when there are no roots yet: pane 0 can then still be
  // busy.
  const size_t count = std::max<size_t>(v.model.pane_roots.size(), 1);
  for (size_t i = 0; i < count; ++i) {
    if (i == f.index || !pane_busy(v.panes, i)) continue;
    // A waiting pane is listed by itself and leaves the loop here, so it is not counted as
    // responding too. Two waiting Claude panes give two entries, while two responding ones are
    // merged into one entry with the number 2.
    if (pane_awaits_answer(v.panes, i, v.composer.perm.get())) {
      // An index past the pane list is taken for the built-in agent and so appears as "Brackwin".
      const PaneMode mode = i < v.panes.panes.size() ? v.panes.panes[i].mode : PaneMode::Brak;
      awaiting.push_back(provider_label(mode, "Brackwin"));
      continue;
    }
    const PaneMode mode = i < v.panes.panes.size() ? v.panes.panes[i].mode : PaneMode::Brak;
    const std::string_view name = provider_label(mode, "Brackwin");
    auto it = std::find_if(names.begin(), names.end(), [&](const auto& n) { return n.first == name; });
    if (it == names.end()) {
      names.emplace_back(name, 1);
    } else {
      ++it->second;
    }
  }
  if (names.empty() && awaiting.empty()) return std::nullopt;
  const auto lang = v.model.lang;
  std::string joined;
  // The panes waiting for the user come first: they need the user, the others do not.
  for (std::string_view name : awaiting) {
    if (!joined.empty()) joined += " · ";
    joined += "✋ " + i18n::tf(lang, "status.awaiting_answer", name);
  }
  // The turning arrow stands once before the whole responding group, not before each name. With
  // Claude waiting, two Codex panes and one built-in pane at work, the line reads: hand and
  // Claude, dot, arrow and Codex with 2, dot, Brackwin, then the moving dots.
  if (!names.empty()) {
    if (!joined.empty()) joined += " · ";
    joined += "⟳ ";
  }
  // joined.empty() cannot tell the first name here, since the arrow has already been appended;
  // without this flag a separator would follow the arrow.
  bool first = true;
  for (const auto& [name, n] : names) {
    if (!first) joined += " · ";
    first = false;
    joined += n == 1 ? i18n::tf(lang, "status.responding", name)
                     : i18n::tf2(lang, "status.responding_many", name, std::to_string(n));
  }
  // The dots move with the window's tick and belong to the responding group: a line with nothing
  // but waiting panes stands still.
  if (!names.empty()) joined += responding_dots(v.shell.tick);
  return small_text(std::move(joined), 9).id("responding-line");
}

// 5. Only a CLI pane's turn can be resumed; any other click only re-renders.
std::optional<ui::AnyElement> resume_notice(RootView& v, const Focus& f, RootCx& cx) {
  // Hidden while the pane is busy, since the request to go on is a new turn and has to wait for
  // the running one.
  if (!f.pane || !f.pane->cli_interrupted || f.busy) return std::nullopt;
  const auto lang = v.model.lang;
  return notice("cli-resume-notice", std::string(i18n::t(lang, "cli.resume.stopped")))
      .child(accept("cli-resume", std::string(i18n::t(lang, "cli.resume.action"))).on_click(on_click(cx, [](RootView& view) {
        // The focus may have moved since the frame was drawn, so the pane is looked up and its
        // mode checked now; the Focus of that frame is not used.
        const size_t p = view.model.active_pane;
        if (p >= view.panes.panes.size() || view.panes.panes[p].mode == PaneMode::Brak) return;
        // Cleared before sending, so the notice does not come back once the resumed turn ends,
        // unless something sets the flag again.
        view.panes.panes[p].cli_interrupted = false;
        // Sent in the user's name, so in the user's language.
        view.nb().bridge_send_with_images(view, p, std::string(i18n::t(view.model.lang, "cli.resume.request")), {});
      })));
}

// 6. Stop the running turn and send the last user message again once it has ended.
void on_perm_rerun_click(RootView& v, ui::Window&, RootCx& cx) {
  const size_t p = v.model.active_pane;
  if (p >= v.panes.panes.size()) return;
  v.panes.panes[p].rerun_notice.reset();
  const auto& messages = v.model.messages;
  // Searches from the back, so the newest message of the user is found even when answers of the
  // agent follow it. Without a user message there is nothing to repeat, and the running turn is
  // left alone.
  const auto last_user = std::find_if(messages.rbegin(), messages.rend(),
                                      [](const auto& m) { return m.role == ChatRole::User; });
  if (last_user == messages.rend()) return;
  // Queued before the stop, so that the text is already in place when the turn ends. In the
  // opposite order the end of the turn could come first and find nothing to send.
  v.panes.panes[p].queued = last_user->text;
  v.nb().stop_agent(v);
  cx.notify();
}

std::optional<ui::AnyElement> rerun_notice(RootView& v, const Focus& f, RootCx& cx) {
  // The reverse of the resume notice: it needs a busy pane, because its button stops the running
  // turn. The stored value fills the placeholder in the text.
  if (!f.pane || !f.pane->rerun_notice || !f.busy) return std::nullopt;
  const auto lang = v.model.lang;
  return notice("perm-rerun-notice", i18n::tf(lang, "perm.rerun.notice", *f.pane->rerun_notice))
      .child(accept("perm-rerun", std::string(i18n::t(lang, "perm.rerun.action")))
                 .on_click(view_click(cx, on_perm_rerun_click)));
}

// After a prompt the built-in agent could not take for want of a gateway: how to
// configure one, and the installed CLI agents this pane can switch to instead.
std::optional<ui::AnyElement> no_gateway_notice(RootView& v, const Focus& f, ui::Window& w, RootCx& cx) {
  if (!f.pane || f.mode != PaneMode::Brak || !f.pane->no_gateway) return std::nullopt;
  auto chips = ui::div().flex().flex_row().flex_wrap().items_center().gap(ui::rem(0.375));
  const std::pair<Provider, bool> agents[] = {{Provider::Claude, v.model.claude_enabled},
                                              {Provider::Codex, v.model.codex_enabled}};
  // Decides between the two loops. With Claude enabled but missing and Codex installed, the first
  // loop draws Codex and the second adds nothing. With Claude enabled, Codex off and neither
  // installed, the second loop draws Claude's chip, which then offers the installation.
  bool any = false;
  for (const auto& [provider, enabled] : agents) {
    if (!enabled || !v.nb().cli_agent_installed(v, provider)) continue;
    chips.child(v.nb().render_pane_provider_chip(
        v, f.index, provider, provider == Provider::Claude ? "no-gateway-claude" : "no-gateway-codex", w, cx));
    any = true;
  }
  // With no agent installed the ways after the colon are installing one (its chip asks
  // first), or, with both turned off, turning one on.
  for (const auto& [provider, enabled] : agents) {
    // Once an installed agent has been offered this loop draws nothing, so the ids it shares with
    // the first loop cannot occur twice in one frame.
    if (any || !enabled) continue;
    chips.child(v.nb().render_pane_provider_chip(
        v, f.index, provider, provider == Provider::Claude ? "no-gateway-claude" : "no-gateway-codex", w, cx));
  }
  if (!v.model.claude_enabled && !v.model.codex_enabled) {
    chips.child(small_text(std::string(i18n::t(v.model.lang, "agent.no_gateway.agents_off")), 8).id("no-gateway-off"));
  }
  return ui::div()
      .id("no-gateway-notice")
      .flex()
      .flex_col()
      .gap(ui::rem(0.375))
      .p_y(ui::rem(0.375))
      .p_x(ui::rem(0.75))
      .rounded(ui::rem(0.375))
      .bg(theme(4))
      .border_l(ui::px(2))
      .border_color(theme(14))
      .child(small_text(std::string(i18n::t(v.model.lang, "agent.no_gateway")), 7).id("no-gateway-text"))
      .child(chips);
}

// 7. The key is sent as typed, and only while the pane is still idle.
std::optional<ui::AnyElement> quick_replies(RootView& v, const Focus& f, RootCx& cx) {
  // An open question dock takes the answer in its own way, so the replies make room for it; a busy
  // pane could not take one.
  if ((f.pane && f.pane->cli_question) || f.busy) return std::nullopt;
  const auto options = v.nb().active_cli_options(v);
  if (options.empty()) return std::nullopt;
  auto row = ui::div().id("quick-replies").flex().flex_row().flex_wrap().gap(ui::rem(0.375));
  for (const auto& [key, text] : options) {
    // The key does three jobs: for the option "2" with the text "No" the chip reads "2. No", its
    // id is numbered 2, and a click sends just "2" to the CLI.
    row.child(outlined_chip(ui::ElementId("qr", quick_reply_number(key)))
                  .on_click(on_click(cx,
                                     [key = key](RootView& view) {
                                       const size_t p = view.model.active_pane;
                                       if (pane_busy(view.panes, p)) return;
                                       view.nb().bridge_send_with_images(view, p, key, {});
                                     }))
                  .child(fmt::format("{}. {}", key, text)));
  }
  return row;
}

// The built-in agent's chips, in the look of the CLI model chips.
ui::Div chip(ui::ElementId id, std::string label, bool current) {
  return ui::div()
      .id(std::move(id))
      .p_y(ui::rem(0.25))
      .p_x(ui::rem(0.5))
      .rounded(ui::rem(0.375))
      .text_size(ui::rem(0.75))
      .text_color(theme(current ? 6 : 8))
      .when(current, [](ui::Div& d) { d.bg(theme(4)); })
      .cursor_pointer()
      .hover([](ui::Style& s) { s.bg(theme(5)); })
      .child(std::move(label));
}

// The CLI permission chip's colour class per mode byte.
unsigned cli_perm_class(agent::bridge::CliPermMode mode) {
  // Indexed by the mode itself, so the entries must stay in the order of the mode values. Mode 5
  // gives class 2; mode 7 lies past the seven entries and falls back to class 0.
  static constexpr unsigned kClasses[] = {1, 2, 3, 0, 0, 2, 3};
  return mode < std::size(kClasses) ? kClasses[mode] : 0;
}

ui::AnyElement permission_chip(RootView& v, const Focus& f, RootCx& cx) {
  if (f.cli()) {
    const auto* bridge = f.pane ? f.pane->bridge.get() : nullptr;
    // Before the pane has a bridge there is no live mode to read, so the label shows the
    // provider's default one. The colour then does not go through the class table but takes class
    // 3.
    const agent::bridge::CliPermMode mode = bridge                       ? bridge->perm()
                                            : f.mode == PaneMode::Claude ? agent::bridge::kClaudeDefaultPerm
                                                                         : agent::bridge::kCodexDefaultPerm;
    const std::string label(cli_perm_label(v.model.lang, mode));
    const auto colours = brackwin_core::theme::perm_chip(bridge ? cli_perm_class(bridge->perm()) : 3);
    return ui::div()
        .id("cli-perm-mode")
        .flex_shrink_0()
        .p_y(ui::rem(0.25))
        .p_x(ui::rem(0.5))
        .rounded(ui::rem(0.375))
        .border(ui::px(1))
        .border_color(ui_colour(colours.border))
        .bg(ui_colour(colours.background))
        .text_size(ui::rem(0.75))
        .text_color(ui_colour(colours.text))
        .cursor_pointer()
        .on_click(on_click(cx, [](RootView& view) { view.nb().cycle_cli_perm(view); }))
        .child(label);
  }
  static constexpr const char* kKeys[] = {"perm.acceptEdits", "perm.plan", "perm.bypass"};
  // Used as an index into the keys, which therefore follow the order of PermissionMode. The clamp
  // below keeps a value of 3 or more inside the array by showing the third label.
  const auto mode = static_cast<size_t>(v.model.permission_mode);
  return outlined_chip("perm-mode")
      .flex()
      .flex_row()
      .items_center()
      .flex_shrink_0()
      .gap(ui::rem(0.375))
      .on_click(on_click(cx, [](RootView& view) { view.nb().cycle_permission_mode(view); }))
      .child(std::string(i18n::t(v.model.lang, kKeys[std::min<size_t>(mode, 2)])))
      .child(ui::div().id("perm-mode-hint").text_color(theme(9)).child(chord({"shift", "Tab"})));
}

// 8. Model or model-mode chips, the pane's provider chips, and the permission chip.
ui::AnyElement chips_row(RootView& v, const Focus& f, ui::Window& w, RootCx& cx) {
  // As wide as its chips in one line when there is room; else it takes a line of its own
  // (the permission chip goes below it) rather than squeezing its chips one per line.
  auto left = ui::div()
                  .id("composer-chips")
                  .flex()
                  .flex_row()
                  .items_center()
                  .flex_wrap()
                  .gap(ui::rem(0.25))
                  .flex_grow()
                  .min_w(ui::px(0));
  // The CLI chips come from the neighbour table, Claude's from the fixed list above and Codex's
  // from the list held with the panes. The built-in agent's three are made here.
  if (f.mode == PaneMode::Claude) {
    left.children(v.nb().render_cli_model_chips(v, {std::begin(kClaudeModels), std::end(kClaudeModels)}, w, cx));
  } else if (f.mode == PaneMode::Codex) {
    left.children(v.nb().render_cli_model_chips(v, v.panes.codex_models, w, cx));
  } else {
    for (size_t m = 0; m < std::size(kModelModeLabels); ++m) {
      left.child(chip(ui::ElementId("mode", static_cast<int64_t>(m)), kModelModeLabels[m],
                      static_cast<size_t>(v.model.mode) == m)
                     .on_click(on_click(cx, [m](RootView& view) {
                       // These chips are drawn for the built-in agent, but the active pane may
                       // have become a CLI pane by the time of the click; it is then switched back
                       // first, so that the chosen mode applies to it.
                       const size_t p = view.model.active_pane;
                       if (p < view.panes.panes.size() && view.panes.panes[p].mode != PaneMode::Brak) {
                         view.nb().set_pane_mode(view, p, PaneMode::Brak);
                       }
                       view.model.mode = static_cast<brackwin_core::state::ModelMode>(m);
                       // The mode is held twice, for the window and for the pane, and both are set
                       // before persist_settings, so the settings are saved with the new choice in
                       // place.
                       if (p < view.panes.panes.size()) view.panes.panes[p].model_mode = view.model.mode;
                       view.persist_settings();
                     })));
    }
  }
  const auto& roots = v.model.pane_roots;
  // Without a root for this pane there are no provider chips, and the divider goes with them
  // instead of standing at the end of the row.
  if (f.index < roots.size() && roots[f.index]) {
    left.child(ui::div().id("composer-chips-divider").flex_shrink_0().w(ui::px(1)).h(ui::px(14)).bg(theme(12)));
    if (v.model.claude_enabled) {
      left.child(v.nb().render_pane_provider_chip(v, f.index, Provider::Claude, "composer-claude", w, cx));
    }
    if (v.model.codex_enabled) {
      left.child(v.nb().render_pane_provider_chip(v, f.index, Provider::Codex, "composer-codex", w, cx));
    }
  }
  return ui::div()
      .id("composer-chips-row")
      .flex()
      .flex_row()
      .flex_wrap()
      .items_center()
      .justify_between()
      .gap(ui::rem(0.5))
      .child(left)
      .child(permission_chip(v, f, cx));
}

// 9. The offers are copied once, under the slot's lock.
std::vector<ui::AnyElement> update_rows(RootView& v, RootCx& cx) {
  // A copy, so the mutex is free again before the rows are built and whoever writes the offers
  // does not wait for the drawing. No slot means an empty list and no rows.
  std::vector<CliUpdateOffer> offers;
  if (const auto slot = v.settings.cli_updates) {
    std::lock_guard lock(slot->mutex);
    offers = slot->offers;
  }
  std::vector<ui::AnyElement> rows;
  const auto lang = v.model.lang;
  for (size_t i = 0; i < offers.size(); ++i) {
    const Provider provider = offers[i].provider;
    const auto p = static_cast<int64_t>(provider);
    const std::string_view label = provider == Provider::Claude ? "Claude" : "Codex";
    // notice() and accept_button() take a plain string id, so it is replaced right after by a
    // numbered one: the row by its position, the buttons by their provider. The handlers capture
    // the provider and not the position, since the list can change between the frame and the
    // click. The update button merely sets update_prompt; nothing is started here.
    rows.push_back(
        notice("", fmt::format("⬆ {} CLI {} → {}", label, offers[i].installed, offers[i].latest))
            .id(ui::ElementId("cli-update-row", static_cast<int64_t>(i)))
            .child(accept_button("", std::string(i18n::t(lang, "common.update")))
                       .id(ui::ElementId("cli-update", p))
                       .cursor_pointer()
                       .hover([](ui::Style& s) { s.opacity(0.85f); })
                       .on_click(on_click(cx, [provider](RootView& view) { view.panes.update_prompt = provider; })))
            .child(quiet_button("", "✕")
                       .id(ui::ElementId("cli-update-x", p))
                       .on_click(on_click(cx, [provider](RootView& view) { remove_cli_update_offer(view, provider); }))));
  }
  return rows;
}

// 10. The queued text on one line; it alone gives way when the row is narrow.
std::optional<ui::AnyElement> queue_pill(RootView& v, const Focus& f, RootCx& cx) {
  if (!f.pane || !f.pane->queued) return std::nullopt;
  const auto lang = v.model.lang;
  // A copy for display: "a" and "b" on two lines show as "a b", while the queued prompt keeps its
  // line feed for sending and editing.
  std::string one_line = *f.pane->queued;
  std::replace(one_line.begin(), one_line.end(), '\n', ' ');
  // Shared by the text and the pencil button, so a click on either takes the prompt back for
  // editing.
  auto edit = [](RootView& view) { edit_queued(ViewPanes(view).window()); };
  auto button = [](const char* id, std::string label) {
    return ui::div()
        .id(id)
        .flex_shrink_0()
        .p_y(ui::rem(0.125))
        .p_x(ui::rem(0.375))
        .rounded(ui::rem(0.25))
        .text_color(theme(7))
        .cursor_pointer()
        .hover([](ui::Style& s) { s.bg(theme(5)).text_color(theme(6)); })
        .child(std::move(label));
  };
  return ui::div()
      .id("queued-pill")
      .flex()
      .flex_row()
      .items_center()
      .gap(ui::rem(0.375))
      .p_y(ui::rem(0.25))
      .p_x(ui::rem(0.5))
      .rounded(ui::rem(0.375))
      .border(ui::px(1))
      .border_color(theme(11))
      .bg(theme(4))
      .text_size(ui::rem(0.75))
      .child(ui::div()
                 .id("queued-waiting")
                 .flex_shrink_0()
                 .text_color(theme(14))
                 .child(fmt::format("⏳ {}", i18n::t(lang, "queue.waiting"))))
      .child(ui::div()
                 .id("edit-queued-text")
                 .flex_1()
                 .min_w(ui::px(0))
                 .overflow_hidden()
                 .text_clip()
                 .text_color(theme(6))
                 .cursor_pointer()
                 .on_click(on_click(cx, edit))
                 .child(one_line))
      .child(button("send-queued-now", fmt::format("↑ {}", i18n::t(lang, "queue.send")))
                 .on_click(on_click(cx, [](RootView& view) { view.nb().force_send_queued(view); })))
      .child(button("edit-queued", "✏️").on_click(on_click(cx, edit)))
      .child(button("cancel-queued", "✕").on_click(on_click(cx, [](RootView& view) {
        cancel_queued(ViewPanes(view).window());
      })));
}

// 11.
std::optional<ui::AnyElement> suggestion_row(RootView& v, const Focus& f, RootCx& cx) {
  const auto& list = v.model.suggestions;
  // Asks the pane's own running flag, not f.busy. Suggestions belong to the built-in agent; with
  // no pane entry there is no flag to ask, and they are shown.
  if (f.cli() || list.empty() || (f.pane && f.pane->shared.running->load())) return std::nullopt;
  auto row = ui::div()
                 .id("suggestions")
                 .flex()
                 .flex_row()
                 .flex_wrap()
                 .items_center()
                 .gap(ui::rem(0.375))
                 .child(small_text(std::string(i18n::t(v.model.lang, "suggest.label")), 9));
  for (size_t p = 0; p < list.size(); ++p) row.child(suggestion_chip(p, list[p], cx));
  return row;
}

// 12.
std::optional<ui::AnyElement> attachment_row(RootView& v, RootCx& cx) {
  // The attachments are kept in the window's model and not per pane, so this row takes no Focus
  // and stays the same when the focus moves.
  const auto& list = v.model.attachments;
  if (list.empty()) return std::nullopt;
  auto row = ui::div().id("attachments").flex().flex_row().flex_wrap().items_center().gap(ui::rem(0.25));
  for (size_t p = 0; p < list.size(); ++p) row.child(attachment_chip(p, list[p], cx));
  return row;
}

}  // namespace

// The button takes its entry out under the slot's lock.
void remove_cli_update_offer(RootView& v, Provider provider) {
  // Looks the offer up again by provider, because the list may have changed since the row was
  // drawn. An offer that is already gone, or a missing slot, leaves everything as it is, so a
  // second click does no harm.
  const auto slot = v.settings.cli_updates;
  if (!slot) return;
  std::lock_guard lock(slot->mutex);
  auto& offers = slot->offers;
  const auto it = std::find_if(offers.begin(), offers.end(), [&](const auto& o) { return o.provider == provider; });
  if (it != offers.end()) offers.erase(it);
}

std::string cli_permission_preview(std::string_view input) {
  // The limit counts characters while substr counts bytes; going through offset_of_char keeps the
  // cut from splitting a multi-byte character.
  const std::string_view head = input.substr(0, base::utf8::offset_of_char(input, kPermissionPreviewChars));
  // Trimming serves the test alone: leading spaces stay in a preview that has text. An input that
  // opens with 220 spaces gives an empty preview even when text follows them.
  if (base::utf8::trim(head).empty()) return {};
  return std::string(head);
}

int64_t quick_reply_number(std::string_view key) {
  // One sign at most is taken off: "+7" gives 7, but "++7" gives 0, as do "+", "-1" and "1a".
  if (key.starts_with('+')) key.remove_prefix(1);
  if (key.empty()) return 0;
  uint64_t n = 0;
  for (const char c : key) {
    if (c < '0' || c > '9') return 0;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently. With n at
    // 1844674407370955161 a digit 5 still fits, giving exactly the largest 64-bit value; for a
    // digit 6 the bound drops to 1844674407370955160 and the result is 0.
    if (n > (std::numeric_limits<uint64_t>::max() - digit) / 10) return 0;
    n = n * 10 + digit;
  }
  // An element id takes a signed number, so the upper half of the unsigned range also gives 0:
  // 9223372036854775807 is kept, one more is not.
  return n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? 0 : static_cast<int64_t>(n);
}

std::string_view responding_dots(uint64_t tick) {
  static constexpr std::string_view kDots[] = {"", "·", "··", "···"};
  // The shift holds a step for four ticks and the remainder starts over after sixteen: ticks 0 to
  // 3 show nothing, tick 13 gives 13 >> 2 = 3 and so three dots, tick 16 is empty again. The view
  // points to static storage and stays valid.
  return kDots[(tick >> 2) % 4];
}

ui::AnyElement render_composer(RootView& v, ui::Window& w, RootCx& cx) {
  const Focus f = focus_of(v);
  // Never more than its share of the main column: with large text in a small window the
  // cards, notices and chips above the input scroll in their own box, so the pane header
  // and the last lines of the conversation stay in sight above the composer.
  auto stack = ui::div()
                   .id("composer")
                   .relative()
                   .flex()
                   .flex_col()
                   .flex_shrink_0()
                   .max_h(ui::pct(kComposerMaxSharePct))
                   .gap(ui::rem(0.5))
                   .p_x(ui::rem(0.75))
                   .p_y(ui::rem(0.5))
                   .bg(theme(0))
                   .border_t(ui::px(1))
                   .border_color(theme(12));
  // Shrinkable and with no minimum height, so when the cap on the stack is reached this box gives
  // up height and scrolls.
  auto above = ui::div()
                   .id("composer-above")
                   .flex()
                   .flex_col()
                   .gap(ui::rem(0.5))
                   .flex_shrink(1)
                   .min_h(ui::px(0))
                   .overflow_y_scroll();
  bool any_above = false;
  auto put = [&](ui::AnyElement e) {
    above.child(std::move(e));
    any_above = true;
  };
  // A builder that returns nothing adds no child at all; an empty element would still take a gap
  // in the column.
  auto add = [&](std::optional<ui::AnyElement> e) {
    if (e) put(std::move(*e));
  };
  // The order of these calls is the order on screen, from top to bottom.
  add(approval_dock(v, f, cx));
  add(cli_permission_card(v, f, cx));
  if (f.pane && f.pane->cli_question) put(v.nb().render_cli_question_dock(v, w, cx));
  add(responding_line(v, f));
  add(resume_notice(v, f, cx));
  add(rerun_notice(v, f, cx));
  add(no_gateway_notice(v, f, w, cx));
  add(quick_replies(v, f, cx));
  put(chips_row(v, f, w, cx));
  for (auto& row : update_rows(v, cx)) put(std::move(row));
  add(queue_pill(v, f, cx));
  add(suggestion_row(v, f, cx));
  add(attachment_row(v, cx));
  if (any_above) stack.child(std::move(above));
  // Added to the stack and not to the scrolling box, so the input row stays in place and the
  // popovers are not clipped by that box or scrolled with it.
  stack.child(input_row(v, f, w, cx));
  stack.children(popovers(v, f, cx));
  return stack;
}

// Other parts of the window reach these functions through the table, just as the rows above call
// theirs through v.nb(), so this has to run before the first frame is drawn.
void install_composer_views(Neighbours& n) {
  n.render_composer = render_composer;
  n.copy_composer = copy_composer;
  n.cut_composer = cut_composer;
  n.paste_composer = paste_composer;
  n.render_draft_text = render_draft_text;
}

}  // namespace brackwin
