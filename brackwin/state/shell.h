#pragma once
// What the window itself keeps: where it works, its identity among the windows, the
// tick's own bookkeeping, the toast, the frame-time record and the settings-derived
// values the shell reads at every render.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brackwin/startup/health.h"
#include "brackwin_core/jank.h"
#include "brackwin_core/session_persistence.h"
#include "brackwin_core/input_layers.h"
#include "brackwin_core/keybind.h"
#include "ui/entity.h"
#include "ui/input.h"

namespace brackwin {

class RootView;

// A caret changes between lit and unlit every this many milliseconds while it blinks.
inline constexpr double kCaretPhaseMs = 300;
// After this long without a key or click a caret stops blinking and stays lit (the
// desktop's own default for text fields), so that an idle window wakes for nothing.
inline constexpr double kCaretRestMs = 10'000;

// Whether the carets are lit. The carets read it when they are painted, so the tick
// flips it and asks for a paint: blinking builds no element tree and lays out no text.
// Its phases count from the last key or click, which the window's input hook records.
struct CaretBlink {
  bool lit = true;
  // The last key or click (ms on the application's loop clock).
  double since = 0;
  double rest_ms = kCaretRestMs;
};

// Whether a caret is lit at `now`: lit for a phase after the last input, then as long
// unlit, and so on until it rests, lit.
inline bool caret_lit(const CaretBlink& blink, double now) {
  const double elapsed = now - blink.since;
  if (elapsed < 0 || elapsed >= blink.rest_ms) return true;
  return static_cast<uint64_t>(elapsed / kCaretPhaseMs) % 2 == 0;
}

// When the caret's look changes next (its next phase, or its rest); none once it rests.
inline std::optional<double> caret_next_change(const CaretBlink& blink, double now) {
  const double elapsed = now - blink.since;
  if (elapsed >= blink.rest_ms) return std::nullopt;
  if (elapsed < 0) return blink.since;
  const double next_phase = blink.since + (std::floor(elapsed / kCaretPhaseMs) + 1) * kCaretPhaseMs;
  return std::min(next_phase, blink.since + blink.rest_ms);
}

// The status bar's figures as the bar rounds them: a change it would not show draws
// nothing, and nothing is formatted to find that out.
struct StatusFigures {
  int64_t workers = 0;
  bool sampled = false;
  int64_t cpu_percent = 0;
  uint64_t memory_mb = 0;
  int server = 0;
  bool internet = true;
  bool probed = false;
  bool operator==(const StatusFigures&) const = default;
};

// The tick's period while something goes on.
inline constexpr double kTickMs = 50;
// A window with nothing going on for this long lets its tick rest. Short: whatever
// other threads do later wakes the tick itself, so a key or click needs only a few
// ticks after it, not seconds of them.
inline constexpr double kTickRestAfterMs = 500;
// When the window's tick runs next: every kTickMs while something goes on; once
// nothing has for a while, only when one of its duties is due (a caret's next phase,
// a nudge's minute) or it is woken: by a key or click, or by another thread with news
// for it. With nothing due it is not armed at all (id 0, due infinite).
struct TickTimer {
  ui::TimerId id = 0;
  double due = 0;
  // Runs the tick (bound to the view through its weak handle).
  std::function<void(ui::App&)> fire;
};

// The question asked before the open file's unsaved edits would be lost: what was
// asked for runs after a save that succeeded or after the edits were discarded.
struct UnsavedPrompt {
  std::function<void(RootView&, ui::Context<RootView>&)> then;
  // The last Save did not write the file; the prompt stays and says so.
  bool save_failed = false;
};

enum class UnsavedAnswer : uint8_t { Save, DontSave, Cancel };

// The question a quit asks while the planner holds changes its folder refused: Retry
// tries the save again (the question stays while it fails), Quit without them lets
// them go, Cancel keeps the window.
enum class PlannerQuitAnswer : uint8_t { Retry, QuitWithout, Cancel };
struct PlannerQuitPrompt {
  // What the quit does with the answer once it is final (never Retry).
  std::function<void(RootView&, ui::Context<RootView>&, PlannerQuitAnswer)> answered;
};

// A recorded chord another action answers to: asked before it moves (Replace leaves
// the other action without a chord).
struct ChordConflict {
  brackwin_core::keybind::KeyAction action;
  brackwin_core::keybind::Chord chord;
  brackwin_core::keybind::KeyAction holder;
};

// The question asked before quitting or closing the window would end a program the
// terminal runs in front of its shell (an editor with an unsaved buffer, a build).
struct QuitPrompt {
  // The program's name, as the system knows it.
  std::string program;
  // What was asked for: it runs again after Quit, with the question answered.
  std::function<void(RootView&, ui::Context<RootView>&)> then;
};

// The question asked before the file the editor shows with unsaved edits goes to the
// Trash: the edits go with it.
struct TrashPrompt {
  // The file's path relative to the project root, as its row has it.
  std::string path;
};

// The records a window saves on its own, in the order their notices are shown.
enum class SavedRecord : uint8_t { Planner, Settings, Sessions, WindowState };

// A failed save is tried again after a pause that starts here and doubles up to the
// cap: soon enough that a folder taking writes again holds the change within seconds,
// seldom enough that a window waiting on a refusing folder costs nothing at rest.
inline constexpr double kSaveRetryFirstMs = 500;
inline constexpr double kSaveRetryMaxMs = 4000;

// A record whose last save failed: kept in memory, tried again at `retry_at` (ms on the
// loop clock), the reason shown to the user until a save succeeds.
struct FailedSave {
  double retry_at = 0;
  double pause = kSaveRetryFirstMs;
  std::string why;
};

// A toast shows for this many ticks (about 2 s).
inline constexpr uint32_t kToastTicks = 40;

struct ShellState {
  // The folder the window works in: the focused pane's root, else the start directory.
  std::filesystem::path project_root;
  // The process's current directory at construction ("." when unreadable).
  std::filesystem::path start_dir;
  std::string status_message;

  // Secondary windows have an id (their state file) and the flag.
  std::optional<std::string> window_id;
  bool secondary = false;

  std::string toast;
  uint32_t toast_countdown = 0;

  // Records whose last save failed; the first one's notice stays on screen until it
  // is saved (see RootView::save_failed).
  std::map<SavedRecord, FailedSave> failed_saves;
  // The notice the last frame drew: a save that failed outside the tick (a preference
  // changed from a handler that drew nothing else) is drawn at the next tick.
  std::optional<std::string> save_notice_drawn;
  // The session writer's outcome the window has taken (its sequence number).
  uint64_t session_outcome_seen = 0;

  // Open while the window asks what to do with the open file's unsaved edits.
  std::optional<UnsavedPrompt> unsaved_prompt;
  // Open while the window asks before ending the terminal's running program; set once
  // the user answered Quit, so that the quit it asked for goes through.
  std::optional<QuitPrompt> quit_prompt;
  bool quit_confirmed = false;
  // Open while the quit asks about planner changes that could not be saved.
  std::optional<PlannerQuitPrompt> planner_quit_prompt;
  // The user quit without the planner's unsaved changes: the quit neither saves nor
  // keeps them.
  bool planner_dropped = false;
  // Open while the window asks before trashing the open file with unsaved edits.
  std::optional<TrashPrompt> trash_prompt;

  // The tick.
  uint64_t tick = 0;
  // Instants are milliseconds on the application's loop clock (virtual in tests).
  std::optional<double> periodic_save_at;
  // The last save of a streaming built-in reply.
  std::optional<double> stream_save_at;
  // The session index being rebuilt from the session files at start (it was damaged or
  // lost), off the way to the first frame; the lists are read again once it is done.
  std::optional<std::future<bool>> index_repair;
  // Notices about stored records kept aside or rebuilt, shown one toast at a time.
  std::deque<std::string> record_notices;
  // The window's focus gains when its tick last looked (the window the user last turned
  // to takes the notices).
  uint64_t notice_focus_seen = 0;
  // Pane conversations of the last run that no pane took at start (saved from another
  // agent or folder): stored on untouched, written after the panes' own.
  std::vector<std::pair<brackwin_core::session::PaneOwner, brackwin_core::state::Conversation>> unclaimed_panes;
  uint8_t extra_render = 0;
  bool focused_once = false;
  bool any_running = false;
  std::shared_ptr<CaretBlink> caret_blink = std::make_shared<CaretBlink>();
  // Shared with the window's input hook, which wakes a resting tick.
  std::shared_ptr<TickTimer> tick_timer = std::make_shared<TickTimer>();
  // The last tick that found something going on (ms on the loop clock).
  double last_awake = 0;
  // The status bar's figures (health and processes) as last drawn; the tick draws the
  // window again when they change.
  StatusFigures status_figures_drawn;
  // The terminal's output count the window last drew.
  uint64_t terminal_output_seen = 0;
  // The update's stage (its kind, and the percentage while it downloads) last drawn:
  // the installer's thread moves it on without waking anyone.
  uint32_t update_stage_drawn = 0;
  // The agents' version checks the window has drawn the answer of.
  uint64_t cli_checks_drawn = 0;

  // Frame-time record.
  brackwin_core::jank::JankTracker frames{120};
  double frame_budget_ms = 1000.0 / 60.0;
  std::optional<double> last_stutter;
  std::optional<double> last_slow_log;
  // When the frame being built started (ms on the frame clock).
  double frame_start = 0;

  // The process's health sample, read by the status bar.
  std::shared_ptr<health::SharedHealth> health;
  // This window's say in whether the sampler of `health` rests.
  health::WindowRest health_rest;

  // Settings-derived values.
  std::filesystem::path settings_path;
  // The user was told the settings file cannot be read (it is told once).
  bool settings_unreadable_told = false;
  float font_size = 15.0f;
  std::map<brackwin_core::keybind::KeyAction::Value, brackwin_core::keybind::Chord> key_overrides;
  std::optional<brackwin_core::keybind::KeyAction> chord_recording;
  // Open while the recording asks whether to take a chord from another action.
  std::optional<ChordConflict> chord_conflict;
  // The input layer in front when the key being dispatched arrived: its text reaches a
  // field only when that layer is still in front, so a key that closed or opened a
  // layer (Enter opening a file from the picker, a chord ending the recording) types
  // nowhere.
  std::optional<brackwin_core::state::InputLayer> key_front;

  ui::FocusHandle focus;
};

}  // namespace brackwin
