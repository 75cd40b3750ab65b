#pragma once
// What a planner store holds, counted by kind and text ("todo a1", "card m2", …), for
// tests in which several writers edit one store: each expected item must be there
// exactly once. Card ids are checked on the way: unique and below the next id.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "brackwin_core/workspace_store.h"

namespace brackwin_core::workspace_store::testing {

inline std::map<std::string, int> tally_items(const WorkspaceStore& stored) {
  std::map<std::string, int> seen;
  std::set<uint64_t> ids;
  for (const auto& t : stored.todos) ++seen["todo " + t.text];
  for (const auto& e : stored.events) ++seen["event " + e.title];
  for (const auto& column : stored.kanban.columns) {
    for (const auto& c : column.cards) {
      ++seen["card " + c.title];
      EXPECT_TRUE(ids.insert(c.id).second) << "duplicate id " << c.id;
      EXPECT_LT(c.id, stored.kanban.next_id);
    }
  }
  return seen;
}

}  // namespace brackwin_core::workspace_store::testing
