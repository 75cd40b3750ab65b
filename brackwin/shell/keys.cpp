// The window's key handler: every key press of the window goes to the front-most input
// layer, after the window's own chords (which work from every layer but the chord
// recording and the file-name prompt); the eight rebindable window actions; and the
// palette's commands.

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>

#include "base/utf8.h"
#include "brackwin/planner/planner_list.h"
#include "brackwin/root_view.h"
#include "brackwin_core/i18n/i18n.h"
#include "brackwin/shell/app_run.h"
#include "brackwin/shell/question_keys.h"
#include "brackwin/shell/process_services.h"
#include "brackwin/shell/text_field.h"
#include "ui/input.h"

namespace brackwin {

namespace state = brackwin_core::state;
using brackwin_core::keybind::Chord;
using brackwin_core::keybind::KeyAction;
using brackwin_core::split::Direction;
using state::InputLayer;
using state::InputLayers;
using state::Shell;

namespace {

// Names the UI layer or another platform may give a modifier pressed alone.
constexpr std::array<std::string_view, 16> kModifierNames = {
    "fn",      "cmd",     "alt",     "opt",     "win",      "ctrl",     "meta",     "shift",
    "super",   "option",  "command", "control", "windows",  "function", "capslock", "platform"};

bool is_modifier_name(std::string_view key) {
  return std::find(kModifierNames.begin(), kModifierNames.end(), key) != kModifierNames.end();
}

bool single_char(std::string_view key) { return !key.empty() && base::utf8::char_count(key) == 1; }

bool ascii_lower_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A rebound action's chord, as the key handler matches it: the key ignoring the case
// of ASCII letters, cmd, alt and shift exactly. The command modifier is Ctrl or Super
// alike, so a chord recorded with either works with both.
bool matches_override(const ui::KeyDownEvent& e, const Chord& c) {
  const auto& m = e.modifiers;
  return !e.key.empty() && ascii_lower_equal(e.key, c.key) && m.cmd == c.cmd && m.alt == c.alt && m.shift == c.shift;
}

bool no_modifier(const ui::KeyModifiers& m) { return !m.cmd && !m.alt && !m.shift && !m.ctrl; }

// The open file has the keyboard among the model's layers (nothing of the model's is
// in front of it).
bool editor_active(const RootView& v) { return v.model.model_layers().front() == InputLayer::Editor; }

bool focused_is_built_in(const RootView& v) {
  const size_t p = v.model.active_pane;
  return p >= v.panes.panes.size() || v.panes.panes[p].mode == PaneMode::Brak;
}

// Closing or replacing the open file asks first when its text is unsaved.
void close_editor(RootView& v, RootCx& cx) {
  v.settle_editor([](RootView& after, RootCx&) { after.nb().close_editor(after); }, cx);
}

// Closing keeps the query (the next opening empties it): hits are painted only while
// the bar is open, so nothing visible is lost.
void close_search(RootView& v) { v.nb().close_search_bar(v); }

void open_search(RootView& v, bool terminal, bool file = false) {
  auto& m = v.model;
  m.search_terminal = terminal;
  m.search_file = file;
  if (file) {
    // The query takes the keyboard; closing the bar gives it back to the file.
    m.editor_focus = false;
    m.composer_focus = false;
  }
  m.search_open = true;
  m.search_query.clear();
  m.search_marked.reset();
  m.search_cursor = {};
  m.search_index = 0;
  v.workbench.term_search.reset();
}

bool search_action(RootView& v) {
  auto& m = v.model;
  // 0. An open file with the keyboard searches itself; the same chord closes it.
  if (m.search_open && m.search_file) {
    close_search(v);
    return true;
  }
  if (editor_active(v)) {
    open_search(v, false, true);
    return true;
  }
  // 1. No terminal to search, or the composer has the keyboard: the messages, unless
  //    an open file covers them in the workbench; then the file, whose bar is drawn
  //    in front where the typing shows.
  if ((!m.terminal_open || m.composer_focus) && m.editor && m.shell == Shell::Workbench) {
    if (m.search_open) {
      close_search(v);
      return true;
    }
    const bool from_composer = m.composer_focus;
    open_search(v, false, true);
    // Closing the bar gives the keys back to the composer that had them.
    m.composer_focus = from_composer;
    return true;
  }
  if (!m.terminal_open || m.composer_focus) {
    if (m.shell == Shell::Workspace) return false;
    if (m.search_open) {
      close_search(v);
      return true;
    }
    open_search(v, false);
    return true;
  }
  // 2. The terminal, unless an open file has the keyboard under a layer in front of it
  //    (the file itself, in front, searched itself above): then the messages.
  const bool terminal =
      !(m.editor_focus && m.shell == Shell::Workbench && !m.palette_open && !m.settings_open && m.editor);
  if (m.search_open) {
    close_search(v);
    return true;
  }
  // 3. Opening.
  open_search(v, terminal);
  return true;
}

// The send rule: a planner item in the workspace shell; in the workbench a line feed
// with shift, else the send (or the queue while the pane's agent runs).
void send_rule(RootView& v, const ui::KeyModifiers& m) {
  if (v.model.shell == Shell::Workspace) {
    v.nb().add_workspace_item(v);
  } else if (m.shift) {
    v.model.composer_insert("\n");
  } else {
    v.nb().send_to_ai(v);
  }
}

// The keys of the shared table that change a text rather than move in it.
bool edits_text(const ui::KeyDownEvent& e) {
  const std::string& k = e.key;
  if (k == "backspace" || k == "delete") return true;
  return e.modifiers.cmd && (k == "z" || k == "y");
}

// The editor's own keys, then the keys every text field shares (the editor's clipboard
// keeps its line ends and its read-only rule). A read-only view moves, selects, copies
// and pages, and changes nothing.
void editor_key(RootView& v, const ui::KeyDownEvent& e, ui::App& app) {
  auto& b = v.model.editor->buffer;
  const std::string& k = e.key;
  const auto& m = e.modifiers;
  if (v.model.editor->read_only && (k == "tab" || k == "enter" || (m.cmd && k == "s") || edits_text(e))) return;
  if (m.cmd && k == "s") return v.nb().save_editor(v);
  if (k == "tab") return b.insert("    ");
  if (k == "enter") return b.insert("\n");
  if (k == "pageup" || k == "pagedown") return v.nb().editor_page(v, k == "pagedown", m.shift);
  auto edit = b.edit();
  switch (field_key(edit, e, FieldLines::Many)) {
    case FieldKey::Copy: return v.nb().copy_editor(v, app);
    case FieldKey::Cut: return v.nb().cut_editor(v, app);
    case FieldKey::Paste: return v.nb().paste_editor(v, app);
    default: return;  // any other key: its text arrives through the input handler
  }
}

// Enter is the send rule (Ctrl+Enter sends the queued prompt before it gets here);
// Ctrl+Shift+Backspace and Ctrl+Shift+Delete are the draft's own deletions to its start
// and end; every other key is the shared table's, with the composer's clipboard.
void composer_key(RootView& v, const ui::KeyDownEvent& e, ui::App& app) {
  const auto& m = e.modifiers;
  if (e.key == "enter") return send_rule(v, m);
  if (m.cmd && m.shift && e.key == "backspace") return v.model.composer_delete_to_line_start();
  if (m.cmd && m.shift && e.key == "delete") return v.model.composer_kill_to_line_end();
  auto edit = v.model.composer_edit();
  switch (field_key(edit, e, FieldLines::Many)) {
    case FieldKey::Copy:
      if (!v.nb().copy_selection(v, app)) v.nb().copy_composer(v, app);
      return;
    case FieldKey::Cut: return v.nb().cut_composer(v, app);
    case FieldKey::Paste: return v.nb().paste_composer(v, app);
    default: return;  // any other key: its text arrives through the input handler
  }
}

// A plain Backspace in the query with the keyboard, by the model's own operation (a
// composition before the caret stays marked).
bool backspace_in_query(state::AppState& s) {
  switch (s.input_target()) {
    case state::InputTarget::Palette: s.palette_backspace(); return true;
    case state::InputTarget::Search: s.search_backspace(); return true;
    case state::InputTarget::FilePicker: s.file_picker_backspace(); return true;
    default: return false;
  }
}

// A query's editing keys; the search follows its query as it changes.
void query_key(RootView& v, const ui::KeyDownEvent& e, ui::App& app) {
  auto& s = v.model;
  const bool plain_backspace = e.key == "backspace" && !e.modifiers.cmd && !e.modifiers.alt;
  const bool changed =
      plain_backspace ? backspace_in_query(s) : s.edit_query([&](brackwin_core::editbuffer::TextEdit& edit) {
        const FieldKey used = field_key(edit, e, FieldLines::One);
        if (used != FieldKey::None && used != FieldKey::Done) field_clipboard(edit, used, app.clipboard());
      });
  if (!changed || !s.search_open || s.input_target() != state::InputTarget::Search) return;
  if (s.search_terminal && !s.search_file) {
    v.nb().recompute_term_search(v);
    v.nb().scroll_to_term_match(v);
  } else {
    v.nb().scroll_to_search_match(v);
  }
}

// ---- The rules, each true when it took the key ----

// 3. Rebound actions, in the actions' order.
bool rebound_action(RootView& v, const ui::KeyDownEvent& e) {
  if (v.shell.key_overrides.empty()) return false;
  for (KeyAction action : KeyAction::all()) {
    const auto it = v.shell.key_overrides.find(action);
    if (it == v.shell.key_overrides.end() || !matches_override(e, it->second)) continue;
    if (v.run_key_action(action)) return true;
  }
  return false;
}

// 4. Fixed application chords.
bool fixed_chord(RootView& v, const ui::KeyDownEvent& e, ui::Window& window, RootCx& cx) {
  const auto& m = e.modifiers;
  if (!m.cmd || !single_char(e.key)) return false;
  if (e.key == "n" && m.shift) {
    // The new window opens after this event has been handled, not inside it.
    RootOptions options = v.options;
    cx.app().defer([options](ui::App& app) { open_secondary_window(app, std::nullopt, options); });
    return true;
  }
  if (e.key == "q" && !m.shift) {
    // Every window's session saved, every agent stopped, then the quit; from the
    // loop, since it updates this view too.
    cx.app().defer([](ui::App& app) { quit_application(app); });
    return true;
  }
  if (e.key == "w" && !m.shift) {
    // In a secondary window, unsaved edits make Cmd+W the window's close: its question
    // is the one the close asks, and any answer but Cancel ends with the window gone.
    const bool close_with_file = v.shell.secondary && v.model.editor && v.model.editor->unsaved();
    if (v.model.editor && !close_with_file) {
      close_editor(v, cx);
    } else {
      v.close_window(window, cx);
    }
    return true;
  }
  return false;
}

// 5. Default chords of the actions without an override.
bool default_chord(RootView& v, const ui::KeyDownEvent& e) {
  const auto& m = e.modifiers;
  if (!m.cmd) return false;
  const std::string& k = e.key;
  if (k == "p" && m.shift && !v.is_overridden(KeyAction::Palette)) return v.run_key_action(KeyAction::Palette);
  if (k == "f" && !m.shift && !v.is_overridden(KeyAction::Search) && v.run_key_action(KeyAction::Search)) {
    return true;
  }
  // The picker's second chord, the one the terminal reaches it by (Ctrl+Shift+P is
  // the palette everywhere), works everywhere so that it means one thing.
  if ((k == "p" || k == "o") && m.shift == (k == "o") && !v.is_overridden(KeyAction::FilePicker)) {
    return v.run_key_action(KeyAction::FilePicker);
  }
  if (k == "," && !v.is_overridden(KeyAction::Settings)) return v.run_key_action(KeyAction::Settings);
  if (k == "1" && !v.is_overridden(KeyAction::Workspace)) return v.run_key_action(KeyAction::Workspace);
  if (k == "2" && !v.is_overridden(KeyAction::Workbench)) return v.run_key_action(KeyAction::Workbench);
  return false;
}

// 6. The terminal panel: Ctrl+` (or Super+`). Opening it gives the terminal the keys;
// closing it gives them back to the surface that had them.
bool terminal_toggle(RootView& v, const ui::KeyDownEvent& e) {
  if ((!e.modifiers.ctrl && !e.modifiers.cmd) || (e.key != "grave" && e.key != "`")) return false;
  using Surface = WorkbenchState::Surface;
  auto& m = v.model;
  auto& wb = v.workbench;
  m.terminal_open = !m.terminal_open;
  if (m.terminal_open) {
    v.nb().ensure_terminal(v);
    if (m.shell != Shell::Workbench) return true;
    wb.keys_before_terminal = m.editor_focus ? Surface::Editor : m.composer_focus ? Surface::Composer : Surface::None;
    wb.terminal_focus = true;
    m.editor_focus = false;
    m.composer_focus = false;
    return true;
  }
  // Closed: the keys go back only when the terminal still had them.
  const bool had_keys = wb.terminal_focus && !m.composer_focus && !m.editor_focus;
  wb.terminal_focus = false;
  if (!had_keys) return true;
  const Surface before = std::exchange(wb.keys_before_terminal, Surface::None);
  if (before == Surface::Editor && m.editor) {
    m.editor_focus = true;
  } else {
    m.composer_focus = true;
  }
  return true;
}

// 9. Permission mode.
bool permission_mode(RootView& v, const ui::KeyDownEvent& e) {
  const auto& m = e.modifiers;
  if (e.key != "tab" || !m.shift || m.cmd || m.ctrl) return false;
  if (focused_is_built_in(v)) {
    v.nb().cycle_permission_mode(v);
  } else {
    v.nb().cycle_cli_perm(v);
  }
  return true;
}

// 10. The first suggestion chip fills an empty draft.
bool suggestion_chip(RootView& v, const ui::KeyDownEvent& e) {
  auto& s = v.model;
  if (e.key != "tab" || !no_modifier(e.modifiers)) return false;
  if (!base::utf8::trim(s.draft).empty() || s.suggestions.empty()) return false;
  s.set_draft(s.suggestions.front());
  s.composer_focus = true;
  s.editor_focus = false;
  return true;
}

std::optional<Direction> direction_of(std::string_view key) {
  if (key == "up") return Direction::Up;
  if (key == "down") return Direction::Down;
  if (key == "left") return Direction::Left;
  if (key == "right") return Direction::Right;
  return std::nullopt;
}

// 11. Panels, workspace tabs and pane focus.
bool panels_and_navigation(RootView& v, const ui::KeyDownEvent& e) {
  const auto& m = e.modifiers;
  if (!m.cmd) return false;
  if (e.key == "b" && !m.shift) {
    const KeyAction action = m.alt ? KeyAction::RightPanel : KeyAction::LeftPanel;
    if (!v.is_overridden(action)) return v.run_key_action(action);
  }
  if (!m.alt || m.shift) return false;
  const auto direction = direction_of(e.key);
  if (!direction) return false;
  auto& s = v.model;
  if ((*direction == Direction::Left || *direction == Direction::Right) && s.shell == Shell::Workspace) {
    const auto tabs = s.workspace_tabs();
    // With no open tab there is nowhere to step to; the key is still used.
    if (tabs.empty()) return true;
    const auto it = std::find(tabs.begin(), tabs.end(), s.workspace_tab);
    const size_t at = it == tabs.end() ? 0 : static_cast<size_t>(it - tabs.begin());
    const size_t n = tabs.size();
    s.workspace_tab = tabs[*direction == Direction::Right ? (at + 1) % n : (at + n - 1) % n];
    return true;
  }
  if (s.split_layout.pane_count() <= 1) return false;
  if (auto next = s.split_layout.neighbor(s.active_pane, *direction)) v.nb().focus_pane(v, *next);
  return true;
}

// The palette takes every key while in front; its query has the text fields' keys.
bool palette_keys(RootView& v, const ui::KeyDownEvent& e, ui::Window& window, RootCx& cx) {
  auto& s = v.model;
  if (!s.palette_open) return false;
  if (e.key == "enter") {
    v.dispatch_palette(window, cx);
  } else if (e.key == "up") {
    s.palette_move(-1);
  } else if (e.key == "down") {
    s.palette_move(1);
  } else {
    query_key(v, e, cx.app());
  }
  return true;
}

void search_step(RootView& v, int32_t delta) {
  if (v.model.search_file) {
    v.nb().file_search_move(v, delta);
  } else if (v.model.search_terminal) {
    v.nb().term_search_move(v, delta);
  } else {
    v.model.search_move(delta);
    v.nb().scroll_to_search_match(v);
  }
}

// The search bar takes every key while in front; its query has the text fields' keys.
bool search_keys(RootView& v, const ui::KeyDownEvent& e, ui::App& app) {
  auto& s = v.model;
  if (!s.search_open) return false;
  // Over the terminal, what the search found is copied as the terminal copies: the
  // query field has no use for Ctrl+Shift+C.
  if (s.search_terminal && e.modifiers.cmd && e.modifiers.shift && e.key == "c") {
    v.nb().copy_terminal_selection(v, app);
    return true;
  }
  if (e.key == "enter") {
    search_step(v, e.modifiers.shift ? -1 : 1);
  } else if (e.key == "up") {
    search_step(v, -1);
  } else if (e.key == "down") {
    search_step(v, 1);
  } else {
    query_key(v, e, app);
  }
  return true;
}

// The file picker takes every key while in front; its query has the text fields' keys.
bool file_picker_keys(RootView& v, const ui::KeyDownEvent& e, ui::Window& window, ui::App& app) {
  auto& s = v.model;
  if (!s.file_picker_open) return false;
  if (e.key == "enter") {
    v.nb().open_file_picker_selection(v, window);
  } else if (e.key == "up") {
    v.nb().file_picker_move(v, -1);
  } else if (e.key == "down") {
    v.nb().file_picker_move(v, 1);
  } else {
    query_key(v, e, app);
  }
  return true;
}

// 17. Terminal keys: only while the terminal has the keyboard (a hidden panel, or a
// session nobody looks at, gets none). Ctrl+V is the program's; Super+V pastes (and
// Ctrl+Shift+V, before the key gets here).
bool terminal_keys(RootView& v, const ui::KeyDownEvent& e, ui::App& app) {
  if (!v.terminal_has_keys()) return false;
  if (e.modifiers.cmd && !e.modifiers.ctrl && e.key == "v") {
    v.nb().paste_to_terminal(v, app);
    return true;
  }
  if (auto bytes = v.nb().keystroke_to_bytes(e)) {
    // An ended shell keeps the keyboard so that what is typed is not handed elsewhere,
    // and says that it was not sent instead of dropping it without a word.
    if (v.workbench.terminal->reader_finished()) {
      v.post_toast(std::string(brackwin_core::i18n::t(v.model.lang, "terminal.key_not_sent")));
      return true;
    }
    v.workbench.terminal->scroll_to_bottom();
    v.workbench.terminal->write(*bytes);
  }
  return true;
}

// 18. The composer's popups: @-mention, CLI and built-in slash commands.
bool composer_popups(RootView& v, const ui::KeyDownEvent& e) {
  auto& s = v.model;
  const bool apply = e.key == "tab" || e.key == "enter";
  const bool move = e.key == "up" || e.key == "down";
  if (!apply && !move) return false;
  // Escape closed them over this draft.
  if (v.composer.popover_closed_for == s.draft) return false;
  if (apply) {
    if (auto query = s.at_query()) {
      const auto found = v.sidebar.tree.search(*query, 8);
      if (!found.empty()) {
        // Attachments are absolute paths; the draft shows only the file name.
        s.apply_at(std::filesystem::absolute(v.shell.project_root / found.front()->rel).string());
        return true;
      }
    }
  }
  if (v.nb().cli_slash_open(v)) {
    if (move) {
      v.nb().cli_slash_move(v, e.key == "up" ? -1 : 1);
    } else {
      v.nb().cli_slash_apply(v);
    }
    return true;
  }
  if (s.slash_open() && focused_is_built_in(v)) {
    if (move) {
      s.slash_move(e.key == "up" ? -1 : 1);
    } else {
      v.nb().apply_brak_slash(v);
    }
    return true;
  }
  return false;
}

}  // namespace

// A session whose shell has ended keeps the keyboard: its keys are answered there (the
// panel says the shell ended, a typed key says it was not sent) instead of reaching
// whatever lies below.
bool RootView::terminal_has_keys() const {
  const auto& m = model;
  return workbench.terminal_focus && !m.composer_focus && !m.editor_focus && m.terminal_open &&
         m.shell == Shell::Workbench && workbench.terminal.has_value();
}

bool RootView::keys_held_by_shell() const {
  const InputLayer front = input_layers().front();
  if (shell.key_front && *shell.key_front != front) return true;
  return front <= InputLayer::TrashPrompt;
}

namespace {

// Chords of the window that no setting moves: recording one would make it mean two
// things, so the recording ignores it.
bool fixed_window_chord(const Chord& c) {
  if (!c.cmd || c.alt) return false;
  if (c.key == "grave" || c.key == "`") return true;
  return (!c.shift && (c.key == "q" || c.key == "w")) || (c.shift && c.key == "n");
}

// The other action that answers to `chord` now, if any (the picker's second chord
// counts as the picker's while it keeps its default).
std::optional<KeyAction> chord_holder(const RootView& v, const Chord& chord, KeyAction recording) {
  for (KeyAction other : KeyAction::all()) {
    if (other == recording) continue;
    if (v.effective_chord(other) == chord) return other;
  }
  const Chord picker_second{"o", true, false, true};
  if (recording != KeyAction::FilePicker && chord == picker_second && !v.is_overridden(KeyAction::FilePicker)) {
    return KeyAction::FilePicker;
  }
  return std::nullopt;
}

}  // namespace

void RootView::store_recorded_chord(KeyAction action, Chord chord) {
  if (chord == action.default_chord()) {
    shell.key_overrides.erase(action);
  } else {
    shell.key_overrides[action] = std::move(chord);
  }
  persist_settings();
  shell.chord_recording.reset();
}

void RootView::answer_chord_conflict(bool replace) {
  auto conflict = std::exchange(shell.chord_conflict, std::nullopt);
  if (!conflict) return;
  if (!replace) {
    shell.chord_recording.reset();
    return;
  }
  // The other action is left without a chord, saved as such: its default would be the
  // taken chord again when it is this one.
  shell.key_overrides[conflict->holder] = Chord{};
  store_recorded_chord(conflict->action, std::move(conflict->chord));
}

void RootView::end_chord_recording() {
  shell.chord_conflict.reset();
  shell.chord_recording.reset();
}

void RootView::reset_chord(KeyAction action) {
  const Chord back = action.default_chord();
  if (auto holder = chord_holder(*this, back, action)) {
    shell.chord_recording.reset();
    shell.chord_conflict = ChordConflict{action, back, *holder};
    return;
  }
  shell.key_overrides.erase(action);
  persist_settings();
}

bool RootView::record_chord_key(const ui::KeyDownEvent& event) {
  // 0. A taken-chord question (of a recording or of a reset): Enter replaces, Escape
  //    cancels.
  if (shell.chord_conflict) {
    if (event.key == "enter") answer_chord_conflict(true);
    if (event.key == "escape") answer_chord_conflict(false);
    return true;
  }
  if (!shell.chord_recording) return false;
  const KeyAction action = *shell.chord_recording;
  const auto& m = event.modifiers;
  // 1. A modifier alone (or text without a key) waits for the rest of the chord.
  if (event.key.empty() || is_modifier_name(event.key)) return true;
  // 2. Escape gives up.
  if (event.key == "escape") {
    shell.chord_recording.reset();
    return true;
  }
  // 3. A window chord needs cmd or alt.
  if (!m.cmd && !m.alt) return true;
  // 4. The new chord, unless the settings could not read it back (a key named "+"
  //    would be stored as "cmd++" and lost at the next start).
  Chord chord{base::utf8::to_lower(event.key), m.cmd, m.alt, m.shift};
  if (Chord::from_storage(chord.to_storage()) != chord) return true;
  if (fixed_window_chord(chord)) return true;
  // 5. A chord another action answers to asks first.
  if (auto holder = chord_holder(*this, chord, action)) {
    shell.chord_conflict = ChordConflict{action, std::move(chord), *holder};
    return true;
  }
  store_recorded_chord(action, std::move(chord));
  return true;
}

bool RootView::run_key_action(KeyAction action) {
  auto& s = model;
  switch (action) {
    case KeyAction::Workspace:
      s.shell = Shell::Workspace;
      persist_settings();
      return true;
    case KeyAction::Workbench:
      s.shell = Shell::Workbench;
      persist_settings();
      return true;
    case KeyAction::LeftPanel:
      s.left_panel_open = !s.left_panel_open;
      persist_settings();
      return true;
    case KeyAction::RightPanel:
      s.side_panel_open = !s.side_panel_open;
      persist_settings();
      return true;
    case KeyAction::Palette:
      s.palette_open = !s.palette_open;
      s.palette_query.clear();
      s.palette_marked.reset();
      s.palette_cursor = {};
      s.palette_index = 0;
      return true;
    case KeyAction::Settings:
      s.settings_open = true;
      return true;
    case KeyAction::FilePicker:
      s.palette_open = false;
      s.search_open = false;
      s.search_file = false;
      s.palette_query.clear();
      s.palette_marked.reset();
      s.search_query.clear();
      s.search_marked.reset();
      s.file_picker_open = !s.file_picker_open;
      s.file_picker_query.clear();
      s.file_picker_marked.reset();
      s.file_picker_cursor = {};
      s.file_picker_index = 0;
      workbench.term_search.reset();
      return true;
    case KeyAction::Search: return search_action(*this);
  }
  return false;
}

namespace {

void dispatch_menu_action(ui::Window& window, RootCx& cx, const char* name) {
  cx.app().defer([id = window.id(), name = std::string(name)](ui::App& app) {
    ui::Window* w = app.window(id);
    auto action = ui::build_action(name);
    if (w && action.ok()) w->dispatch_action(*action);
  });
}

}  // namespace

void RootView::dispatch_palette(ui::Window& window, RootCx& cx) {
  // 1. The selection, clamped to the last match; with no match there is none, and
  //    the palette only closes.
  const auto matches = model.palette_matches();
  if (matches.empty()) {
    model.palette_open = false;
    model.palette_marked.reset();
    return;
  }
  const size_t selected = matches[std::min(model.palette_index, matches.size() - 1)];
  const size_t pane = model.active_pane;
  if (selected == state::kPaletteNewSession || selected == state::kPaletteFork) {
    // The current conversation is saved, and its running turn stopped, before the
    // model changes: a reply must not land in the new conversation.
    save_session();
    nb().stop_agent(*this);
  }
  // 2. The model's part.
  const size_t command = model.palette_select();
  // 3. The window's part.
  switch (command) {
    case state::kPaletteNewSession: {
      const bool cli = pane < panes.panes.size() && panes.panes[pane].mode != PaneMode::Brak;
      nb().conversation_replaced(*this, pane, cli ? ConversationOrigin::Cli : ConversationOrigin::BuiltIn);
      if (cli) {
        // The CLI restarts in its mode without a resume id: a fresh conversation.
        auto& p = panes.panes[pane];
        p.drop_queued();
        p.resume.reset();
        nb().set_pane_mode(*this, pane, p.mode);
      }
      save_session();
      break;
    }
    // The folder chooser, as the sidebar's button: the chosen folder re-roots the pane.
    case state::kPaletteOpenProject: nb().open_pane_folder(*this, pane, window, cx); break;
    // Every way of showing the terminal starts its shell.
    case state::kPaletteToggleTerminal:
      if (model.terminal_open) nb().ensure_terminal(*this);
      break;
    case state::kPaletteFork:
      // The model leaves the fork to the window: a new session in the same project.
      model.new_session();
      nb().conversation_replaced(*this, pane, ConversationOrigin::BuiltIn);
      save_session();
      break;
    // The application menu's commands do what its items do: dispatch their action,
    // once this key or click has been handled (the window may close under it).
    case state::kPaletteNewWindow: dispatch_menu_action(window, cx, kNewWindowAction); break;
    case state::kPaletteCloseWindow: dispatch_menu_action(window, cx, kCloseWindowAction); break;
    case state::kPaletteQuit: dispatch_menu_action(window, cx, kQuitAction); break;
    default: break;  // the model did it all
  }
}

namespace {

// The window's chords, tried on every layer but the chord recording and the file-name
// prompt: rebound actions, the fixed chords, the actions' default chords, the terminal
// panel and the side panels.
bool window_chord(RootView& v, const ui::KeyDownEvent& e, ui::Window& window, RootCx& cx) {
  if (rebound_action(v, e)) return true;
  if (fixed_chord(v, e, window, cx)) return true;
  if (default_chord(v, e)) return true;
  if (terminal_toggle(v, e)) return true;
  const auto& m = e.modifiers;
  if (m.cmd && e.key == "b" && !m.shift) {
    const KeyAction action = m.alt ? KeyAction::RightPanel : KeyAction::LeftPanel;
    if (!v.is_overridden(action)) return v.run_key_action(action);
  }
  return false;
}

// Layers a window chord closes when it opens a layer behind them: the chord asked for
// what it opens, so it comes to the front. Questions and prompts stay.
bool gives_way(InputLayer layer) {
  switch (layer) {
    case InputLayer::ViewsModal:
    case InputLayer::Help:
    case InputLayer::Settings:
    case InputLayer::Palette:
    case InputLayer::FilePicker:
    case InputLayer::Menu:
    case InputLayer::Popover:
    case InputLayer::Search: return true;
    default: return false;
  }
}

// A window chord opened a layer: the layers in front of it that give way close, and
// a context menu behind it closes too (it belongs to the moment it was opened for).
// Behind a question or a modal prompt that stays, an overlay does not open at all: the
// prompt keeps the front, and nothing waits unseen under it to pop up afterwards.
void bring_opened_to_front(RootView& v, InputLayers before, RootCx& cx) {
  const InputLayers after = v.input_layers();
  for (uint8_t i = 0; i < state::kInputLayerCount; ++i) {
    const auto opened = static_cast<InputLayer>(i);
    if (!after.contains(opened) || before.contains(opened)) continue;
    const InputLayers over = after.in_front_of(opened);
    for (uint8_t j = 0; j < i; ++j) {
      const auto layer = static_cast<InputLayer>(j);
      if (over.contains(layer) && !gives_way(layer)) {
        // Only an overlay is taken back: a surface that got the keys back (the file
        // after Ctrl+` hid the terminal) stays as it is.
        if (gives_way(opened)) v.close_layer(opened, cx);
        return;
      }
    }
    for (uint8_t j = 0; j < i; ++j) {
      const auto layer = static_cast<InputLayer>(j);
      if (over.contains(layer) && gives_way(layer)) v.close_layer(layer, cx);
    }
    if (opened != InputLayer::Menu && after.contains(InputLayer::Menu)) v.close_layer(InputLayer::Menu, cx);
    return;
  }
}

// The terminal in front: plain Ctrl chords are its program's (Ctrl+C interrupts, Ctrl+R
// searches the history); Ctrl+Shift+C and Ctrl+Shift+V copy and paste; a Ctrl+Shift
// chord is the window's as it is (Ctrl+Shift+P the palette, Ctrl+Shift+O the picker),
// else the window chord without Shift (Ctrl+Shift+F searches, Ctrl+Shift+Q quits).
// Ctrl+` toggles the panel; Super chords stay the window's. Nothing it gets moves the
// focus.
void terminal_front_key(RootView& v, const ui::KeyDownEvent& e, ui::Window& window, RootCx& cx) {
  const auto& m = e.modifiers;
  ui::App& app = cx.app();
  if (m.ctrl) {
    if (terminal_toggle(v, e)) return;
    if (!m.shift) {
      terminal_keys(v, e, app);
      return;
    }
    if (e.key == "c") {
      v.nb().copy_terminal_selection(v, app);
      return;
    }
    if (e.key == "v") {
      v.nb().paste_to_terminal(v, app);
      return;
    }
    if (window_chord(v, e, window, cx)) return;
    ui::KeyDownEvent unshifted = e;
    unshifted.modifiers.shift = false;
    if (window_chord(v, unshifted, window, cx)) return;
    if (panels_and_navigation(v, unshifted)) return;
    terminal_keys(v, e, app);
    return;
  }
  if (window_chord(v, e, window, cx)) return;
  if (panels_and_navigation(v, e)) return;
  if (m.cmd && e.key == "c" && v.nb().copy_terminal_selection(v, app)) return;
  terminal_keys(v, e, app);
}

// The composer as the surface in front (or as the place keys fall to when no surface
// has the keyboard): the permission mode, the suggestion chip, pane navigation, the
// forced send, copying, its popovers, then its own keys; without its focus only Enter
// and Backspace reach it.
void composer_front_key(RootView& v, const ui::KeyDownEvent& e, ui::App& app) {
  const auto& m = e.modifiers;
  if (permission_mode(v, e)) return;
  if (suggestion_chip(v, e)) return;
  if (panels_and_navigation(v, e)) return;
  if (m.cmd && e.key == "enter" && v.model.composer_focus) return v.nb().force_send_queued(v);
  if (m.cmd && e.key == "c" && (v.nb().copy_terminal_selection(v, app) || v.nb().copy_selection(v, app))) return;
  if (composer_popups(v, e)) return;
  if (!v.model.composer_focus) {
    if (e.key == "enter") {
      send_rule(v, m);
    } else if (e.key == "backspace") {
      v.model.composer_delete_backward();
    }
    return;
  }
  composer_key(v, e, app);
}

}  // namespace

void RootView::handle_key(const ui::KeyDownEvent& event, ui::Window& window, RootCx& cx) {
  const auto& e = event;
  ui::App& app = cx.app();
  const InputLayers layers = input_layers();
  const InputLayer front = layers.front();

  // The window hands a key's text to the input handler after this listener: the text
  // goes to a field only while the layer the key came to is still in front.
  if (!shell.key_front) {
    shell.key_front = front;
    cx.defer([](RootView& v, RootCx&) { v.shell.key_front.reset(); });
  }
  // Chord recording and the file-name prompt take every key.
  if (front == InputLayer::ChordRecording) {
    record_chord_key(e);
    return;
  }
  if (front == InputLayer::FileNamePrompt) {
    file_prompt_key(e, app);
    return;
  }
  if (front == InputLayer::Terminal) {
    terminal_front_key(*this, e, window, cx);
    bring_opened_to_front(*this, layers, cx);
    return;
  }
  if (window_chord(*this, e, window, cx)) {
    bring_opened_to_front(*this, layers, cx);
    return;
  }
  // Escape closes the front layer only; the keys return to the one below.
  if (e.key == "escape" && !e.modifiers.ctrl && close_layer(front, cx)) return;
  switch (front) {
    case InputLayer::UnsavedPrompt:
      // Enter saves, Escape (above) cancels.
      if (e.key == "enter") answer_unsaved(UnsavedAnswer::Save, cx);
      return;
    case InputLayer::QuitPrompt:
      // The planner's question: Enter tries the save again, Escape (above) cancels. The
      // other quit questions: Enter is their highlighted button.
      if (e.key == "enter" && shell.planner_quit_prompt) {
        answer_planner_quit(PlannerQuitAnswer::Retry, cx);
      } else if (e.key == "enter" && !e.modifiers.cmd && !e.modifiers.alt) {
        press_highlighted_button(*this, front, window, cx);
      }
      return;
    case InputLayer::Palette: palette_keys(*this, e, window, cx); return;
    case InputLayer::FilePicker: file_picker_keys(*this, e, window, app); return;
    case InputLayer::Search: search_keys(*this, e, app); return;
    case InputLayer::Editor: editor_key(*this, e, app); return;
    case InputLayer::Popover: composer_front_key(*this, e, app); return;
    case InputLayer::Composer:
      if (model.shell == Shell::Workspace && planner::planner_scroll_keys(*this, window, e.key, e.modifiers.cmd)) return;
      composer_front_key(*this, e, app);
      return;
    // A question's highlighted button answers Enter; otherwise a prompt, an overlay or
    // a menu answers only its own buttons.
    default:
      if (e.key == "enter" && !e.modifiers.cmd && !e.modifiers.alt) press_highlighted_button(*this, front, window, cx);
      return;
  }
}

}  // namespace brackwin
