#pragma once
// The timeline of the focused pane and the render caches of message texts.

#include <cstddef>
#include <cstdint>
#include <set>

#include "brackwin/messages/text_render_cache.h"
#include "ui/list.h"

namespace brackwin {

// The window's caches of derived message forms; `clear` empties all of them (a theme
// change makes every cached colour stale).
struct RenderCaches {
  SegmentsCache segments{kSegmentsCacheCapacity};
  RenderedTextsCache rendered{kRenderedTextsCacheCapacity};
  TablesCache tables{kTablesCacheCapacity};
  void clear() {
    segments.clear();
    rendered.clear();
    tables.clear();
  }
};

struct MessagesState {
  ui::ListState timeline{0, ui::ListAlignment::Bottom, 800};
  RenderCaches caches;
  // The theme generation the caches were filled under.
  uint64_t caches_generation = 0;
  // Visible messages shown in full.
  std::set<size_t> expanded;
};

}  // namespace brackwin
