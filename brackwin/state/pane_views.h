#pragma once
// What the pane views keep between frames: which conversation the focused pane's
// timeline (`MessagesState::timeline`) last showed, and per pane the read-only history
// list of an unfocused pane with its fingerprint. The per-pane lists grow with the
// pane records (the panes' grow hook) and never shrink.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "ui/list.h"

namespace brackwin {

// A fingerprint nothing has been synchronised with yet.
inline constexpr uint64_t kNoFingerprint = std::numeric_limits<uint64_t>::max();
inline constexpr size_t kNoPane = std::numeric_limits<size_t>::max();
// Both the timeline and the histories draw this far beyond their viewport.
inline constexpr float kPaneListOverdraw = 800;

// A scrollbar thumb's top and bottom in whole pixels of its track.
struct ScrollbarPixels {
  int top = 0, bottom = 0;
  bool operator==(const ScrollbarPixels&) const = default;
};

struct PaneViewsState {
  // The pane whose conversation the timeline last showed (none at first).
  size_t timeline_pane = kNoPane;
  uint64_t timeline_fingerprint = 0;
  // How many older messages were hidden at the last synchronisation: items grow at the
  // top only when exactly that many fewer are hidden now.
  size_t timeline_hidden = 0;

  // The timeline's scrollbar thumb in the last frame (none: no scrollbar).
  std::optional<ScrollbarPixels> timeline_thumb;

  std::vector<ui::ListState> list_states;
  std::vector<uint64_t> list_fingerprints;

  // Whether each agent (Claude, Codex) was found on the search path, asked at most once
  // per frame (emptied as each frame begins: a resting window may draw many frames
  // between two ticks, and an answer kept from before would outlive an install).
  std::array<std::optional<bool>, 2> installed;
  // A chip was drawn "checking" (discovery had not answered): the tick draws the window
  // again once it has.
  bool cli_checking_drawn = false;

  // File-status calls made by the views check, counted for the benchmarks.
  uint64_t views_stat_calls = 0;

  void grow(size_t panes) {
    while (list_states.size() < panes) list_states.emplace_back(0, ui::ListAlignment::Bottom, kPaneListOverdraw);
    if (list_fingerprints.size() < panes) list_fingerprints.resize(panes, kNoFingerprint);
  }
};

}  // namespace brackwin
