#pragma once
// The window's planner store and what the tick needs to keep it in step with
// workspace.json and to nudge before timed events.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/file_watch.h"
#include "brackwin_core/planner_recovery.h"
#include "brackwin_core/workspace_store.h"
#include "ui/list.h"

namespace brackwin {

struct PlannerState {
  brackwin_core::workspace_store::StoreHandle store;
  std::filesystem::path path;
  // The store as last loaded or written: a store that differs holds local edits.
  brackwin_core::workspace_store::WorkspaceStore snapshot;
  std::optional<brackwin_core::workspace_store::FileStamp> seen;
  // Why the store file is there but cannot be read (a link to nothing, no permission):
  // the board is then not the file's, and the window says so until it reads again.
  std::optional<base::Error> unreadable;
  // Loop-clock milliseconds of the last look at the file.
  double last_check = 0;
  // Another process's change to the file wakes a resting tick and sets `disk_changed`,
  // so the file is looked at then rather than every second. Without a watch (no such
  // folder yet, no notifications) the resting tick still looks every second.
  std::unique_ptr<base::FileWatch> watch;
  std::shared_ptr<std::atomic<bool>> disk_changed = std::make_shared<std::atomic<bool>>(false);
  // One reload or commit at a time, off the UI thread.
  bool job_running = false;
  // The recovery file of the changes that fail to save, shared with the commit that
  // runs off the UI thread: the quit closes it, so a commit still running then writes
  // none after it.
  std::shared_ptr<brackwin_core::workspace_store::RecoveryKeeper> recovery =
      std::make_shared<brackwin_core::workspace_store::RecoveryKeeper>();
  std::optional<uint32_t> nudge_minute;
  std::set<std::string> fired_nudges;

  // The todo view's rows, and how many it last declared.
  ui::ListState todo_list;
  size_t todo_list_count = 0;

  // The calendar's rows of this month's events, and how many it last declared: a month
  // of thousands of events lays out only the rows in sight.
  ui::ListState calendar_list;
  size_t calendar_list_count = 0;

  // The kanban columns' card lists (one per column) and the card ids each last declared.
  std::vector<ui::ListState> kanban_lists;
  std::vector<std::vector<uint64_t>> kanban_keys;

  // The calendar tab's daily summary: empty until its button is pressed, then the
  // last summary's text; per window, never saved.
  std::optional<std::string> day_summary;
  // The summary read off the window's thread since the button was last pressed: the git
  // it runs ends when a newer press replaces it or the window goes.
  struct DaySummaryRun {
    DaySummaryRun() = default;
    DaySummaryRun(const DaySummaryRun&) = delete;
    DaySummaryRun& operator=(const DaySummaryRun&) = delete;
    ~DaySummaryRun() { cancelled->store(true); }
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  };
  std::unique_ptr<DaySummaryRun> day_summary_run;

  // Why the quick input's last line was not added (a catalogue key), and the line it
  // is about: shown below the input while the draft still holds that line.
  struct InputNotice {
    std::string key;
    std::string line;
  };
  std::optional<InputNotice> input_notice;

  // The workspace-views modal.
  bool views_modal = false;
  std::optional<std::string> views_modal_root;
};

}  // namespace brackwin
