#include "brackwin/messages/text_render_cache.h"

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

}  // namespace brackwin
