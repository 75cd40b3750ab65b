#pragma once
// The model of one window's interface: projects and session labels, the visible and
// hidden conversation, the composer's draft with its selection, marked range and undo
// history, the palette, search and file-picker queries, the open file, the panes and
// their layout, workspace tabs, review files, the pending permission and the panel
// and overlay flags. Owned by the window's root view and changed only on its UI
// thread; nothing here draws or blocks, except `archive_session`, which removes a
// stored session file.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brackwin_core/chat_message.h"
#include "brackwin_core/editbuffer.h"
#include "brackwin_core/file_editor.h"
#include "brackwin_core/git_review.h"
#include "brackwin_core/i18n/i18n.h"
#include "brackwin_core/input_layers.h"
#include "brackwin_core/split_layout.h"

namespace brackwin_core::state {

using editbuffer::Range;
using editbuffer::UndoStep;
using i18n::Lang;
using split::SplitLayout;

enum class Shell : uint8_t { Workspace, Workbench };

enum class ModelMode : uint8_t { Flow = 0, Logic = 1, Architect = 2 };
enum class PermissionMode : uint8_t { AcceptEdits = 0, Plan = 1, BypassPermissions = 2 };
enum class WorkspaceTab : uint8_t { Todo = 0, Kanban = 1, Calendar = 2, Dashboard = 3 };

// The settings words ("flow", "acceptEdits", "calendar", ...); unknown words are none.
std::string_view key(ModelMode mode);
std::string_view key(PermissionMode mode);
std::string_view key(WorkspaceTab tab);
std::optional<ModelMode> model_mode_from_key(std::string_view word);
std::optional<PermissionMode> permission_mode_from_key(std::string_view word);
std::optional<WorkspaceTab> workspace_tab_from_key(std::string_view word);

struct Project {
  std::string name;                   // as project_name_from_root gives it
  std::vector<std::string> sessions;  // labels, newest first
  bool expanded = false;
  bool operator==(const Project&) const = default;
};

// A selection moved by `delta` in a list of n > 0 rows: (delta + min(index, n - 1))
// modulo n, a step past either end wrapping to the other.
size_t wrap_index(int32_t delta, size_t index, size_t n);

// The default name of a new session, "새 세션 3" in Korean, in `lang`.
std::string default_session_name(i18n::Lang lang, size_t number);
// Whether `label` is a default session name in any interface language: a session
// named before the language changed is still renamed after its first message.
bool is_default_session_name(std::string_view label);

// Where typed and input-method text goes.
enum class InputTarget : uint8_t { Palette, Editor, Search, FilePicker, Composer };

// The command palette's fixed commands; the index is the identity, kNoCommand none.
struct PaletteCommand {
  std::string_view title;
  std::string_view hint;
  // The catalogue key of the row's texts, without ".title" or ".hint".
  std::string_view key;
  // The fixed chord that runs the same command, in the stored chord form
  // ("cmd+shift+n"); empty when the row shows none.
  std::string_view chord = {};
};
inline constexpr size_t kPaletteNewSession = 0;
inline constexpr size_t kPaletteOpenProject = 1;
inline constexpr size_t kPaletteToggleTerminal = 2;
inline constexpr size_t kPaletteToggleSide = 3;
inline constexpr size_t kPaletteReview = 4;
inline constexpr size_t kPaletteSettings = 5;
inline constexpr size_t kPaletteFork = 6;
// The application menu's commands, for a desktop that shows no menu bar.
inline constexpr size_t kPaletteNewWindow = 7;
inline constexpr size_t kPaletteCloseWindow = 8;
inline constexpr size_t kPaletteQuit = 9;
inline constexpr size_t kPaletteCommandCount = 10;
inline constexpr size_t kNoCommand = kPaletteCommandCount;
extern const PaletteCommand kPaletteCommands[kPaletteCommandCount];

// The composer's built-in slash commands, in their table order.
struct SlashCommand {
  std::string_view name;
  std::string_view title;
  std::string_view description;
};
extern const SlashCommand kSlashCommands[6];

// Conversation paging and compaction sizes.
inline constexpr size_t kLoadMoreCount = 20;
inline constexpr size_t kCompactKeep = 6;

struct AppState {
  // Composer.
  std::string draft;
  size_t draft_sel_start = 0;
  size_t draft_sel_end = 0;
  bool draft_reversed = false;
  std::optional<Range> draft_marked;
  std::vector<UndoStep> draft_undo;
  std::vector<UndoStep> draft_redo;

  // Overlays and their text fields.
  bool palette_open = false;
  std::string palette_query;
  std::optional<Range> palette_marked;
  size_t palette_index = 0;
  bool search_open = false;
  std::string search_query;
  std::optional<Range> search_marked;
  size_t search_index = 0;
  bool search_terminal = false;
  // The bar searches the open file (it opened over an editable file in the editor);
  // its hits are the root view's, the message matches are then empty.
  bool search_file = false;
  bool file_picker_open = false;
  std::string file_picker_query;
  std::optional<Range> file_picker_marked;
  size_t file_picker_index = 0;
  // The caret, selection and history of each query (its text and marked range above).
  editbuffer::FieldCursor palette_cursor;
  editbuffer::FieldCursor search_cursor;
  editbuffer::FieldCursor file_picker_cursor;
  size_t slash_index = 0;
  bool settings_open = false;
  uint8_t settings_page = 0;

  // Conversation and sessions.
  std::vector<Project> projects;
  std::string session_label;
  std::vector<ChatMessage> messages;         // visible, oldest first
  std::vector<ChatMessage> hidden_messages;  // older, oldest first
  // How many leading messages of the whole conversation the last compaction's summary
  // folds. Loading earlier messages brings them back into view, but a save still stores
  // them as out of view: a later start rebuilds the model's history from the part in
  // view, and the summary must still hold then.
  size_t folded = 0;
  std::vector<std::string> suggestions;
  std::vector<std::string> attachments;  // absolute paths, no duplicates
  std::optional<std::string> pending_permission;

  // Panes and editor.
  std::vector<std::optional<std::string>> pane_roots{std::nullopt};
  size_t active_pane = 0;
  SplitLayout split_layout = SplitLayout::Single;
  std::optional<FileEditor> editor;
  bool editor_focus = false;
  bool composer_focus = true;

  // Window chrome.
  Shell shell = Shell::Workbench;
  bool left_panel_open = true;
  bool side_panel_open = true;
  bool review_open = false;
  bool terminal_open = false;
  // The name of the shell the terminal starts (its path's last component): the first
  // tab's label and the stem of the labels "＋" adds.
  std::string terminal_name = "zsh";
  std::vector<std::string> terminal_tabs{"zsh"};
  size_t terminal_tab = 0;
  std::vector<WorkspaceTab> workspace_tabs_open{WorkspaceTab::Calendar, WorkspaceTab::Todo,
                                                WorkspaceTab::Kanban, WorkspaceTab::Dashboard};
  WorkspaceTab workspace_tab = WorkspaceTab::Calendar;
  bool todo_hide_done = false;
  std::vector<ReviewFile> review_files;

  // Preferences mirrored from and saved to the settings record.
  ModelMode mode = ModelMode::Flow;
  PermissionMode permission_mode = PermissionMode::AcceptEdits;
  Lang lang = Lang::English;
  bool notifications = true;
  bool sound = false;
  bool usage_analytics = true;
  bool claude_enabled = true;
  bool codex_enabled = true;
  bool split_show_all = false;
  bool remote_access = false;

  // ---- Composer editing (the edit buffer's rules over the draft) ----
  size_t draft_caret() const { return draft_reversed ? draft_sel_start : draft_sel_end; }
  void composer_left(bool extend) { composer().left(extend); }
  void composer_right(bool extend) { composer().right(extend); }
  void composer_up(bool extend) { composer().up(extend); }
  void composer_down(bool extend) { composer().down(extend); }
  void composer_home(bool extend) { composer().home(extend); }
  void composer_end(bool extend) { composer().end(extend); }
  void composer_word_left(bool extend) { composer().word_left(extend); }
  void composer_word_right(bool extend) { composer().word_right(extend); }
  void composer_move_to(size_t offset, bool extend) { composer().move_to(offset, extend); }
  void composer_insert(std::string_view text) { composer().insert(text); }
  void composer_delete_backward() { composer().delete_backward(); }
  void composer_delete_forward() { composer().delete_forward(); }
  void composer_delete_word_backward() { composer().delete_word_backward(); }
  // These two act on the whole draft from the caret, whatever the selection.
  void composer_kill_to_line_end();
  void composer_delete_to_line_start();
  void composer_undo() { composer().undo(); }
  void composer_redo() { composer().redo(); }
  // A cut or a paste: its own undo step, caret after the new text.
  void composer_replace(size_t start, size_t end, std::string_view text) { composer().replace(start, end, text); }
  std::string composer_selected_text() const;
  void composer_clear();
  // The editing operations over the draft, for the keys every text field shares.
  editbuffer::TextEdit composer_edit() { return composer(); }
  // Replaces the draft, caret at its end, history emptied.
  void set_draft(std::string text);
  // Replaces the whole draft as one edit, caret at its end: the previous draft is one
  // undo away.
  void replace_draft(std::string_view text);

  static size_t col_to_off(std::string_view text, size_t line_start, size_t line_end, size_t column) {
    return editbuffer::col_to_off(text, line_start, line_end, column);
  }
  static size_t word_prev(std::string_view text, size_t offset) { return editbuffer::word_prev(text, offset); }
  static void splice_into(std::string& text, std::optional<Range>& marked, size_t start, size_t end,
                          std::string_view new_text, bool mark) {
    editbuffer::splice_into(text, marked, start, end, new_text, mark);
  }

  // Puts a file into the editor pane: an editable file takes the keyboard from the
  // composer, a read-only one never holds it.
  void open_editor(FileEditor file);

  // ---- Input routing ----
  // The layers the model itself holds (settings, palette, file picker, search bar and
  // the editor or composer surface); the window adds its own over them.
  InputLayers model_layers() const;
  // Where typed text goes among the model's layers: the front one's field (the
  // composer when the front layer takes no text, as a key without a field does).
  InputTarget input_target() const;
  void ime_splice(size_t start, size_t end, std::string_view text, bool mark,
                  editbuffer::Clock::time_point now = editbuffer::Clock::now());
  size_t ime_utf16_from_utf8(size_t offset) const;
  size_t ime_utf8_from_utf16(size_t utf16) const;
  // The text that typed and input-method text currently edits.
  const std::string& target_text() const;
  // Runs `f` with the editing operations over the query that has the keyboard (the
  // palette's, the search bar's or the file picker's); true when it changed the query,
  // false (without calling `f` when the keyboard is elsewhere) otherwise. A changed
  // query starts its matches from the top again.
  template <typename F>
  bool edit_query(F&& f) {
    switch (input_target()) {
      case InputTarget::Palette:
        if (!editbuffer::edit_field(palette_query, palette_marked, palette_cursor, f)) return false;
        palette_index = 0;
        return true;
      case InputTarget::Search:
        if (!editbuffer::edit_field(search_query, search_marked, search_cursor, f)) return false;
        search_index = 0;
        return true;
      case InputTarget::FilePicker:
        if (!editbuffer::edit_field(file_picker_query, file_picker_marked, file_picker_cursor, f)) return false;
        file_picker_index = 0;
        return true;
      default: return false;
    }
  }

  // ---- Palette ----
  std::vector<size_t> palette_matches() const;
  void palette_move(int32_t delta);
  // The carried-out command (its model part done, the palette closed), or kNoCommand.
  size_t palette_select();
  void palette_backspace();

  // ---- Slash commands ----
  std::vector<size_t> slash_matches() const;
  bool slash_open() const { return !slash_matches().empty(); }
  void slash_move(int32_t delta);
  std::optional<std::string> apply_slash();
  bool run_command(std::string_view name);

  // ---- @-mentions ----
  std::optional<std::string_view> at_query() const;
  void apply_at(std::string_view path);

  // ---- Message search ----
  std::vector<size_t> search_matches() const;
  void search_move(int32_t delta);
  void search_backspace();
  void file_picker_backspace();

  // ---- Projects and sessions ----
  size_t ensure_project(std::string_view name);
  void remove_project(size_t index);
  // Drops the projects that have no session and no pane open on their folder.
  void prune_orphan_projects();
  // Starts an empty conversation that belongs to no session yet: its first turn claims
  // one (adopt_session), so that no empty session is stored or listed.
  void new_session();
  // Gives the shown conversation a session when it belongs to none (a new one, or a
  // window started again or opened anew that shows turns under no label): the smallest
  // free default label, listed first in the focused pane's project. The messages stay.
  void adopt_session();
  // The same for a conversation of `project` shown in a pane without the focus: the
  // label claimed and listed.
  std::string claim_session_label(std::string_view project);
  // Sets pane `pane`'s root when the pane exists, and lists the root's project either
  // way.
  void set_pane_root(size_t pane, std::string root);
  void archive_session(size_t project_index, size_t session_index);
  std::optional<std::string> auto_session_title() const;
  bool apply_auto_title();
  // Titles `label`, a default label of a session of `project` (the focused pane's or
  // another's), after the conversation's first prompt, in its card too; false when it
  // keeps its label.
  bool retitle_session(std::string& label, const std::vector<ChatMessage>& conversation,
                       const std::optional<std::string>& project);

  // ---- Conversation ----
  size_t load_more();
  void compact_conversation();
  // Shows a stored conversation: its first `hidden` messages stay out of view (in
  // `hidden_messages`), the rest become `messages`.
  void show_conversation(Conversation whole, size_t hidden);
  // `hidden_messages` followed by `messages`.
  Conversation whole_conversation() const;
  void resolve_permission(bool approved);

  // ---- Workspace tabs and layout ----
  std::vector<WorkspaceTab> workspace_tabs() const { return workspace_tabs_open; }
  void toggle_workspace_tab(WorkspaceTab tab);
  void set_split_layout(SplitLayout layout);

  // ---- Terminal tabs (labels only: every tab shows the window's one session) ----
  // Appends "{terminal_name} {n}" (n = the tab count after appending), makes it active and shows
  // the panel; starting the session is the window's part.
  void add_terminal_tab();
  // Names the shell the terminal runs: the one tab of a fresh window takes the name.
  void set_terminal_name(std::string name);
  // Removes label i (an index past the end changes nothing); the active tab keeps its
  // label where it can, and closing the last tab hides the panel.
  void close_terminal_tab(size_t i);

 private:
  // The smallest free default label of project `project` (its listed sessions and the
  // index's), inserted at the top of its list.
  std::string claim_label_in(size_t project);
  editbuffer::TextEdit composer() {
    return editbuffer::TextEdit(draft, draft_sel_start, draft_sel_end, draft_reversed, draft_marked, draft_undo,
                                draft_redo);
  }
};

}  // namespace brackwin_core::state
