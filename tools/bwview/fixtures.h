#pragma once
// Named window states for tools/bwview: each fixture opens one window of the
// application in a state worth looking at. Later views add theirs here.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "brackwin/root_view.h"

namespace bwview {

struct Fixture {
  std::string name;
  std::string description;
  // Brings the freshly built view into the fixture's state (on the UI thread).
  std::function<void(brackwin::RootView&, brackwin::RootCx&)> setup;
  // The window's width.
  float width = 1440;
  // Swaps entries of the production neighbour table (e.g. the update stage).
  std::function<void(brackwin::Neighbours&)> neighbours;
  // When set, the window shows this element alone instead of a root view: a piece that
  // no window layer draws yet.
  std::function<ui::AnyElement()> content;
  // The window's height.
  float height = 900;
  // When set, the pointer rests over the element with this id once the window shows
  // (a hovered look, such as a message's copy label).
  std::string hover{};
};

// The script SHELL names for the whole run (set before any thread starts): a fixture
// that shows a terminal writes its screen's script there.
extern std::filesystem::path fixture_shell;

const std::vector<Fixture>& fixtures();
// The dashboard tab's fixtures (dash_fixtures.cpp).
std::vector<Fixture> dash_fixtures();
// The composer's fixtures (composer_fixtures.cpp).
std::vector<Fixture> composer_fixtures();
// The pane views' fixtures (pane_fixtures.cpp).
std::vector<Fixture> pane_fixtures();
const Fixture* find_fixture(const std::string& name);

}  // namespace bwview
