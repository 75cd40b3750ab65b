/*
 * Runs a table of roots through the name function: the last path part is the name, either slash
 * separates, and "/" or "//" stays whole.
 */
#include "brackwin_core/project_name.h"

#include <gtest/gtest.h>

namespace brackwin_core::state {
namespace {

TEST(ProjectNameFromRoot, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a/b/", "b"},  {"C:\\x\\y", "y"}, {"/", "/"},   {"", ""},
      {"/a/b", "b"},   {"b", "b"},        {"//", "//"}, {"/w/웹 앱\\", "웹 앱"},
  };
  for (const auto& [root, name] : cases) {
    SCOPED_TRACE(root);
    EXPECT_EQ(project_name_from_root(root), name);
  }
}

}  // namespace
}  // namespace brackwin_core::state
