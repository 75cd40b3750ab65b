// Enter in the workspace shell's input row: one line of the draft becomes a planner
// item of the active view, read by the planner rules.

#include <mutex>

#include <fmt/format.h>

#include "base/utf8.h"
#include "brackwin/planner/workspace_shell.h"
#include "brackwin/startup/feature_track.h"
#include "brackwin_core/workspace.h"

namespace brackwin::planner {

namespace workspace = brackwin_core::workspace;
namespace ws = brackwin_core::workspace_store;

namespace {

void track_flag(const char* feature, const char* property, bool value) {
  auto meta = base::json::Json::object();
  meta[property] = value;
  feature_track::track(feature, std::move(meta));
}

// The event of a calendar line, when its title is not blank, its date reads and its
// time (if any) reads; the time is kept as "HH:MM".
std::optional<ws::CalendarEvent> event_of(const workspace::EventInput& r) {
  if (base::utf8::trim(r.title).empty() || !workspace::parse_ymd(r.date)) return std::nullopt;
  std::optional<std::string> time;
  if (r.time) {
    const auto hm = workspace::parse_hm(*r.time);
    if (!hm) return std::nullopt;
    time = fmt::format("{:02}:{:02}", hm->hour, hm->minute);
  }
  return ws::CalendarEvent{r.date, std::move(time), r.title, std::nullopt};
}

}  // namespace

void add_workspace_item(RootView& v) {
  // 1. A blank line does nothing at all; its spaces stay.
  const std::string t(base::utf8::trim(v.model.draft));
  if (t.empty()) return;
  // Why a line added nothing (a catalogue key); it then stays in the input.
  const char* refused = nullptr;
  {
    // 2.-4. One change under the store's lock; the events are sent while it is held.
    std::lock_guard lock(v.planner.store->mutex);
    auto& store = v.planner.store->store;
    switch (v.model.workspace_tab) {
      case WorkspaceTab::Todo: {
        auto [text, due] = workspace::split_todo_input(t);
        const bool has_due = due.has_value();
        if (!base::utf8::trim(text).empty()) {
          store.todos.push_back({std::move(text), false, std::move(due), std::nullopt, 0});
        } else {
          refused = "ws.todo.unreadable";
        }
        track_flag("workspace.todo.add", "has_due", has_due);
        break;
      }
      case WorkspaceTab::Kanban: {
        // Refused without a column (and for an exhausted id); the event is sent anyway.
        if (!store.kanban_add(0, t)) refused = "ws.kanban.unreadable";
        feature_track::track("workspace.kanban.add", base::json::Json::object());
        break;
      }
      case WorkspaceTab::Calendar: {
        const auto r = workspace::split_event_input(t);
        if (!r) {
          refused = "ws.calendar.unreadable";
          break;
        }
        if (auto event = event_of(*r)) {
          store.events.push_back(std::move(*event));
        } else {
          refused = "ws.calendar.unreadable";
        }
        track_flag("workspace.calendar.event_add", "has_time", r->time.has_value());
        break;
      }
      // The dashboard keeps no items: the line stays, with where it could go.
      case WorkspaceTab::Dashboard: refused = "ws.dashboard.no_items"; break;
    }
  }
  // 5. A line that was added leaves an empty draft with no history; one that was not
  //    stays for the user to correct, with the reason below it.
  if (refused) {
    v.planner.input_notice = PlannerState::InputNotice{refused, v.model.draft};
    return;
  }
  v.planner.input_notice.reset();
  v.model.set_draft({});
}

}  // namespace brackwin::planner
