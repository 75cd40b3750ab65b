/*
 * Works out from the window's state what the composer can offer while a pane runs a CLI agent, and
 * carries out the user's choice. The lists are rebuilt from the draft, the focused pane and the
 * messages on each call; only the popover's selected index is kept in the window, so it can
 * outlast the list it pointed into. A choice leaves here as a new draft, a "/model" message, a
 * pane mode switch or an answer over the pane's bridge.
 */
#include "brackwin/composer/cli_chips.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/utf8.h"
#include "brackwin/panes/bridge_sync.h"
#include "brackwin/panes/cli_asks.h"
#include "brackwin/panes/focus.h"
#include "brackwin/panes/pane_modes.h"
#include "brackwin_core/i18n/i18n.h"

namespace brackwin {

namespace {

namespace utf8 = base::utf8;
using brackwin_core::state::ChatRole;

constexpr size_t kLabelChars = 48;
constexpr size_t kTrailingChars = 80;

// Null when the active index is past the panes. The pointer goes into the panes vector, so it must
// not be kept across a change to that vector.
const PaneState* focused(const PaneWindow& w) {
  const size_t p = w.model.active_pane;
  return p < w.panes.panes.size() ? &w.panes.panes[p] : nullptr;
}

bool is_cli(const PaneState* pane) { return pane && pane->mode != PaneMode::Brak; }

// Skips the bullets and bold markers in front of a list number.
std::string_view skip_bullets(std::string_view s) {
  while (true) {
    if (s.starts_with(' ') || s.starts_with('*') || s.starts_with('-')) {
      s.remove_prefix(1);
    } else if (s.starts_with("•")) {
      s.remove_prefix(std::string_view("•").size());
    } else {
      return s;
    }
  }
}

// Reads "- **2.** Keep it" as ("2", "Keep it"): the bullets and stars go first, then the number,
// then the stars that closed the bold number. The number stays text and is not converted.
std::optional<QuickReply> read_item(std::string_view line) {
  std::string_view s = skip_bullets(utf8::trim(line));
  // Read on every frame over whole answers: most lines fail on their first byte.
  if (s.empty() || s[0] < '0' || s[0] > '9') return std::nullopt;
  const size_t delim = s.find_first_of(".)");
  // The delimiter's index is the number's length: "7." and "12)" pass, "2024." has it at 4 and is
  // refused.
  if (delim == std::string_view::npos || delim == 0 || delim > 2) return std::nullopt;
  const std::string_view number = s.substr(0, delim);
  for (char c : number) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::string_view label = utf8::trim(s.substr(delim + 1));
  while (label.starts_with('*')) label.remove_prefix(1);
  // Trimmed again because removing the stars can uncover a space, as in "** Keep it".
  label = utf8::trim(label);
  // Cut by characters, not bytes, so a multi-byte character is not split.
  label = label.substr(0, utf8::offset_of_char(label, kLabelChars));
  if (label.empty()) return std::nullopt;
  return QuickReply{std::string(number), std::string(label)};
}

}  // namespace

const std::vector<std::string>& claude_model_names() {
  static const std::vector<std::string> kNames = {"opus", "sonnet", "haiku", "opus[1m]", "sonnet[1m]", "default"};
  return kNames;
}

std::vector<std::string> cli_model_names(const PaneWindow& w) {
  const PaneState* pane = focused(w);
  if (!pane) return {};
  if (pane->mode == PaneMode::Claude) return claude_model_names();
  if (pane->mode == PaneMode::Codex) return w.panes.codex_models;
  return {};
}

// The query may match anywhere in an entry, ignoring case: for a Claude pane "/son" keeps "model
// sonnet" and "model sonnet[1m]" but not "model opus".
std::vector<std::string> cli_slash_matches(const PaneWindow& w) {
  const std::string_view draft = w.model.draft;
  if (!draft.starts_with('/')) return {};
  const std::string_view rest = draft.substr(1);
  // A space means the command is complete and its arguments are being typed, so nothing matches
  // any more.
  if (rest.find(' ') != std::string_view::npos) return {};
  const PaneState* pane = focused(w);
  if (!pane) return {};
  const std::string query = utf8::to_lower(rest);

  const std::vector<std::string> models = cli_model_names(w);
  std::vector<std::string> out;
  auto keep = [&](std::string entry) {
    if (query.empty() || utf8::to_lower(entry).find(query) != std::string::npos) out.push_back(std::move(entry));
  };
  bool model_met = false;
  for (const auto& command : pane->cli_commands) {
    // The model entries take the place of "model" in the agent's own order. With no models known
    // it stays a plain command.
    if (command == "model" && !models.empty()) {
      model_met = true;
      for (const auto& m : models) keep("model " + m);
    } else {
      keep(command);
    }
  }
  // The agent's list may lack "model"; the entries then go to the end. The flag keeps them from
  // being added twice.
  if (!models.empty() && !model_met) {
    for (const auto& m : models) keep("model " + m);
  }
  return out;
}

// The mode is tested here because cli_slash_matches does not refuse a Brak pane itself.
bool cli_slash_open(const PaneWindow& w) { return is_cli(focused(w)) && !cli_slash_matches(w).empty(); }

void cli_slash_move(PaneWindow& w, int32_t delta) {
  const size_t n = cli_slash_matches(w).size();
  // With no entries there is no index to wrap to.
  if (n == 0) return;
  w.panes.cli_slash_selected = brackwin_core::state::wrap_index(delta, w.panes.cli_slash_selected, n);
}

void cli_slash_apply(PaneWindow& w) {
  const auto matches = cli_slash_matches(w);
  if (!matches.empty()) {
    // Typing may have shortened the list since the selection was made: index 5 with two matches
    // left takes entry 1. The space at the end makes the next cli_slash_matches come back empty,
    // which closes the popover.
    w.model.set_draft(fmt::format("/{} ", matches[std::min(w.panes.cli_slash_selected, matches.size() - 1)]));
  }
  w.panes.cli_slash_selected = 0;
}

bool cli_model_chip_current(const PaneWindow& w, const std::string& name) {
  const PaneState* pane = focused(w);
  std::optional<std::string> current;
  if (pane && pane->bridge) current = pane->bridge->current_model_alias();
  // Without a bridge, or before it reports an alias, the "default" chip counts as current.
  return current ? name == *current : name == "default";
}

// Nothing is recorded here: cli_model_chip_current reads the current model back from the bridge.
void on_cli_model_chip(PaneWindow& w, size_t pane, const std::string& name) {
  bridge_send_with_images(w, pane, "/model " + name, {});
}

bool provider_chip_active(const PaneWindow& w, size_t pane, Provider provider) {
  return pane < w.panes.panes.size() && w.panes.panes[pane].mode != PaneMode::Brak &&
         w.panes.panes[pane].mode == pane_mode_of(provider);
}

std::string provider_chip_label(const PaneWindow& w, size_t pane, Provider provider) {
  const std::string_view name = provider == Provider::Claude ? "Claude" : "Codex";
  const auto& wait = w.panes.install_wait;
  const brackwin_core::i18n::Lang lang = w.model.lang;
  // Tested first, so a running install hides the known or unknown state, but only for the pane and
  // provider it belongs to.
  if (wait && wait->pane == pane && wait->provider == provider) {
    return brackwin_core::i18n::tf(lang, "cli.install.chip_busy", name);
  }
  const std::optional<bool> known = seam_cli_known(w, provider);
  // Empty means not determined yet, which differs from false, not installed.
  if (!known) return brackwin_core::i18n::tf(lang, "cli.install.chip_checking", name);
  if (*known) return std::string(name);
  return brackwin_core::i18n::tf(lang, "cli.install.chip", name);
}

void on_provider_chip(PaneWindow& w, size_t pane, Provider provider) {
  focus_pane(w, pane);
  const PaneMode target = provider_chip_active(w, pane, provider) ? PaneMode::Brak : pane_mode_of(provider);
  set_pane_mode(w, pane, target);
}

// "1. Yes", "2. No", "Which one?" gives two replies, as the 10 characters after the list are
// within the limit. Text before the first item is ignored, and each new item clears the trailing
// lines, so explanations between items do not count.
std::vector<QuickReply> quick_replies_of(std::string_view text) {
  std::vector<QuickReply> items;
  std::vector<std::string_view> trailing;
  size_t start = 0;
  // The bound includes text.size(), where substr still gives an empty line; start then moves past
  // the end and the loop stops.
  while (start <= text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    if (auto item = read_item(line)) {
      items.push_back(std::move(*item));
      trailing.clear();
      // More than nine items can never give quick replies.
      if (items.size() > 9) return {};
    } else if (!items.empty()) {
      const std::string_view t = utf8::trim(line);
      if (!t.empty()) trailing.push_back(t);
    }
    start = end + 1;
  }
  if (items.size() < 2) return {};
  size_t chars = 0;
  // Counts the lines as if joined by one space: 30 and 49 characters make 80 and pass, 30 and 50
  // make 81 and fail.
  for (size_t i = 0; i < trailing.size(); ++i) chars += utf8::char_count(trailing[i]) + (i > 0 ? 1 : 0);
  if (chars > kTrailingChars) return {};
  return items;
}

std::vector<QuickReply> active_cli_options(const PaneWindow& w) {
  if (!is_cli(focused(w))) return {};
  const auto& messages = w.model.messages;
  // The search stops at the newest assistant message even if it holds no choices, so an older list
  // is not offered again.
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (it->role == ChatRole::Assistant) return quick_replies_of(it->text);
  }
  return {};
}

void respond_cli_perm(PaneWindow& w, bool allow) {
  const size_t p = w.model.active_pane;
  if (p >= w.panes.panes.size()) return;
  PaneState& pane = w.panes.panes[p];
  if (!pane.cli_permission) return;
  const auto request = std::move(*pane.cli_permission);
  // Moving the value out leaves the optional engaged; the reset is what ends the request, so a
  // second call returns early.
  pane.cli_permission.reset();
  // The process that asked is gone: nobody gets the answer, and the pane says so.
  if (!cli_answer_deliverable(pane)) {
    bridge_system_note(w, p, brackwin_core::i18n::tf(w.model.lang, "cli.answer_undelivered",
                                                     agent::bridge::provider_name(provider_of(pane.mode))));
    return;
  }
  // The bridge is used without a null test on the strength of cli_answer_deliverable above.
  pane.bridge->respond_permission(request.request_id, allow, request.full_input,
                                  brackwin_core::i18n::t(w.model.lang, "cli.perm.deny_message"));
}

}  // namespace brackwin
