#pragma once
// What the planner views' tests share: a window table with the real workspace shell
// over the recording fakes, the feature events a test sent, and the texts drawn under
// an element.

#include <cmath>
#include <cstdio>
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
