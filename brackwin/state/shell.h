#pragma once
// What the window itself keeps: where it works, its identity among the windows, the
// tick's own bookkeeping, the toast, the frame-time record and the settings-derived
// values the shell reads at every render.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "brackwin/startup/health.h"
#include "brackwin_core/jank.h"
#include "brackwin_core/session_persistence.h"
#include "brackwin_core/keybind.h"
#include "ui/entity.h"
#include "ui/input.h"

namespace brackwin {

class RootView;

// Whether the carets are lit. The carets read it when they are painted, so the tick
// flips it and asks for a paint: blinking builds no element tree and lays out no text.
struct CaretBlink {
  bool lit = true;
};

// The question asked before the open file's unsaved edits would be lost: what was
// asked for runs after a save that succeeded or after the edits were discarded.
struct UnsavedPrompt {
  std::function<void(RootView&, ui::Context<RootView>&)> then;
  // The last Save did not write the file; the prompt stays and says so.
  bool save_failed = false;
};

enum class UnsavedAnswer : uint8_t { Save, DontSave, Cancel };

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

  // Open while the window asks what to do with the open file's unsaved edits.
  std::optional<UnsavedPrompt> unsaved_prompt;

  // The tick.
  uint64_t tick = 0;
  // Instants are milliseconds on the application's loop clock (virtual in tests).
  std::optional<double> periodic_save_at;
  // The key the current session was stored under before its automatic title; the next
  // save moves its file and index entry to the new key.
  std::optional<brackwin_core::session::SessionKey> renamed_session;
  uint8_t extra_render = 0;
  bool focused_once = false;
  bool any_running = false;
  std::shared_ptr<CaretBlink> caret_blink = std::make_shared<CaretBlink>();
  // The status bar's figures (health and processes) as last drawn; the tick draws the
  // window again when they change.
  std::string status_figures_drawn;
  // The terminal's output count the window last drew.
  uint64_t terminal_output_seen = 0;

  // Frame-time record.
  brackwin_core::jank::JankTracker frames{120};
  double frame_budget_ms = 1000.0 / 60.0;
  std::optional<double> last_stutter;
  std::optional<double> last_slow_log;
  // When the frame being built started (ms on the frame clock).
  double frame_start = 0;

  // The process's health sample, read by the status bar.
  std::shared_ptr<health::SharedHealth> health;

  // Settings-derived values.
  std::filesystem::path settings_path;
  // The user was told the settings file cannot be read (it is told once).
  bool settings_unreadable_told = false;
  float font_size = 15.0f;
  std::map<brackwin_core::keybind::KeyAction::Value, brackwin_core::keybind::Chord> key_overrides;
  std::optional<brackwin_core::keybind::KeyAction> chord_recording;
  // Set while a key taken by the recording or the file-name prompt is being
  // dispatched, so that its text reaches no field even when it ended them.
  bool keys_held_to_flush = false;

  ui::FocusHandle focus;
};

}  // namespace brackwin
