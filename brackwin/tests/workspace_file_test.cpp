// The window's planner store and workspace.json: reloads of other writers' changes,
// merged commits of its own.

#include <gtest/gtest.h>

#include <thread>

#include "base/piped_child.h"
#include "base/process.h"
#include "braklog/braklog.h"
#include "brackwin/composer/view/composer_views.h"
#include "brackwin/tests/harness.h"
#include "brackwin_core/workspace_store.h"

namespace brackwin {
namespace {

namespace ws = brackwin_core::workspace_store;
using testing::logged;
using testing::WindowHarness;

bool wait_real_time(const std::function<bool()>& pred) {
  for (int i = 0; i < 2000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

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

TEST_F(WorkspaceFile, AnMcpServerCardAndAnUnsavedTodoBothReachTheFile) {
  WindowHarness h;
  auto* w = h.open_main();
  h.advance(1'100);
  // The window holds an unsaved todo (the commit has not run: the tick is not advanced)...
  h.with_view(w, [](RootView& v, RootCx&) {
    std::lock_guard lock(v.planner.store->mutex);
    v.planner.store->store.todos.push_back(brackwin_core::state::TodoItem{});
    v.planner.store->store.todos.back().text = "window todo";
  });
  // ...while the real executable's MCP server adds a card.
  base::process::Command command({(testsupport::build_dir() / "brackwin" / "brackwin").string(), "--mcp-serve"});
  command.stdin_mode = base::process::Stdio::Pipe;
  auto server = base::process::PipedChild::spawn(command);
  ASSERT_TRUE(server.ok());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  ASSERT_TRUE(server->write(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"kanban_add","arguments":{"column":0,"title":"mcp card"}}})"
                            "\n",
                            deadline)
                  .ok());
  auto reply = server->out().read_line(deadline);
  ASSERT_TRUE(reply.ok() && reply.value());
  EXPECT_NE(reply.value()->find("mcp card"), std::string::npos) << *reply.value();
  server->close_stdin();
  (void)server->wait_for(std::chrono::seconds(20));

  ASSERT_TRUE(tick_until(h, [&] {
    auto on_disk = ws::load(ws::default_workspace_file());
    return on_disk && on_disk->todos.size() == 1 && !on_disk->kanban.columns[0].cards.empty() &&
           h.view(w).planner.snapshot == *on_disk;
  }));
  auto on_disk = ws::load(ws::default_workspace_file());
  EXPECT_EQ(on_disk->todos[0].text, "window todo");
  EXPECT_EQ(on_disk->kanban.columns[0].cards.back().title, "mcp card");
}

TEST_F(WorkspaceFile, AHeldLockDelaysTheCommitButNeverTheTicks) {
  WindowHarness h;
  // The composer as the window draws it, so that a caret blinks.
  Neighbours n = testing::recording_neighbours(h.calls);
  install_composer_views(n);
  h.options.neighbours = std::make_shared<const Neighbours>(std::move(n));
  auto* w = h.open_main();
  h.with_view(w, [](RootView& v, RootCx&) {
    v.settings.signed_in = true;
    v.settings.onboarding = false;
    v.model.composer_focus = true;
  });
  h.advance(1'100);
  // Another process holds workspace.lock for 3 s.
  base::process::Command holder({testsupport::bwprobe_path().string(), "lock",
                                 ws::lock_path_for(ws::default_workspace_file()).string(), "3000"});
  holder.stdout_mode = base::process::Stdio::Null;
  holder.stderr_mode = base::process::Stdio::Null;
  auto held = base::process::Child::spawn(holder);
  ASSERT_TRUE(held.ok());
  ASSERT_TRUE(wait_real_time([&] { return std::filesystem::exists(ws::lock_path_for(ws::default_workspace_file())); }));
  h.with_view(w, [](RootView& v, RootCx&) {
    std::lock_guard lock(v.planner.store->mutex);
    v.planner.store->store.todos.push_back(brackwin_core::state::TodoItem{});
  });
  // While the lock is held the window keeps ticking and drawing (the caret blinks).
  const auto paints = w->paint_count();
  const auto ticks = h.view(w).shell.tick;
  h.advance(1'000);
  EXPECT_GE(h.view(w).shell.tick, ticks + 19);
  EXPECT_GT(w->paint_count(), paints);
  EXPECT_TRUE(h.view(w).planner.job_running);
  (void)held->wait_for(std::chrono::seconds(30));
  ASSERT_TRUE(tick_until(h, [&] {
    auto on_disk = ws::load(ws::default_workspace_file());
    return on_disk && on_disk->todos.size() == 1;
  }));
}

}  // namespace
}  // namespace brackwin
