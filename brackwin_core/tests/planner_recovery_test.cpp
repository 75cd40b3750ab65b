// The recovery file a window keeps while its planner changes fail to save, and the
// quit's word on it, which a save still under way off the window's thread cannot undo.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "brackwin_core/planner_recovery.h"

namespace {

namespace ws = brackwin_core::workspace_store;

ws::Recovery recovery_with(const char* text) {
  ws::Recovery r;
  r.local.todos.push_back(ws::TodoItem{text, false, std::nullopt, std::nullopt, 0});
  return r;
}

std::optional<std::string> recovered_text() {
  const auto kept = ws::load_recovery();
  if (!kept) return std::nullopt;
  return kept->local.todos.empty() ? std::string() : kept->local.todos.back().text;
}

// A save runs its commit; what the quit decides while that commit is under way (the
// step below) is what the next start finds, whatever the commit's outcome.
TEST(PlannerRecovery, TheQuitsWordHoldsAgainstASaveUnderWay) {
  const struct {
    const char* name;
    std::function<void(ws::RecoveryKeeper&)> quit;  // none: no quit meanwhile
    bool commit_ok;
    std::optional<std::string> expected;
  } cases[] = {
      {"no quit, the commit fails", nullptr, false, "the save's"},
      {"no quit, the commit succeeds", nullptr, true, std::nullopt},
      {"the changes let go", [](ws::RecoveryKeeper& k) { k.close_removing(); }, false, std::nullopt},
      {"newer changes kept by the quit",
       [](ws::RecoveryKeeper& k) { ASSERT_TRUE(k.close_keeping(recovery_with("the quit's")).ok()); }, false,
       "the quit's"},
      {"the quit saved the changes", [](ws::RecoveryKeeper& k) { k.close_removing(); }, true, std::nullopt},
      {"a window with nothing to keep", [](ws::RecoveryKeeper& k) { k.close(); }, false, "an earlier one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ws::remove_recovery();
    ASSERT_TRUE(ws::save_recovery(recovery_with("an earlier one")).ok());
    if (!c.quit) ws::remove_recovery();
    ws::RecoveryKeeper keeper;
    const auto committed = keeper.commit(recovery_with("the save's"), [&]() -> base::Result<ws::CommitResult> {
      if (c.quit) c.quit(keeper);
      if (c.commit_ok) return ws::CommitResult{};
      return base::Error("the folder refuses writes");
    });
    EXPECT_EQ(committed.ok(), c.commit_ok);
    EXPECT_EQ(recovered_text(), c.expected);
    // Closed, the keeper stays so for later saves too.
    if (c.quit) {
      EXPECT_TRUE(keeper.keep(recovery_with("later")).ok());
      keeper.saved();
      EXPECT_EQ(recovered_text(), c.expected);
    }
  }
  ws::remove_recovery();
}

}  // namespace
