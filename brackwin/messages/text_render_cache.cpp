/*
 * Gives message texts their segments and display forms, from the window's caches or, for one long
 * growing reply, from state kept between frames. The cache functions look up a hash of the text
 * and build and insert a shared value on a miss. GrowingMessage parses the whole reply again on
 * each update but extends the display form of its last paragraph, which rendered() then hands out.
 */
#include "brackwin/messages/text_render_cache.h"

#include "brackwin/messages/agent_notes.h"
#include "brackwin/messages/content_hash.h"
#include "brackwin/messages/markdown.h"

namespace brackwin {

std::shared_ptr<const std::vector<Segment>> cached_segments(SegmentsCache& cache, std::string_view text) {
  const uint64_t key = text_key(text);
  if (auto hit = cache.lookup(key)) return hit;
  auto value = std::make_shared<const std::vector<Segment>>(parse_segments(text));
  cache.insert(key, value);
  return value;
}

std::shared_ptr<const RenderedText> cached_text_render(RenderedTextsCache& cache, std::string_view text) {
  const uint64_t key = text_key(text);
  if (auto hit = cache.lookup(key)) return hit;
  RenderedText rendered = markdown_display(text, TextPalette::current());
  for (auto& link : link_ranges_in(rendered.display)) rendered.links.push_back(std::move(link));
  auto value = std::make_shared<const RenderedText>(std::move(rendered));
  cache.insert(key, value);
  return value;
}

namespace {

const Segment::Text* last_paragraph(const std::shared_ptr<const std::vector<Segment>>& segments) {
  return segments && !segments->empty() ? segments->back().get_if<Segment::Text>() : nullptr;
}

}  // namespace

void GrowingMessage::update(size_t message, std::string_view text, brackwin_core::i18n::Lang lang,
                            const TextPalette& palette) {
  // Another message starts from empty state, so no paragraph of the previous one is extended.
  if (!serves(message)) {
    *this = GrowingMessage();
    message_ = message;
  }
  notes_.clear();
  append_notes_in_language(text, lang, notes_);
  segments_ = std::make_shared<const std::vector<Segment>>(parse_segments(notes_));
  // Extends the last paragraph's display form when the paragraph grew, else starts it over.
  if (const Segment::Text* last = last_paragraph(segments_)) last_.extend(last->text, palette);
}

const RenderedText* GrowingMessage::rendered(std::string_view segment_text) const {
  const Segment::Text* last = last_paragraph(segments_);
  // Compares addresses, not characters: the view must point into the current segments(), and an
  // equal text stored elsewhere gets null.
  if (!last || segment_text.data() != last->text.data() || segment_text.size() != last->text.size()) return nullptr;
  return &last_.rendered();
}

}  // namespace brackwin
