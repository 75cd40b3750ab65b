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
#include "brackwin/messages/markdown.h"
#include "brackwin/messages/rendered_text.h"
#include "brackwin/messages/segments.h"
#include "brackwin_core/i18n/i18n.h"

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

// From this length on, a conversation's last reply is drawn from a GrowingMessage.
inline constexpr size_t kGrowingMessageBytes = 32 * 1024;

// The segments and the display form of the last paragraph of one long reply that grows
// as it streams, kept between frames: the caches would hash the whole reply twice a
// frame and render its last paragraph again whole, while this renders only what the
// appended text can change. What it gives is what the caches give.
class GrowingMessage {
 public:
  // The message of its conversation this serves.
  bool serves(size_t message) const { return message_ == message; }
  // Brings it to `text` of `message`, worded in `lang`.
  void update(size_t message, std::string_view text, brackwin_core::i18n::Lang lang, const TextPalette& palette);
  const std::shared_ptr<const std::vector<Segment>>& segments() const { return segments_; }
  // The display form of `segment_text` when it is the text of the last segment (a
  // paragraph); else none.
  const RenderedText* rendered(std::string_view segment_text) const;

 private:
  size_t message_ = SIZE_MAX;
  std::string notes_;  // the text worded in the window's language, its buffer kept
  std::shared_ptr<const std::vector<Segment>> segments_;
  GrowingDisplay last_;  // of the last segment, while that is a paragraph
};

}  // namespace brackwin
