#pragma once
// The dashboard's refresh: the per-window state shared with the refresh thread, the
// tick step that decides when to refresh (gate, start, completion), and the job the
// refresh thread runs (load → page → render at 1040 px → image).
//
//   // every window tick, on the UI thread:
//   bool finished = brackwin::dashboard::tick_dashboard(state, {workspace, tab, folder, tick});
//   if (finished) cx.notify();
//
// Threads: the UI thread owns `busy`, `root` and `tick`; the refresh thread gets its
// own copies of the three shared handles and the folder. Each slot's mutex is held only
// for one copy or replace, never together with the other.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "brackwin/dashboard/dashboard.h"
#include "pagedash/render.h"
#include "ui/element.h"

namespace brackwin::dashboard {

// The last loaded result.
struct DataSlot {
  std::mutex mutex;
  std::optional<Dashboard> value;
};

// The last rendered page; null when there is none.
struct ImageSlot {
  std::mutex mutex;
  std::shared_ptr<const ui::Bitmap> value;
};

// The dashboard state of one window.
struct RefreshState {
  std::shared_ptr<DataSlot> data = std::make_shared<DataSlot>();
  std::shared_ptr<ImageSlot> image = std::make_shared<ImageSlot>();
  // Set by the refresh thread once it has stored its results.
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  // UI thread only: from a refresh's start until the tick notices `done`.
  bool busy = false;
  // The project folder of the last refresh start; cleared by the refresh button.
  std::optional<std::string> root;
  // The window tick count, and the loop's clock (ms), at the last refresh start.
  uint64_t tick = 0;
  double started_ms = 0;
  // The interface language of the last refresh start: the page is drawn in it.
  brackwin_core::i18n::Lang lang = brackwin_core::i18n::Lang::English;

  // Copies taken under each slot's lock (the image first, as the view reads them).
  std::shared_ptr<const ui::Bitmap> image_now() const;
  std::optional<Dashboard> data_now() const;
};

// What the window knows at one tick.
struct TickInputs {
  bool workspace_shown = false;  // the workspace shell, not the workbench
  bool dashboard_tab = false;    // the active workspace tab is the dashboard
  std::optional<std::string> folder;  // the focused pane's project folder
  uint64_t tick = 0;             // the window tick count before this tick's increment
  double now_ms = 0;             // the loop's clock; 0: refreshes go by ticks alone
  brackwin_core::i18n::Lang lang = brackwin_core::i18n::Lang::English;  // the window's; a change redraws the page
};

// The page width the refresh renders at.
inline constexpr uint32_t kPageWidth = 1040;
// A shown dashboard refreshes after this many ticks (about 15 s at 50 ms), or after as
// long on the clock: a resting tick runs only when the refresh is due.
inline constexpr uint64_t kRefreshTicks = 301;
inline constexpr double kRefreshMs = kRefreshTicks * 50.0;
// The file whose presence switches the dashboard on.
inline constexpr std::string_view kEnableFile = ".brackwin/dashboard.md";

struct RefreshHooks {
  // Whether ".brackwin/dashboard.md" exists in the folder (null: one status call).
  std::function<bool(const std::string& folder)> enabled;
  // Starts a job on a thread of its own that nobody joins (null: a detached std::thread).
  std::function<void(std::function<void()>)> start;
  // The loader (null: `load` with default options).
  std::function<Dashboard(const std::string& folder)> load;
  // Called on the refresh thread once `done` is set (null: nothing): wakes a resting tick.
  std::function<void()> finished;
  // The page renderer (null: pagedash::render_html_opts(page, 1040, 0)).
  std::function<pagedash::PageBitmap(const std::string& page)> render;
};

// One status call: whether the dashboard is set up in `folder`.
bool enabled(const std::string& folder);

// The dashboard step of the window tick: gate and start, then completion. True when a
// refresh finished since the last tick (the window then re-renders).
bool tick_dashboard(RefreshState& state, const TickInputs& in, const RefreshHooks& hooks = {});

// The refresh thread's work: load, page (its texts in `lang`), render, then the data
// slot, the image slot and `done`, in that order. `done` is set even when something in
// between throws.
void run_refresh(const std::string& folder, std::shared_ptr<DataSlot> data, std::shared_ptr<ImageSlot> image,
                 std::shared_ptr<std::atomic<bool>> done, const RefreshHooks& hooks = {},
                 brackwin_core::i18n::Lang lang = brackwin_core::i18n::Lang::English);

// Called once the application's loop has ended, before the process exits: waits for a
// page render in flight on a refresh thread and keeps any later one from starting. The
// text libraries free their shared tables as the process exits, under a render that is
// still running; a refresh still waiting on the admin API is not waited for.
void stop_refresh_renders();

// The rendered page as an image, its pixels moved unchanged (RGBA); null for an empty
// page or a buffer shorter than width × height × 4.
std::shared_ptr<const ui::Bitmap> to_image(pagedash::PageBitmap page);

}  // namespace brackwin::dashboard
