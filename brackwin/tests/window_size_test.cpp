// The smallest window: every window is made with it, and at that size the workbench
// (one pane, both side panels, the terminal panel) draws its bars and chips without
// one box running over another, in every interface language.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/json.h"
#include "brackwin/tests/harness.h"
#include "brackwin/tests/json_tree.h"
#include "brackwin_core/i18n/i18n.h"

namespace brackwin {
namespace {

namespace fs = std::filesystem;
namespace i18n = brackwin_core::i18n;
using brackwin_core::split::SplitLayout;
using testing::find_json;
using testing::WindowHarness;

struct Box {
  std::string name;
  float x, y, w, h;
};

Box box_of(const base::json::Json& n) {
  const auto& b = n["bounds"];
  std::string name = n.contains("id") ? n["id"].get<std::string>() : n["kind"].get<std::string>();
  if (n.contains("text")) name += " \"" + n["text"].get<std::string>() + "\"";
  return {name, b[0].get<float>(), b[1].get<float>(), b[2].get<float>(), b[3].get<float>()};
}

// Half a pixel of slack: edges that meet are not an overlap.
constexpr float kSlack = 0.5f;

bool overlap(const Box& a, const Box& b) {
  return std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x) > kSlack &&
         std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y) > kSlack;
}

bool inside(const Box& a, const Box& parent) {
  return a.x >= parent.x - kSlack && a.y >= parent.y - kSlack && a.x + a.w <= parent.x + parent.w + kSlack &&
         a.y + a.h <= parent.y + parent.h + kSlack;
}

// The input method's canvas lies over the field it serves, unseen, on purpose.
bool input_method_canvas(const base::json::Json& n) {
  return n.contains("id") && n["id"].get<std::string>().ends_with("ime-input");
}

// Every box under `n` that overlaps a sibling or runs out of a parent that does not
// clip it (a clipping group, such as the status bar's state group, may cut its end
// off), as "what [x,y,w,h]" lines.
void faults(const base::json::Json& n, std::vector<std::string>& out) {
  if (!n.contains("children")) return;
  const Box parent = box_of(n);
  const bool clips = n.contains("clip");
  std::vector<Box> kids;
  for (const auto& c : n["children"]) {
    const Box b = box_of(c);
    if (b.w > 0 && b.h > 0 && !input_method_canvas(c)) kids.push_back(b);
  }
  auto show = [](const Box& b) { return fmt::format("{} [{},{},{},{}]", b.name, b.x, b.y, b.w, b.h); };
  for (size_t i = 0; i < kids.size(); ++i) {
    if (!clips && !inside(kids[i], parent)) out.push_back(show(kids[i]) + " leaves " + show(parent));
    for (size_t j = i + 1; j < kids.size(); ++j) {
      if (overlap(kids[i], kids[j])) out.push_back(show(kids[i]) + " overlaps " + show(kids[j]));
    }
  }
  for (const auto& c : n["children"]) faults(c, out);
}


TEST(WindowSize, EveryWindowIsMadeWithTheMinimumSize) {
  WindowHarness h;
  auto* main = h.open_main();
  auto* second = h.open_new(std::nullopt);
  for (auto* w : {main, second}) {
    ASSERT_TRUE(w->options().min_size.has_value());
    EXPECT_EQ(w->options().min_size->width, kMinimumWindowSize.width);
    EXPECT_EQ(w->options().min_size->height, kMinimumWindowSize.height);
  }
}

TEST(WindowSize, AtTheMinimumTheHeaderComposerAndBarsOverlapNothingInAnyLanguage) {
  WindowHarness h;
  const fs::path root = h.workdir() / "a-project-with-a-long-name";
  fs::create_directories(root);
  Neighbours n = default_neighbours();
  n.ensure_terminal = [](RootView&) {};
  h.options.neighbours = std::make_shared<const Neighbours>(std::move(n));
  // Not installed: the provider chips carry their longest label.
  h.options.cli_installed = [](Provider) { return false; };
  auto* w = h.open_main();
  w->resize(kMinimumWindowSize);
  for (const i18n::Lang lang : i18n::kAllLangs) {
    SCOPED_TRACE(std::string(lang.key()));
    h.with_view(w, [&](RootView& v, RootCx& cx) {
      v.settings.signed_in = true;
      v.settings.onboarding = false;
      v.settings.pane_hint = false;
      v.model.lang = lang;
      v.model.shell = brackwin_core::state::Shell::Workbench;
      v.model.split_layout = SplitLayout::Single;
      v.model.left_panel_open = true;
      v.model.side_panel_open = true;
      v.model.terminal_open = true;
      v.model.claude_enabled = true;
      v.model.codex_enabled = true;
      v.model.pane_roots = {root.string()};
      cx.notify();
    });
    h.advance(50);
    auto tree = base::json::parse(w->dump_json());
    ASSERT_TRUE(tree.ok());
    for (const char* id : {"title-bar", "pane/0", "composer", "status-bar"}) {
      const auto* node = find_json(*tree, id);
      ASSERT_NE(node, nullptr) << id << "\n" << w->dump_tree();
      std::vector<std::string> found;
      faults(*node, found);
      EXPECT_TRUE(found.empty()) << id << ":\n" << fmt::format("{}", fmt::join(found, "\n"));
    }
    // Every chip of the pane's header is drawn, whole, inside the pane.
    const auto pane = w->find("pane/0");
    ASSERT_TRUE(pane.has_value());
    for (const char* id : {"pane-folder-open/0", "pane-new/0", "pane-folder/0", "pane-claude/0", "pane-codex/0"}) {
      const auto chip = w->find(id);
      ASSERT_TRUE(chip.has_value()) << id;
      EXPECT_TRUE(inside({id, chip->bounds.x, chip->bounds.y, chip->bounds.width, chip->bounds.height},
                         {"pane", pane->bounds.x, pane->bounds.y, pane->bounds.width, pane->bounds.height}))
          << id;
    }
  }
}

}  // namespace
}  // namespace brackwin
