#include "tools/bwview/fixtures.h"

namespace bwview {

const std::vector<Fixture>& fixtures() {
  static const std::vector<Fixture> all = {
      {"minimal", "a new main window with no settings, sessions or planner data",
       [](brackwin::RootView&, brackwin::RootCx&) {}},
  };
  return all;
}

const Fixture* find_fixture(const std::string& name) {
  for (const auto& f : fixtures()) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

}  // namespace bwview
