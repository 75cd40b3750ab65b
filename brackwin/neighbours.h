#pragma once
// Every operation of the other window layers that the shell calls, as one table of
// callables. The shell reaches panes, composer, messages, editor and terminal,
// sidebar, planner views, dashboard, settings and pairing only through it, so that a
// layer can be built (and its entries swapped in `default_neighbours`) without
// touching the shell. Tests give a view a table of their own.
//
// Entries taking `RootView&` run on the UI thread with the view borrowed.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "auth/account.h"
#include "brackwin/messages/rendered_text.h"
#include "brackwin/state/panes.h"
#include "brackwin/updates/update_controller.h"
#include "brackwin/updates/update_stage.h"
#include "brackwin_core/split_layout.h"
#include "ui/app.h"

namespace brackwin {

class RootView;
using RootCx = ui::Context<RootView>;

struct Neighbours {
  using Op = std::function<void(RootView&)>;
  using Query = std::function<bool(RootView&)>;
  using Move = std::function<void(RootView&, int32_t)>;
  using Clip = std::function<void(RootView&, ui::App&)>;
  using ClipQuery = std::function<bool(RootView&, ui::App&)>;
  using Render = std::function<ui::AnyElement(RootView&, ui::Window&, RootCx&)>;
  using Click = std::function<void(RootView&, ui::Window&, RootCx&)>;
  using Prompts = std::vector<std::pair<std::string, std::string>>;

  // ---- Panes ----
  Op ensure_pane_state;
  std::function<void(RootView&, size_t pane, PaneMode mode)> set_pane_mode;
  std::function<void(RootView&, const std::vector<std::string>& pane_mode_words)> restore_cli_panes;
  Query sync_bridges;
  std::function<void(RootView&, size_t pane)> focus_pane;
  std::function<void(RootView&, size_t pane)> focus_pane_no_scan;
  Op cycle_cli_perm;
  std::function<void(RootView&, size_t pane, std::string text, std::vector<std::string> images)>
      bridge_send_with_images;
  Op refresh_cli_sessions;
  std::function<void(RootView&, size_t pane, ConversationOrigin origin)> conversation_replaced;
  std::function<void(RootView&, size_t pane, const std::filesystem::path& transcript, Provider provider)>
      load_cli_transcript;
  Query cli_slash_open;
  Move cli_slash_move;
  Op cli_slash_apply;
  std::function<ui::AnyElement(RootView&, size_t pane, ui::Window&, RootCx&)> render_pane;
  std::function<ui::AnyElement(RootView&, brackwin_core::split::SplitLayout, RootCx&)> split_layout_choices;
  std::function<void(RootView&, size_t pane, ui::Window&, RootCx&)> on_pane_views_click;
  std::function<ui::AnyElement(RootView&, size_t row, ui::Window&, RootCx&)> render_cli_session_row;
  // The CLI slash popover's entries for the focused pane and the draft, and its
  // selected row (unclamped).
  std::function<std::vector<std::string>(RootView&)> cli_slash_matches;
  std::function<size_t(RootView&)> cli_slash_selected;
  // The focused pane's quick replies: (number text, label).
  std::function<Prompts(RootView&)> active_cli_options;
  // Answers the focused pane's pending CLI permission request (allow or deny).
  std::function<void(RootView&, bool allow)> respond_cli_perm;
  // The focused pane's CLI question dock.
  Render render_cli_question_dock;
  // One chip per model name, for the focused pane's CLI agent.
  std::function<std::vector<ui::AnyElement>(RootView&, const std::vector<std::string>& models, ui::Window&, RootCx&)>
      render_cli_model_chips;
  // A pane's Claude or Codex chip; its id is (id_name, pane).
  std::function<ui::AnyElement(RootView&, size_t pane, Provider provider, const std::string& id_name, ui::Window&,
                               RootCx&)>
      render_pane_provider_chip;
  // Whether the agent is on the search path (looked up at most once per tick).
  std::function<bool(RootView&, Provider)> cli_agent_installed;

  // ---- Composer ----
  Op send_to_ai;
  // Sends a prompt written for a pane (queued, or from a paired device) from that pane,
  // leaving the composer's draft and attachments alone; the catalogue key of why the
  // pane did not take it, none when it did.
  std::function<std::optional<std::string>(RootView&, size_t pane, PanePrompt prompt)> send_prompt;
  Op sync_ai_stream;
  Op force_send_queued;
  Op cycle_permission_mode;
  Op apply_brak_slash;
  // Answers request number `request` only while it is the one pending.
  std::function<void(RootView&, bool approve, uint64_t request)> resolve_permission;
  Op stop_agent;
  // The pane's running built-in turn goes on in its own session while the pane moves on
  // to another; false when there is none to keep going.
  std::function<bool(RootView&, size_t pane)> detach_running_turn;
  // Pane `pane` takes back the detached turn of session `key`; false when it has none.
  std::function<bool(RootView&, size_t pane, const TurnOrigin& key)> reattach_detached_turn;
  Op clear_agent_history;
  Render render_composer;
  Clip copy_composer;
  Clip cut_composer;
  Clip paste_composer;
  // The draft with its caret, selection and marked text; the placeholder while empty.
  std::function<ui::AnyElement(RootView&, const std::string& placeholder, ui::Window&, RootCx&)> render_draft_text;

  // ---- Messages ----
  ClipQuery copy_selection;
  // One selectable text of a pane's conversation: (pane, message, segment, display
  // text, its style runs, its links); a user message's text has segment
  // `kUserTextSegment`.
  std::function<ui::AnyElement(RootView&, size_t pane, size_t message, size_t segment, std::string text,
                               std::vector<StyleRun> runs, std::vector<LinkRange> links, ui::Window&, RootCx&)>
      selectable_text;
  Op clear_message_selection;
  Op clear_expanded_texts;
  // Message i of a pane's conversation with its copy button (the unfocused panes' lists).
  std::function<ui::AnyElement(RootView&, size_t pane, size_t index, const brackwin_core::state::ChatMessage&,
                               ui::Window&, RootCx&)>
      render_message_with_copy;
  // Item i of the focused pane's timeline; `current_match` is the message holding the
  // current message-search hit, if any.
  std::function<ui::AnyElement(RootView&, size_t index, std::optional<size_t> current_match, ui::Window&, RootCx&)>
      render_timeline_item;

  // ---- Frame and bars ----
  Click on_terminal_toggle_click;
  std::function<void(RootView&, bool ready, ui::Window&, RootCx&)> on_update_click;
  Click on_update_later_click;
  Click on_update_toast_close_click;
  Click on_help_click;

  // ---- CLI prompts ----
  Click on_cli_install_click;
  Click on_cli_install_dismiss_click;
  Click on_cli_login_click;
  Click on_cli_login_later_click;

  // ---- Editor and search ----
  Clip copy_editor;
  Clip cut_editor;
  Clip paste_editor;
  Op save_editor;
  Op close_editor;
  // The open file reads what another program wrote to it (see `follow_disk`).
  std::function<bool(RootView&, const std::set<std::string>& files, bool anything)> follow_disk;
  std::function<void(RootView&, bool down, bool extend)> editor_page;
  Move file_search_move;
  Op show_file_hit;
  Render render_editor;
  Render ime_input_canvas;
  Render render_search_bar;
  Op recompute_term_search;
  Op scroll_to_term_match;
  Move term_search_move;
  Op scroll_to_search_match;
  Op close_search_bar;

  // ---- Terminal ----
  Op ensure_terminal;
  std::function<void(RootView&, const std::string& command)> run_in_terminal;
  std::function<std::optional<std::string>(const ui::KeyDownEvent&)> keystroke_to_bytes;
  Clip paste_to_terminal;
  ClipQuery copy_terminal_selection;
  Render render_terminal;

  // ---- Sidebar, files and file picker ----
  std::function<std::vector<std::string>(RootView&)> file_picker_matches;
  Move file_picker_move;
  std::function<void(RootView&, ui::Window&)> open_file_picker_selection;
  std::function<void(RootView&, const std::string& relative_path)> open_file_in_viewer;
  std::function<ui::AnyElement(RootView&, size_t position, const std::string& path, size_t selected, RootCx&)>
      file_picker_rows;
  Render render_sidebar;
  std::function<ui::AnyElement(RootView&, bool right, ui::Window&, RootCx&)> render_collapsed_rail;
  std::function<void(RootView&, size_t pane, ui::Window&, RootCx&)> open_pane_folder;

  // ---- Side panel ----
  Render render_side_panel;
  std::function<void(RootView&, const std::string& path, bool rename, ui::Window&, RootCx&)>
      on_file_name_edit_click;

  // ---- Workspace shell and planner views ----
  Render render_workspace;
  Op add_workspace_item;
  std::function<std::vector<ui::AnyElement>(RootView&, const std::optional<std::string>& root, ui::Window&,
                                            RootCx&)>
      workspace_view_rows;
  Click on_workspace_views_click;
  Render render_kanban;
  Render render_calendar;

  // ---- Dashboard ----
  // Called once per tick: owns the refresh gate and start; true when a refresh finished.
  std::function<bool(RootView&, RootCx&)> tick_dashboard;
  Render render_dashboard;

  // ---- Settings, help, onboarding, palette, sign-in gate ----
  Render render_settings;
  Render render_onboarding;
  Render render_help_modes;
  Render render_help_shortcuts;
  Render render_help_rulebook;
  std::function<ui::AnyElement(RootView&, size_t position, size_t command, size_t selected, RootCx&)> palette_row;
  Render render_login_gate;

  // ---- Pairing ----
  Click open_pair_panel;
  Op request_pair_code;
  Op close_admission;

  // ---- Built services, real from the start ----
  std::function<std::optional<UpdateInfo>(RootView&)> update_info;
  // How the latest update check went (whether "up to date" can be said at all).
  std::function<updater::CheckStatus(RootView&)> update_check;
  std::function<UpdateStage(RootView&)> update_stage;
  Op trigger_update;
  Op restart_to_apply;
  std::function<auth::Status(RootView&)> account_status;
  Query pick_up_sign_in;
  std::function<Prompts(const std::function<bool(const std::string&, const std::string&)>&)> take_inbox;
  std::function<std::vector<uint8_t>(const std::string& permission_id)> take_perm_answers;
  std::function<std::string(const std::string& session_id)> register_permission;
  std::function<void(const std::string& permission_id)> retire_permission;
  // Shows a permission prompt to paired devices; nothing while the relay node is not up.
  std::function<void(const std::string& session_id, const std::string& permission_id, const std::string& text)>
      emit_permission;
};

// The production table: the real entries and the stand-ins of the layers not built yet.
Neighbours default_neighbours();

// The real entries only (every stand-in entry left empty); `default_neighbours` adds
// the stand-ins, tests add their fakes.
Neighbours real_neighbours();

}  // namespace brackwin
