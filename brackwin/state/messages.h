#pragma once
// The timeline of the focused pane, the render caches of message texts, and what the
// message views keep between frames: the one selection in conversation text, the
// unfolded long texts and the open tool cards.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "brackwin/messages/text_render_cache.h"
#include "ui/element.h"
#include "ui/list.h"

namespace brackwin {

// The segment index of a user message's single text.
inline constexpr size_t kUserTextSegment = std::numeric_limits<size_t>::max();

// A built styled text: the shown text, its highlight runs and the links still on it
// after folding. The UI layer rebuilds its elements every frame and keeps shaped
// layouts itself, so the cache holds what an element is made from, not the element.
struct StyledTextValue {
  std::string shown;
  std::vector<ui::TextRun> runs;
  std::vector<LinkRange> links;
};

using StyledTextsCache = GenCache<StyledTextValue>;

// The window's caches of derived message forms; `clear` empties all of them (a theme
// change makes every cached colour stale).
struct RenderCaches {
  SegmentsCache segments{kSegmentsCacheCapacity};
  RenderedTextsCache rendered{kRenderedTextsCacheCapacity};
  TablesCache tables{kTablesCacheCapacity};
  StyledTextsCache styled{kStyledTextsCacheCapacity};
  // Per pane, its last reply while that is long.
  std::map<size_t, GrowingMessage> growing;
  void clear() {
    segments.clear();
    rendered.clear();
    tables.clear();
    styled.clear();
    growing.clear();
  }
};

// One end of a selection: a byte offset in the shown (folded) form of text `segment`
// of message `message` of the selection's pane.
struct SelectionPoint {
  size_t message = 0;
  size_t segment = 0;
  size_t offset = 0;
  auto operator<=>(const SelectionPoint&) const = default;
};

// The window's one selection in conversation text; anchor and focus in either order.
struct MessageSelection {
  size_t pane = 0;
  SelectionPoint anchor;
  SelectionPoint focus;
  bool collapsed() const { return anchor == focus; }
  SelectionPoint start() const { return std::min(anchor, focus); }
  SelectionPoint end() const { return std::max(anchor, focus); }
};

struct MessagesState {
  ui::ListState timeline{0, ui::ListAlignment::Bottom, 800};
  RenderCaches caches;
  // The theme generation the caches were filled under.
  uint64_t caches_generation = 0;
  std::optional<MessageSelection> selection;
  // (message, segment) of the long texts shown whole. No pane: unfolding one text
  // unfolds the same place in every pane.
  std::set<std::pair<size_t, size_t>> expanded_texts;
  // (active pane when clicked, message, segment) of the open tool cards.
  std::set<std::tuple<size_t, size_t, size_t>> open_tool_cards;

  // Whether some text of message `message` is shown whole.
  bool message_expanded(size_t message) const {
    auto it = expanded_texts.lower_bound({message, 0});
    return it != expanded_texts.end() && it->first == message;
  }
};

}  // namespace brackwin
