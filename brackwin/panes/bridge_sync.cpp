#include "brackwin/panes/bridge_sync.h"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "base/utf8.h"
#include "brackwin/panes/cli_asks.h"
#include "brackwin/panes/cli_session_discovery.h"
#include "brackwin/panes/focus.h"
#include "brackwin/panes/pane_modes.h"
#include "agent/bridge/claude_events.h"
#include "agent/bridge/codex_events.h"
#include "agent/worker.h"
#include "agent/bridge/readers.h"
#include "brackwin/messages/agent_notes.h"
#include "brackwin/messages/stored_forms.h"
#include "brackwin/panes/tool_call.h"
#include "brackwin_core/i18n/fill.h"
#include "brackwin_core/i18n/i18n.h"

namespace brackwin {

namespace event = agent::bridge::event;
using agent::bridge::BridgeEvent;
using brackwin_core::state::ChatRole;

namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto word : words) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

bool is_cli(PaneMode mode) { return mode == PaneMode::Claude || mode == PaneMode::Codex; }

void limit_toast(PaneWindow& w) { show_toast(w, std::string(brackwin_core::i18n::t(w.model.lang, "limit.reached"))); }

void overload_toast(PaneWindow& w, size_t i) {
  show_toast(w, brackwin_core::i18n::tf(w.model.lang, "cli.overloaded",
                                        agent::bridge::provider_name(provider_of(w.panes.panes[i].mode))));
}

// The bridge's own texts (agent::bridge::own_text), which it writes in the catalogue's
// Korean rows. A Claude gone before its first prompt with nothing to say gives its
// ended session as the reason.
constexpr StoredForm kBridgeTexts[] = {
    {"cli.permission_undelivered"}, {"cli.question_undelivered"}, {"cli.prompt_undelivered"},
    {"cli.codex.run_failed"},       {"cli.ended_by_signal"},      {"cli.exited_with_status"},
    {"cli.tls_roots_missing"},      {"cli.session_ended"},        {"cli.error"},
};

// A text of the bridge's own in `lang`; none for any other text (the agent's own words).
std::optional<std::string> own_text_in(brackwin_core::i18n::Lang lang, std::string_view text) {
  static constexpr brackwin_core::i18n::Lang kWrittenIn[] = {brackwin_core::i18n::Lang::Korean};
  static const StoredForms forms(kBridgeTexts, kWrittenIn, true);
  std::string out;
  if (!forms.redraw_line(text, lang, out)) return std::nullopt;
  return out;
}

// The agent's words on a usage limit, with the reset time it gives in seconds since the
// epoch ("Claude AI usage limit reached|1766048400") in local time.
std::string limit_words(brackwin_core::i18n::Lang lang, std::string_view text) {
  const size_t bar = text.rfind('|');
  if (bar == std::string_view::npos) return std::string(text);
  const std::string_view digits = text.substr(bar + 1);
  if (digits.empty() || digits.size() > 12 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::string(text);
  }
  const auto at = static_cast<std::time_t>(std::stoll(std::string(digits)));
  std::tm local{};
  char when[32];
  if (!::localtime_r(&at, &local)) return std::string(text);
  const size_t n = std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local);
  if (n == 0) return std::string(text);
  return brackwin_core::i18n::tn(lang, "limit.resets",
                                 {base::utf8::trim(text.substr(0, bar)), std::string_view(when, n)});
}

void on_session_id(PaneWindow& w, size_t i, const std::string& id) {
  auto& p = w.panes.panes[i];
  if (is_cli(p.mode)) {
    std::string target = fmt::format("{}:{}", provider_word(provider_of(p.mode)), id);
    if (p.resume != target) {
      p.resume = std::move(target);
      w.host.persist_settings();
    }
  }
  if (p.bridge && (!p.bridge->resume_id || p.bridge->resume_id->empty())) p.bridge->resume_id = id;
}

// The hint after a Codex tool error that looks like the sandbox or a missing runtime.
std::optional<std::string> codex_hint(brackwin_core::i18n::Lang lang, const PaneState& p, std::string_view trimmed) {
  const std::string l = ascii_lower(trimmed);
  const bool sandbox = contains_any(l, {"operation not permitted", "permission denied", "read-only file system",
                                        "sandbox", "not permitted"});
  const bool runtime =
      contains_any(l, {"gradle", "android sdk", "android_home", "android_sdk_root", "java_home", "java runtime", "jdk",
                       "sdk location not found", "could not find java", "no java runtime"});
  if (!sandbox && !runtime) return std::nullopt;
  const agent::bridge::CliPermMode m = p.bridge ? p.bridge->perm() : 7;
  if (m == 6) return std::string(brackwin_core::i18n::t(lang, "cli.codex.runtime_missing"));
  return brackwin_core::i18n::tf(lang, sandbox ? "cli.codex.sandbox_blocked" : "cli.codex.runtime_env",
                                 cli_perm_label(lang, m));
}

void on_tool_result(PaneWindow& w, size_t i, const event::ToolResult& result) {
  const std::string_view t = base::utf8::trim(result.text);
  if (result.is_error && agent::bridge::is_usage_limit(t)) {
    if (t.empty()) return;
    bridge_append_assistant(w, i, fmt::format("\n🚫 {}\n", limit_words(w.model.lang, t)));
    limit_toast(w);
  } else if (!t.empty()) {
    const std::string_view shown = t.substr(0, base::utf8::offset_of_char(t, kToolOutputChars));
    bridge_append_assistant(w, i, result.is_error ? fmt::format("⟦tool_err⟧{}⟦/tool_err⟧\n", shown)
                                                  : fmt::format("⟦tool_out⟧{}⟦/tool_out⟧\n", shown));
  }
  if (!result.is_error || w.panes.panes[i].mode != PaneMode::Codex) return;
  if (auto hint = codex_hint(w.model.lang, w.panes.panes[i], t)) bridge_append_assistant(w, i, fmt::format("\n⚠️ {}\n", *hint));
}

// What makes two notices the same: the text with its retry counters ("2/5") left out,
// so that the agent's successive retries of one failure fold into one line.
std::string notice_key(std::string_view text) {
  std::string key;
  for (size_t k = 0; k < text.size();) {
    size_t digits = k;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits > k && digits < text.size() && text[digits] == '/') {
      size_t after = digits + 1;
      while (after < text.size() && text[after] >= '0' && text[after] <= '9') ++after;
      if (after > digits + 1) {
        key += '#';
        k = after;
        continue;
      }
    }
    if (digits > k) {
      key.append(text.substr(k, digits - k));
      k = digits;
      continue;
    }
    key += text[k++];
  }
  return key;
}

// The agent's own message as one alert line of the reply; the same message again
// replaces that line with its latest words and a count instead of adding another.
// Paired devices get the first line; the count is the window's.
void on_notice(PaneWindow& w, size_t i, std::string_view raw) {
  const std::string_view text = base::utf8::trim(raw);
  if (text.empty()) return;
  // The bridge's own account (an agent ended by a signal, missing certificates).
  if (auto own = own_text_in(w.model.lang, text)) {
    bridge_append_assistant(w, i, fmt::format("\n⚠️ {}\n", *own));
    return;
  }
  if (agent::bridge::is_usage_limit(text)) {
    bridge_append_assistant(w, i, fmt::format("\n🚫 {}\n", limit_words(w.model.lang, text)));
    limit_toast(w);
    return;
  }
  if (agent::bridge::is_overloaded(text)) overload_toast(w, i);
  const std::string prefix = fmt::format("⚠️ {}: ", agent::bridge::provider_name(provider_of(w.panes.panes[i].mode)));
  auto& conversation = conversation_of(w, i);
  if (!conversation.empty() && conversation.back().role == ChatRole::Assistant) {
    std::string& reply = conversation.back().text;
    if (reply.size() > 1 && reply.ends_with('\n')) {
      const size_t start = reply.rfind('\n', reply.size() - 2);
      const size_t line_at = start == std::string::npos ? 0 : start + 1;
      std::string_view last(reply.data() + line_at, reply.size() - 1 - line_at);
      if (last.starts_with(prefix)) {
        last.remove_prefix(prefix.size());
        uint64_t count = 1;
        if (const size_t times = last.rfind(" ×"); times != std::string_view::npos) {
          const std::string_view n = last.substr(times + 3);
          if (!n.empty() && n.find_first_not_of("0123456789") == std::string_view::npos) {
            count = std::stoull(std::string(n));
            last = last.substr(0, times);
          }
        }
        if (notice_key(last) == notice_key(text)) {
          reply.resize(line_at);
          reply += fmt::format("{}{} ×{}\n", prefix, text, count + 1);
          agent::cap_message_text(reply);
          return;
        }
      }
    }
  }
  bridge_append_assistant(w, i, fmt::format("\n{}{}\n", prefix, text));
}

void send_queued(PaneWindow& w, size_t i) {
  auto queued = w.panes.panes[i].take_queued();
  if (!queued) return;
  bridge_send_with_images(w, i, std::move(queued->text), std::move(queued->attachments));
}

std::string way_out(PaneWindow& w, size_t i, std::string_view why);

// The last stderr line the bridge's account of an ended process quotes ("" when it
// quotes none); none for any other text.
std::optional<std::string> session_ended_reason(std::string_view error) {
  const std::string bare = agent::bridge::session_ended_text("");
  if (!error.starts_with(bare)) return std::nullopt;
  error.remove_prefix(bare.size());
  if (error.empty()) return std::string();
  if (!error.starts_with(": ")) return std::nullopt;
  return std::string(error.substr(2));
}

// The turn's process ended, for `reason` (see session_ended_reason).
void on_session_ended(PaneWindow& w, size_t i, const std::string& reason) {
  const brackwin_core::i18n::Lang lang = w.model.lang;
  const std::string_view name = agent::bridge::provider_name(provider_of(w.panes.panes[i].mode));
  std::string text;
  if (reason.empty()) {
    text = brackwin_core::i18n::tf(lang, "cli.session_ended", name);
  } else if (auto own = own_text_in(lang, reason)) {
    // How it ended, in the bridge's words (a signal, an exit status) says it all.
    text = std::move(*own);
  } else if (agent::bridge::is_usage_limit(reason)) {
    text = brackwin_core::i18n::tf2(lang, "cli.session_ended_why", name, limit_words(lang, reason));
    limit_toast(w);
  } else {
    text = brackwin_core::i18n::tf2(lang, "cli.session_ended_why", name, reason) + way_out(w, i, reason);
    if (agent::bridge::is_overloaded(reason)) overload_toast(w, i);
  }
  bridge_append_assistant(w, i, "\n⚠️ " + text);
}

// An agent's error code without words: lower-case letters, digits and "_" only, at
// least one "_" ("error_during_execution", "error_max_turns").
bool is_bare_error_code(std::string_view error) {
  if (error.find('_') == std::string_view::npos) return false;
  return std::all_of(error.begin(), error.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

// "Reconnecting... waiting for network (REASON)": REASON, or the whole text.
std::string offline_reason(std::string_view error) {
  const size_t open = error.find('(');
  const size_t close = error.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open + 1) return std::string(error);
  return std::string(error.substr(open + 1, close - open - 1));
}

void on_turn_done(PaneWindow& w, size_t i, const event::TurnDone& done) {
  const std::optional<std::string>& error = done.error;
  // 1–2. What the turn asked and nobody answered ends with it.
  {
    auto& p = w.panes.panes[i];
    end_cli_asks(p, w.model.lang);
    if (p.resume) {
      if (auto tap = seam_relay_tap(w)) tap->emit_done(*p.resume);
    }
    p.rerun_notice.reset();
  }

  // 3. A turn the user stopped ends quietly, its reply marked as cut (in the form the
  //    built-in agent stores it), so that it does not pass for a whole answer once the
  //    next prompt follows it.
  if (w.panes.panes[i].cli_interrupted) {
    bridge_append_assistant(w, i, agent::kStoppedText);
    if (auto& turn = w.panes.panes[i].cli_turn) turn->stopped = true;
    refresh_cli_sessions(w);
    send_queued(w, i);
    return;
  }

  // 4. What went wrong, in words.
  if (done.source == event::TurnEnd::OutputClosed) {
    // The bridge has ended that process; the next prompt starts a new one.
    bridge_append_assistant(w, i,
                            "\n⚠️ " + brackwin_core::i18n::tf(w.model.lang, "cli.output_closed",
                                                              agent::bridge::provider_name(provider_of(w.panes.panes[i].mode))) +
                                "\n");
  } else if (error && done.source == event::TurnEnd::Offline) {
    bridge_append_assistant(
        w, i,
        "\n" + brackwin_core::i18n::tf2(w.model.lang, "cli.offline",
                                        agent::bridge::provider_name(provider_of(w.panes.panes[i].mode)),
                                        offline_reason(*error)) +
            "\n");
  } else if (error) {
    const auto& p = w.panes.panes[i];
    const std::string l = ascii_lower(*error);
    if (agent::bridge::is_not_logged_in(*error) ||
        contains_any(l, {"401", "unauthorized", "missing bearer", "authentication", "not logged in", "please run",
                         "login"})) {
      if (!is_cli(p.mode)) {
        bridge_append_assistant(w, i, fmt::format("\n⚠️ {}", *error));
      } else if (!w.panes.login_prompt) {
        const Provider provider = provider_of(p.mode);
        w.panes.login_prompt = provider;
        std::string notice(brackwin_core::i18n::t(w.model.lang, "login.required"));
        if (auto at = notice.find("{p}"); at != std::string::npos) {
          notice.replace(at, 3, agent::bridge::provider_name(provider));
        }
        bridge_append_assistant(w, i, "\n" + notice);
      }
    } else if (auto reason = session_ended_reason(*error)) {
      // Before the limit test: an ended session says so, whatever its reason.
      on_session_ended(w, i, *reason);
    } else if (auto own = own_text_in(w.model.lang, *error)) {
      // The bridge's own account (an answer it could not deliver, a failed start).
      bridge_append_assistant(w, i, "\n⚠️ " + *own);
    } else if (agent::bridge::is_usage_limit(*error)) {
      bridge_append_assistant(w, i, fmt::format("\n🚫 {}", limit_words(w.model.lang, *error)));
      limit_toast(w);
    } else if (is_bare_error_code(*error)) {
      // An error code alone ("error_during_execution") tells the user nothing: say in
      // words that the agent failed, and keep the code for a search or a report.
      const std::string_view name = agent::bridge::provider_name(provider_of(p.mode));
      bridge_append_assistant(w, i,
                              fmt::format("\n⚠️ {}", brackwin_core::i18n::tf2(w.model.lang, "cli.error_code", name, *error)));
    } else {
      bridge_append_assistant(w, i, fmt::format("\n⚠️ {}{}", *error, way_out(w, i, *error)));
      if (agent::bridge::is_overloaded(*error)) overload_toast(w, i);
    }
  }

  // 5–7.
  refresh_cli_sessions(w);
  const auto& resume = w.panes.panes[i].resume;
  if (i != w.model.active_pane && resume) {
    if (auto colon = resume->find(':'); colon != std::string::npos) {
      w.panes.unread_cli_sessions.insert(resume->substr(colon + 1));
    }
  }
  send_queued(w, i);
}

// The way out of a refusal the user can lift: the control that changes it.
std::string way_out(PaneWindow& w, size_t i, std::string_view why) {
  if (!agent::bridge::is_bypass_refusal(why)) return {};
  const auto& p = w.panes.panes[i];
  const agent::bridge::CliPermMode mode = p.bridge ? p.bridge->perm() : agent::bridge::kClaudeDefaultPerm;
  return "\n" + brackwin_core::i18n::tf(w.model.lang, "cli.perm.refused_as_root", cli_perm_label(w.model.lang, mode));
}

// The agent gave up while starting: its reason takes the place of the start note, which
// promised a session that never came.
void on_start_failure(PaneWindow& w, size_t i, const std::string& why) {
  const Provider provider = provider_of(w.panes.panes[i].mode);
  const std::string said = own_text_in(w.model.lang, why).value_or(why);
  std::string text =
      brackwin_core::i18n::tf2(w.model.lang, "cli.start_failed", agent::bridge::provider_name(provider), said) +
      way_out(w, i, why);
  auto& conversation = conversation_of(w, i);
  if (!conversation.empty() && conversation.back().role == ChatRole::Assistant &&
      conversation.back().text == cli_start_note(w.model.lang, provider)) {
    conversation.back().text = std::move(text);
  } else {
    bridge_system_note(w, i, std::move(text));
  }
}

void apply_event(PaneWindow& w, size_t i, const BridgeEvent& e) {
  if (i >= w.panes.panes.size()) return;
  auto& p = w.panes.panes[i];
  if (auto* s = std::get_if<event::SessionId>(&e)) {
    on_session_id(w, i, s->id);
  } else if (auto* m = std::get_if<event::Model>(&e)) {
    if (p.bridge) p.bridge->reported_model = m->slug;
  } else if (auto* c = std::get_if<event::SlashCommands>(&e)) {
    p.cli_commands = c->names;
  } else if (auto* a = std::get_if<event::AssistantText>(&e)) {
    // A whole block right after text that ends mid-line starts a paragraph of its own.
    const auto& conversation = conversation_of(w, i);
    const bool glued = a->block && !conversation.empty() && conversation.back().role == ChatRole::Assistant &&
                       !conversation.back().text.empty() && conversation.back().text.back() != '\n';
    // The bridge's note of a compaction is in its own words: the window says it in its language.
    const std::string text =
        agent::bridge::is_compaction_notice(a->text) ? notes_in_language(a->text, w.model.lang) : a->text;
    bridge_append_assistant(w, i, glued ? "\n\n" + text : text);
  } else if (auto* t = std::get_if<event::Thinking>(&e)) {
    if (!base::utf8::trim(t->text).empty()) bridge_append_assistant(w, i, fmt::format("\n⟦think⟧{}⟦/think⟧\n", t->text));
  } else if (auto* call = std::get_if<event::ToolCall>(&e)) {
    bridge_append_assistant(w, i, fmt::format("\n{}\n", fmt_tool_call(w.model.lang, call->name, call->input)));
  } else if (auto* r = std::get_if<event::ToolResult>(&e)) {
    on_tool_result(w, i, *r);
  } else if (auto* req = std::get_if<event::PermissionRequest>(&e)) {
    p.cli_permission = *req;
    // Asked in a turn the user has already stopped: refused at once, never shown.
    if (p.cli_interrupted) end_cli_asks(p, w.model.lang);
  } else if (auto* q = std::get_if<event::Question>(&e)) {
    p.cli_answers.assign(q->request.questions.size(), std::nullopt);
    p.cli_question = q->request;
    if (p.cli_interrupted) end_cli_asks(p, w.model.lang);
  } else if (auto* done = std::get_if<event::TurnDone>(&e)) {
    on_turn_done(w, i, *done);
  } else if (auto* n = std::get_if<event::AgentNotice>(&e)) {
    on_notice(w, i, n->text);
  }
}

}  // namespace

void apply_bridge_events(PaneWindow& w, size_t pane, const std::vector<BridgeEvent>& events) {
  for (const auto& e : events) apply_event(w, pane, e);
}

bool sync_bridges(PaneWindow& w) {
  bool any = install_transcript_loads(w);
  const size_t n = w.panes.panes.size();
  for (size_t i = 0; i < n; ++i) {
    if (i >= w.panes.panes.size() || !w.panes.panes[i].bridge) continue;
    auto events = w.panes.panes[i].bridge->poll();
    if (auto why = w.panes.panes[i].bridge->take_start_failure()) {
      on_start_failure(w, i, *why);
      any = true;
    }
    if (events.empty()) continue;
    any = true;
    apply_bridge_events(w, i, events);
    // A request or question whose process is gone cannot be answered any more.
    if (i < w.panes.panes.size()) drop_orphaned_cli_asks(w.panes.panes[i]);
  }
  return any;
}

void bridge_append_assistant(PaneWindow& w, size_t pane, std::string_view text) {
  if (pane >= w.panes.panes.size()) return;
  if (const auto& resume = w.panes.panes[pane].resume) {
    if (auto tap = seam_relay_tap(w)) tap->emit_delta(*resume, text);
  }
  auto& conversation = conversation_of(w, pane);
  if (!conversation.empty() && conversation.back().role == ChatRole::Assistant) {
    conversation.back().text.append(text);
    agent::cap_message_text(conversation.back().text);
    return;
  }
  std::string fresh(text);
  agent::cap_message_text(fresh);
  conversation.push_back({ChatRole::Assistant, std::move(fresh)});
}

void bridge_send_with_images(PaneWindow& w, size_t pane, std::string text, std::vector<std::string> images) {
  ensure_pane_state(w);
  if (pane >= w.panes.panes.size()) return;
  auto& p = w.panes.panes[pane];

  // 1. "/model NAME" in a CLI pane changes the agent's model; nothing is sent.
  if (is_cli(p.mode) && text.size() >= 6 && text.starts_with("/model")) {
    const std::string model(base::utf8::trim(std::string_view(text).substr(6)));
    if (!model.empty()) {
      std::optional<std::string> session;
      if (p.resume) {
        if (auto colon = p.resume->find(':'); colon != std::string::npos) session = p.resume->substr(colon + 1);
      }
      // The bridge refuses names that could pass as options; say so instead of
      // announcing a change that never happens.
      if (p.bridge && agent::bridge::is_safe_model_name(model)) {
        // The agent starts again: what its old process asked is not asked any more.
        end_cli_asks(p, w.model.lang);
        if (p.mode == PaneMode::Codex) {
          p.bridge->set_codex_model(model);
        } else {
          p.bridge->set_claude_model(model, session);
        }
        bridge_system_note(w, pane, brackwin_core::i18n::tf(w.model.lang, "cli.model.changed", model));
      } else {
        bridge_system_note(w, pane, brackwin_core::i18n::tf(w.model.lang, "cli.model.failed", model));
      }
      refresh_cli_sessions(w);
      return;
    }
  }

  // 2. A prompt.
  w.panes.login_prompt.reset();
  p.cli_interrupted = false;
  p.cli_turn = PaneState::CliTurn{text, false};
  std::string echo = text;
  if (!images.empty()) {
    echo += "\n";
    for (size_t k = 0; k < images.size(); ++k) {
      if (k > 0) echo += "  ";
      const size_t slash = images[k].rfind('/');
      echo += "📎 " + (slash == std::string::npos ? images[k] : images[k].substr(slash + 1));
    }
  }
  auto& conversation = conversation_of(w, pane);
  conversation.push_back({ChatRole::User, std::move(echo)});
  conversation.push_back({ChatRole::Assistant, std::string()});
  if (p.bridge) {
    p.bridge->send(std::move(text), std::move(images));
  } else if (p.agent_pending != AgentPending::None) {
    p.held_for_agent.push_back(PanePrompt{std::move(text), std::move(images)});
  }
}

}  // namespace brackwin
