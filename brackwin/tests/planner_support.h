#pragma once
// What the planner views' tests share: a window table with the real workspace shell
// over the recording fakes, the feature events a test sent, and the texts drawn under
// an element.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "brackwin/planner/workspace_shell.h"
#include "brackwin/shell/frame.h"
#include "brackwin/startup/feature_track.h"
#include "brackwin/tests/harness.h"

namespace brackwin::testing {

// The recording fakes with the real workspace shell; the draft, the input-method
// canvas and the other views' bodies are plain elements with ids the tests look for.
inline Neighbours workspace_neighbours(const std::shared_ptr<Calls>& calls) {
  Neighbours n = recording_neighbours(calls);
  planner::install_workspace_shell(n);
  n.render_draft_text = [](RootView& v, const std::string& placeholder, ui::Window&, RootCx&) -> ui::AnyElement {
    return ui::text(v.model.draft.empty() ? placeholder : v.model.draft).id("draft-text");
  };
  n.ime_input_canvas = [](RootView&, ui::Window&, RootCx&) -> ui::AnyElement { return ui::div().id("ime-canvas"); };
  n.render_kanban = [](RootView&, ui::Window&, RootCx&) -> ui::AnyElement { return ui::div().id("kanban-body"); };
  n.render_calendar = [](RootView&, ui::Window&, RootCx&) -> ui::AnyElement { return ui::div().id("calendar-body"); };
  n.render_dashboard = [](RootView&, ui::Window&, RootCx&) -> ui::AnyElement {
    return ui::div().id("dashboard-body");
  };
  return n;
}

// Noon of a local calendar day.
inline std::chrono::system_clock::time_point local_noon(int year, int month, int day) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// Opens the main window signed in on the workspace shell's `tab`, over an empty store
// (the data directory is the test program's: an earlier test's store may be on disk).
inline ui::Window* open_workspace_tab(WindowHarness& h, brackwin_core::state::WorkspaceTab tab) {
  ui::Window* w = h.open_main();
  h.with_view(w, [tab](RootView& v, RootCx& cx) {
    v.model.shell = brackwin_core::state::Shell::Workspace;
    v.model.workspace_tab = tab;
    v.settings.signed_in = true;
    v.settings.onboarding = false;
    std::lock_guard lock(v.planner.store->mutex);
    v.planner.store->store = {};
    cx.notify();
  });
  h.advance(50);
  return w;
}

// Feature events sent while it lives, as "name {metadata}".
class RecordedEvents {
 public:
  RecordedEvents() {
    feature_track::set_sender([this](const base::json::Json& body) {
      std::lock_guard lock(mu_);
      events_.push_back(body["feature"].get<std::string>() + " " + base::json::compact(body["metadata"]));
    });
  }
  ~RecordedEvents() { feature_track::set_sender(nullptr); }
  RecordedEvents(const RecordedEvents&) = delete;
  RecordedEvents& operator=(const RecordedEvents&) = delete;
  std::vector<std::string> take() {
    std::lock_guard lock(mu_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::string> events_;
};

// A colour as the tree dump writes it.
inline std::string hex(ui::Rgba c) {
  auto b = [](float v) { return static_cast<unsigned>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x%02x", b(c.r), b(c.g), b(c.b), b(c.a));
  return buf;
}

struct DrawnText {
  std::string text;
  std::string color;  // as hex()
  bool operator==(const DrawnText&) const = default;
};

// The texts drawn inside the element whose id (or the end of whose id path) is `id`,
// in drawing order; empty when it was not drawn.
inline std::vector<DrawnText> texts_under(const ui::Window& w, const std::string& id) {
  std::vector<DrawnText> out;
  std::istringstream in(w.dump_tree());
  size_t depth = std::string::npos;
  for (std::string line; std::getline(in, line);) {
    const size_t indent = line.find_first_not_of(' ');
    if (depth != std::string::npos && indent <= depth) break;
    if (depth == std::string::npos) {
      const size_t hash = line.find(" #");
      if (hash == std::string::npos) continue;
      const std::string path = line.substr(hash + 2, line.find(" [", hash) - hash - 2);
      if (path == id || path.ends_with(">" + id)) depth = indent;
      if (depth == std::string::npos || line.find(" text=\"") == std::string::npos) continue;
    }
    const size_t t = line.find(" text=\"");
    if (t == std::string::npos) continue;
    const size_t end = line.rfind("\" color=");
    const size_t c = line.find(" color=", end);
    out.push_back({line.substr(t + 7, end - t - 7), line.substr(c + 7, 9)});
  }
  return out;
}

// Only the texts.
inline std::vector<std::string> strings_under(const ui::Window& w, const std::string& id) {
  std::vector<std::string> out;
  for (auto& t : texts_under(w, id)) out.push_back(t.text);
  return out;
}

}  // namespace brackwin::testing
