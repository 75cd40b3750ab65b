#pragma once
// The root view of one window. Every view of the window is one of its operations; its
// state is split by area (one header each under brackwin/state/), and the other layers
// are reached only through the `Neighbours` table, so that a change to one area touches
// that area's files.
//
//   ui::App app(ui::make_headless_platform());
//   app.open_window<brackwin::RootView>(brackwin::standard_window_options(app),
//       [](ui::Window& w, ui::App& a) { return brackwin::RootView::create(a, w); });
//
// Everything here runs on the UI thread; background work meets the view only through
// the shared handles of the state records.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "brackwin/neighbours.h"
#include "brackwin/state/composer.h"
#include "brackwin/state/dashboard.h"
#include "brackwin/state/messages.h"
#include "brackwin/state/pane_views.h"
#include "brackwin/state/panes.h"
#include "brackwin/state/planner.h"
#include "brackwin/state/relay.h"
#include "brackwin/state/settings.h"
#include "brackwin/state/shell.h"
#include "brackwin/state/sidebar.h"
#include "brackwin/state/workbench.h"
#include "brackwin_core/session_persistence.h"
#include "brackwin_core/state.h"
#include "brackwin_core/window_state.h"
#include "brackwin_settings/settings.h"
#include "ui/app.h"

namespace brackwin {

using brackwin_core::state::AppState;

struct RootOptions {
  // A secondary window starts no agents and does not read the main window's
  // conversations.
  bool secondary = false;
  // Null: `default_neighbours()`.
  std::shared_ptr<const Neighbours> neighbours;
  // Wall clock for the local minute of nudges (null: the system clock).
  std::function<std::chrono::system_clock::time_point()> wall_clock;
  // Tests start the agents' search path and environment of their own.
  std::optional<agent::bridge::CliHost> cli_host;
  // Whether a CLI agent can be started (null: looked up on the agents' search path).
  std::function<bool(Provider)> cli_installed;
  // What the chips draw: none while the search is still under way (null: the agents'
  // discovery; `cli_installed`, when set, answers at once).
  std::function<std::optional<bool>(Provider)> cli_known;
  // Monotonic milliseconds for frame times (null: the application's clock).
  std::function<double()> frame_clock;
  // Tests: runs between the file-name prompt's existence check and its change.
  std::function<void()> before_file_change;
  // The diff of one changed file (null: git); runs off the UI thread.
  brackwin_core::state::ReviewReader::DiffFn file_diff;
  // How long a move to the Trash may take.
  std::chrono::milliseconds trash_timeout{15000};
  // How long the file manager may take to answer a reveal.
  std::chrono::milliseconds reveal_timeout{5000};
  // How long the desktop's opener may take to fail before a file counts as taken.
  std::chrono::milliseconds opener_wait{3000};
  // How long the daily summary's git may run before its group is killed.
  std::chrono::milliseconds summary_git_timeout = brackwin_core::state::kGitTimeout;
  // A caret stops blinking and stays lit after this long without a key or click.
  double caret_rest_ms = kCaretRestMs;
  // After this long with nothing going on, the tick runs only when one of its duties is
  // due or a key or click comes; below 0 it runs every kTickMs for ever.
  double tick_rest_after_ms = kTickRestAfterMs;
};

class RootView {
 public:
  // The construction: reads the settings, sessions and planner store, starts the tick.
  static ui::Entity<RootView> create(ui::App& app, ui::Window& window, RootOptions options = {});
  // A brand-new secondary window, rooted at `folder` (else the current directory).
  static ui::Entity<RootView> create_new_window(ui::App& app, ui::Window& window,
                                                const std::optional<std::string>& folder,
                                                RootOptions options = {});
  // A secondary window restored from its saved state.
  static ui::Entity<RootView> create_restored_window(ui::App& app, ui::Window& window, std::string id,
                                                     brackwin_core::window_state::WindowState saved,
                                                     RootOptions options = {});

  RootView() = default;
  ~RootView();
  RootView(const RootView&) = delete;
  RootView& operator=(const RootView&) = delete;

  ui::AnyElement render(ui::Window& window, RootCx& cx);
  void handle_key(const ui::KeyDownEvent& event, ui::Window& window, RootCx& cx);

  // ---- Keys ----
  // While an action awaits its new chord, takes the key (true) and records the chord
  // or ends the recording; false when nothing is being recorded.
  bool record_chord_key(const ui::KeyDownEvent& event);
  // The recorded chord becomes the action's (its default removes the override), saved.
  void store_recorded_chord(brackwin_core::keybind::KeyAction action, brackwin_core::keybind::Chord chord);
  // The taken-chord question: Replace moves the chord and leaves the other action
  // without one; Cancel ends the recording with nothing changed.
  void answer_chord_conflict(bool replace);
  // Ends a recording and its question with nothing changed: once the Shortcuts tab is
  // out of sight, neither may take a key the user meant for something else.
  void end_chord_recording();
  // The reset button: the action goes back to its default chord, or asks the taken-chord
  // question first when another action answers to that default now.
  void reset_chord(brackwin_core::keybind::KeyAction action);
  // Runs one rebindable window action; true when the key was used.
  bool run_key_action(brackwin_core::keybind::KeyAction action);
  // Runs the palette command under the palette's selection.
  void dispatch_palette(ui::Window& window, RootCx& cx);
  // The action's override, else its default chord.
  brackwin_core::keybind::Chord effective_chord(brackwin_core::keybind::KeyAction action) const;
  bool is_overridden(brackwin_core::keybind::KeyAction action) const;
  // True while chord recording, the file-name prompt or the unsaved-changes prompt takes
  // every key: every input handler of the window then declines text, so no key's text
  // and no input-method commit reaches a text field, and commits come to `handle_key`
  // as keys.
  bool keys_held_by_shell() const;
  // The terminal has the keyboard: its output was clicked last (neither text area took
  // the focus since), its panel is shown and its session runs. Its keys and its look
  // (accent, solid cursor) both follow this.
  bool terminal_has_keys() const;
  // The window's input layers, front first, from its state now: the front one takes
  // the keys and the typed text.
  brackwin_core::state::InputLayers input_layers() const;
  // Escape on a layer: closes it as its own Cancel or close button does, and the keys
  // return to the layer below. False for a layer Escape does not close (the terminal's
  // program, the composer, the sign-in gate).
  bool close_layer(brackwin_core::state::InputLayer layer, RootCx& cx);
  // The composer's popover (slash commands or an @-mention) is shown.
  bool composer_popover_open() const;
  // Quitting, or closing this window, would end a program the terminal runs in front
  // of its shell: asks first (true, and `then` runs after Quit); false when the caller
  // goes on now.
  bool ask_before_ending_terminal(std::function<void(RootView&, RootCx&)> then);
  // The file-name prompt's keys: typing, Backspace, Enter (the commit) and Escape.
  void file_prompt_key(const ui::KeyDownEvent& event, ui::App& app);
  void tick(RootCx& cx);
  // Whether a CLI agent is installed, for what is drawn; none until discovery answered.
  std::optional<bool> cli_known(Provider provider) const;

  void save_session();
  // The session the shown conversation is stored as: none when the focused pane runs
  // a CLI agent or shows its transcript, has no folder, or no session was given yet.
  // The built-in session pane `pane` shows, when it runs the built-in agent, has a
  // folder and a session (see PaneState::session_label).
  std::optional<brackwin_core::session::SessionKey> pane_session(size_t pane) const;
  std::optional<brackwin_core::session::SessionKey> shown_session() const;
  // A session is open in one place at a time: when another window of this process
  // shows `key`, that window and its pane take the focus (true); false when none does.
  bool focus_session_elsewhere(const brackwin_core::session::SessionKey& key);
  // After a start: the shown conversation belongs again to the session that holds
  // exactly its turns, if one does, so its next turns go on being saved there.
  // At start (main window): each pane takes back the conversation of the last run that
  // was saved from a pane of its agent and folder, with its session.
  void restore_pane_conversations(const brackwin_settings::Settings& s,
                                  brackwin_core::session::RestoredSessions restored);
  void find_shown_session();
  // A secondary window's state file, written by the save facade's writer.
  void persist_window_state();
  void persist_settings();
  // A secondary window's change of the application's preferences (language, font size,
  // notifications, …) reaches every window, and the main window stores it.
  void share_preferences();
  // A save of `record` failed: its notice is shown (once, until a save succeeds) and
  // the save is tried again after a growing pause. A save that succeeded takes it away.
  void save_failed(SavedRecord record, const base::Error& error, double now);
  void save_succeeded(SavedRecord record);
  // The notice of the first record whose save failed, in the interface language.
  std::optional<std::string> failed_save_notice() const;
  // At quit: the planner's unsaved edits and every failed record are written once more,
  // waiting briefly for the planner's lock; what still fails stays in the log.
  void save_before_quit();
  // The planner holds changes that its folder refused and that the user has not let go.
  bool planner_changes_kept() const;
  // One more try at saving the planner now; true when its changes are on disk.
  bool retry_planner_save(double now);
  void answer_planner_quit(PlannerQuitAnswer answer, RootCx& cx);
  void finish_onboarding(RootCx& cx);
  // Starts a device sign-in on its own thread; nothing while one is running (from any
  // window of the app).
  void start_login();
  // Cancel on the waiting gate (its button, Escape): the attempt ends and the gate is
  // idle again. False when no attempt was running.
  bool cancel_login();
  // Forgets the account and shows the sign-in gate at once, with the reason when the
  // stored account could not be removed; the app's other windows show it at their next
  // tick.
  void sign_out(RootCx& cx);
  // Closes this window: the last one quits the application.
  void close_window(ui::Window& window, RootCx& cx);

  // ---- Unsaved edits ----
  using AfterEditor = std::function<void(RootView&, RootCx&)>;
  // Every way of closing or replacing the open file goes through here: `then` runs at
  // once when the file has no unsaved edits; otherwise the unsaved-changes prompt opens
  // and `then` runs after a save that wrote the file, or after Don't save dropped it.
  void settle_editor(AfterEditor then, RootCx& cx);
  // The same for a caller without a context: false when the caller goes on now, true
  // when the prompt opened (`then` runs later, the caller stops).
  bool ask_before_leaving_editor(AfterEditor then);
  // The prompt's buttons and keys (Enter saves, Escape cancels).
  void answer_unsaved(UnsavedAnswer answer, RootCx& cx);
  // Every pane's stop flag, every CLI bridge and the terminal.
  void stop_agents();

  // The focused pane's root folder, if any.
  std::optional<std::string> focused_root() const;
  // Scans the project tree of `root` again, keeping the expanded folders (those still
  // there) when it is the project already shown, and has the file picker's whole list
  // scanned again off the UI thread.
  void rescan_project(const std::string& root);
  // Asks for the changed-file list of the project shown (the focused pane's folder)
  // again. The diff on screen is asked for again too, or dropped when the project
  // changed. git runs off the UI thread; the tick takes its answers.
  void refresh_review();
  // refresh_review's first reading, for a window built before the process's first
  // frame: git starts after that frame.
  void start_first_review_read();
  // Selects `file` in Review and asks for its diff off the UI thread.
  void ask_review_diff(brackwin_core::state::ReviewFile file);
  // Back to the list: the diff's rows are let go (freed once nothing draws them).
  void close_review_diff();
  // Takes the answers of the review's git runs that came; true when one did.
  bool take_review_answers();
  // Waits for the review's git runs asked for and takes their answers (tests, tools).
  void settle_review();
  // Makes `rel` the selected tree row: the folders above it open, and the row is
  // scrolled into view at the next render.
  void select_in_tree(const std::string& rel);
  // Sets a pane's root and registers its project.
  void set_pane_root(size_t pane, std::string folder);
  // The session id paired devices know the focused built-in conversation by.
  std::string current_session_id() const;
  void post_toast(std::string text);
  // Once per window: says that the settings file exists but cannot be read, so changes
  // stay in memory and nothing is written over it.
  void tell_settings_unreadable();

  const Neighbours& nb() const { return *neighbours_; }
  bool is_secondary() const { return shell.secondary; }
  ui::WindowId window() const { return window_; }
  // Now on the application's loop clock (0 before the view is constructed).
  double loop_now_ms() const { return app_ ? app_->now_ms() : 0.0; }

  // ---- State, by area ----
  AppState model;
  ShellState shell;
  PanesState panes;
  PaneViewsState pane_views;
  ComposerState composer;
  MessagesState messages;
  WorkbenchState workbench;
  SidebarState sidebar;
  PlannerState planner;
  DashboardState dashboard;
  SettingsState settings;
  RelayState relay;

  std::filesystem::path session_file;
  std::filesystem::path sessions_file;
  std::unique_ptr<brackwin_core::session::SessionPersistence> sessions =
      std::make_unique<brackwin_core::session::SessionPersistence>();
  RootOptions options;

 private:
  void construct(ui::Window& window, RootCx& cx, RootOptions options);
  void become_secondary();
  void new_window_steps(const std::optional<std::string>& folder);
  void restore_window_steps(std::string id, brackwin_core::window_state::WindowState saved);
  brackwin_core::window_state::WindowState window_state_record() const;
  // With the conversations already copied for storage (see `conversations_for_storage`).
  brackwin_core::window_state::WindowState window_state_record(const brackwin_core::session::SessionSnapshot& stored) const;
  // Copies of every pane's conversation as they are stored: the focused one split at
  // what is out of view, replies still streaming marked as cut off (see save.cpp).
  brackwin_core::session::SessionSnapshot conversations_for_storage() const;
  void commit_file_prompt(const FileNamePrompt& prompt);

  // Tick steps.
  bool tick_sign_in();
  void tick_record_notices();
  void tick_permission_mirror();
  void tick_finished_turns();
  void tick_remote_prompts();
  void tick_remote_answers();
  void tick_pairing();
  void tick_workspace(RootCx& cx);
  // Tries again the saves that failed and are due; takes the session writer's outcome.
  void tick_failed_saves(RootCx& cx);
  // Watches the planner file for other processes' changes (see PlannerState::watch).
  void start_planner_watch();
  void tick_nudges();
  // Restored CLI panes' agents start once the first frame is on screen, off this thread.
  void tick_restored_agents(RootCx& cx);
  // Chips drew "checking" and discovery has now answered: they are drawn again.
  bool tick_cli_discovery();
  // The next tick: soon while something goes on, else when a duty is due.
  void plan_next_tick(ui::App& app, double now, bool awake, bool caret_shown);
  // Keeps the picker's whole-project list in step with the tree; true when the open
  // picker has a newer list to draw.
  bool tick_project_files();
  // Takes what other programs did in the project's folders: the tree the watch scanned
  // anew, and the files Review and the open file must read again. Without watches (the
  // system's limit reached) the tree is scanned when the window gains the focus and when
  // the Files tab comes on screen instead. True when something on screen changed.
  bool tick_project_watch();
  // Puts `tree`, a new scan of the project shown, in place of the tree, keeping the
  // folders the user opened, those that are still there.
  void adopt_tree(file_tree::FileTree tree);
  // Reads the changed files again when the project changed, the Review tab came on
  // screen or an agent's turn ended; true when it did.
  bool tick_review(bool agents_busy);

  std::shared_ptr<const Neighbours> neighbours_;
  ui::WindowId window_ = 0;
  ui::App* app_ = nullptr;
  bool reloaded_ = false;
};

// The smallest window: the workbench with one pane, both side panels and the terminal
// panel still shows every bar and chip without overlap in every interface language.
inline constexpr ui::Size kMinimumWindowSize{960, 600};

// The options every window is created with.
ui::WindowOptions standard_window_options(ui::App& app);

}  // namespace brackwin
