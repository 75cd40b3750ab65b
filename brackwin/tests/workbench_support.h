#pragma once
// A window for the editor, input-method and search tests: the recording table with the
// real editor, bridge and search entries, a pane and a terminal panel that host the
// search bar as the real views will, and helpers for keys, files and pixels.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "brackwin/tests/harness.h"
#include "brackwin/workbench/editor_pane.h"
#include "brackwin/workbench/entries.h"
#include "brackwin/workbench/ime_bridge.h"
#include "brackwin/workbench/search_bar.h"
#include "testsupport/testsupport.h"

namespace brackwin::testing {


inline Neighbours workbench_table(const std::shared_ptr<Calls>& calls) {
  Neighbours n = recording_neighbours(calls);
  install_editor_entries(n);
  // The pane: the conversation as a list of 40 px rows "msg/i", and the bar.
  n.render_pane = [](RootView& v, size_t pane, ui::Window& w, RootCx& cx) -> ui::AnyElement {
    auto d = ui::div()
                 .id(ui::ElementId("pane", static_cast<int64_t>(pane)))
                 .relative()
                 .flex()
                 .flex_col()
                 .flex_1()
                 .min_h(ui::px(0));
    ui::ItemRenderer rows = [self = cx.weak_entity()](size_t i, ui::Window&, ui::App& app) -> ui::AnyElement {
      ui::AnyElement out;
      (void)self.update(app, [&](RootView& view, RootCx&) {
        if (i < view.model.messages.size()) {
          out = ui::div().id(ui::ElementId("msg", static_cast<int64_t>(i))).h(ui::px(40)).child(
              view.model.messages[i].text);
        }
      });
      return out;
    };
    d.child(ui::list(v.messages.timeline, std::move(rows)).flex_1().min_h(ui::px(0)));
    if (v.model.search_open && !v.model.search_terminal) d.child(v.nb().render_search_bar(v, w, cx));
    return d;
  };
  n.render_terminal = [](RootView& v, ui::Window& w, RootCx& cx) -> ui::AnyElement {
    auto d = ui::div().id("terminal-panel").relative().h(ui::px(262)).flex_shrink_0();
    if (v.model.search_open && v.model.search_terminal) d.child(v.nb().render_search_bar(v, w, cx));
    return d;
  };
  return n;
}

class WorkbenchWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    h.options.neighbours = std::make_shared<const Neighbours>(workbench_table(h.calls));
    w = h.open_main();
    h.with_view(w, [](RootView& v, RootCx&) {
      v.settings.onboarding = false;
      v.settings.signed_in = true;
    });
  }
  RootView& v() { return h.view(w); }
  void press(std::string_view chord) {
    w->dispatch_key_down(key_event(chord));
    h.app().run_until_idle();
  }
  void change(const std::function<void(RootView&)>& f) {
    h.with_view(w, [&](RootView& view, RootCx& cx) {
      f(view);
      cx.notify();
    });
  }
  // A file of the working directory opened as the sidebar opens one.
  std::filesystem::path open_file(const std::string& name, const std::string& content, bool read_only = false) {
    const auto path = h.workdir() / name;
    testsupport::write_file(path, content);
    change([&](RootView& view) {
      view.model.open_editor(brackwin_core::state::FileEditor::create(name, path.string(), content, read_only));
      view.workbench.editor_list_items = kEditorListUnset;
    });
    return path;
  }
  const brackwin_core::editbuffer::EditBuffer& buffer() { return v().model.editor->buffer; }

  WindowHarness h;
  ui::Window* w = nullptr;
};

// Pixels of the last frame inside [x0, x1) × [y0, y1) with this colour (0xRRGGBBAA).
inline size_t count_pixels(const ui::Window& w, ui::Bounds b, uint32_t rgba) {
  size_t n = 0;
  for (int y = static_cast<int>(b.y); y < static_cast<int>(b.bottom()); ++y) {
    for (int x = static_cast<int>(b.x); x < static_cast<int>(b.right()); ++x) n += w.pixel(x, y) == rgba;
  }
  return n;
}

}  // namespace brackwin::testing
