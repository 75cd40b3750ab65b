#pragma once
// The window's render caches and the cached derived forms of message texts. Repeated
// frames over an unchanged conversation cost one hash and one lookup per text.
//
// The fourth cache of a window (styled text elements, capacity 256) holds UI elements
// and is made by the view layer from the same GenCache template.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "brackwin/messages/gen_cache.h"
#include "brackwin/messages/rendered_text.h"
#include "brackwin/messages/segments.h"

namespace brackwin {

inline constexpr size_t kSegmentsCacheCapacity = 4096;
inline constexpr size_t kRenderedTextsCacheCapacity = 4096;
inline constexpr size_t kTablesCacheCapacity = 512;
inline constexpr size_t kStyledTextsCacheCapacity = 256;

// A table's text (what its copy button copies) and that text's display form.
struct TableRender {
  std::string text;
  RenderedText rendered;
};

using SegmentsCache = GenCache<std::vector<Segment>>;
using RenderedTextsCache = GenCache<RenderedText>;
using TablesCache = GenCache<TableRender>;

// The segments of a message text, parsed on a miss (key: text_key).
std::shared_ptr<const std::vector<Segment>> cached_segments(SegmentsCache& cache, std::string_view text);

// The display form of a text with its markdown links first and its bare links after
// them, built on a miss in the current theme's colours. A cached value keeps the colours
// it was built with, so a theme change clears the caches.
std::shared_ptr<const RenderedText> cached_text_render(RenderedTextsCache& cache, std::string_view text);

}  // namespace brackwin
