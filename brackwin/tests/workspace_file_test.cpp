// The window's planner store and workspace.json: reloads of other writers' changes,
// merged commits of its own.

#include <gtest/gtest.h>

#include <thread>

#include "braklog/braklog.h"
#include "brackwin/tests/harness.h"
#include "brackwin_core/workspace_store.h"

namespace brackwin {
namespace {

namespace ws = brackwin_core::workspace_store;
using testing::logged;
using testing::WindowHarness;

// Ticks until `pred` holds (background jobs finish on their own threads).
bool tick_until(WindowHarness& h, const std::function<bool()>& pred) {
  for (int i = 0; i < 400; ++i) {
    if (pred()) return true;
    h.advance(50);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

class WorkspaceFile : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("BRACKWIN_LOG", "debug", 1);
    braklog::init();
  }
  void TearDown() override { unsetenv("BRACKWIN_LOG"); }
};

TEST_F(WorkspaceFile, AHandEditIsReloadedWhenNothingIsPending) {
  WindowHarness h;
  auto* w = h.open_main();
  h.advance(1'100);
  ws::WorkspaceStore edited;
  ASSERT_TRUE(edited.event_add_at("2030-01-02", std::string_view("09:00"), "Demo").has_value());
  ASSERT_TRUE(ws::save(ws::default_workspace_file(), edited).ok());
  ASSERT_TRUE(tick_until(h, [&] { return h.view(w).planner.snapshot == edited; }));
  EXPECT_EQ(logged("workspace.json 외부 변경 감지 — 리로드(칸반 3 칼럼, 이벤트 1)"), 1u);
  std::lock_guard lock(h.view(w).planner.store->mutex);
  EXPECT_EQ(h.view(w).planner.store->store, edited);
}

TEST_F(WorkspaceFile, ALocalChangeIsCommittedAndAnotherWritersChangeIsKept) {
  WindowHarness h;
  auto* w = h.open_main();
  h.advance(1'100);
  // Another process adds a card while this window holds an unsaved todo.
  ws::WorkspaceStore theirs;
  ASSERT_TRUE(theirs.kanban_add(0, "card from elsewhere"));
  ASSERT_TRUE(ws::save(ws::default_workspace_file(), theirs).ok());
  h.with_view(w, [](RootView& v, RootCx&) {
    std::lock_guard lock(v.planner.store->mutex);
    v.planner.store->store.todos.push_back(brackwin_core::state::TodoItem{});
    v.planner.store->store.todos.back().text = "local todo";
  });
  ASSERT_TRUE(tick_until(h, [&] {
    auto on_disk = ws::load(ws::default_workspace_file());
    return on_disk && on_disk->todos.size() == 1 && on_disk->kanban.columns[0].cards.size() == 1 &&
           h.view(w).planner.snapshot == *on_disk;
  }));
  EXPECT_GE(logged("워크스페이스 저장(투두 1, 이벤트 0)"), 1u);
  // The card written by the other process is in the window's store too.
  std::lock_guard lock(h.view(w).planner.store->mutex);
  EXPECT_EQ(h.view(w).planner.store->store.kanban.columns[0].cards.size(), 1u);
}

}  // namespace
}  // namespace brackwin
