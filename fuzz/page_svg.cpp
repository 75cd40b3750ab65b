// SVG for pages: images, inline SVG elements of a document (serialised for librsvg),
// and the path fallback. Rasters stay within the injected caps, and SVG text over the
// byte cap never reaches librsvg.
#include <cstddef>
#include <cstdint>

#include "fuzz/check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/page_limits.h"
#include "pagedash/dom.h"
#include "pagedash/image.h"

void fuzz_page_svg(const uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  bool inline_svg = in.flag();
  std::string_view text = in.rest();
  pagedash::ImageBudget budget;
  budget.limits = fuzz::small_page_limits();
  if (!inline_svg) {
    auto image = pagedash::decode_svg_img(text, budget);
    if (image) FUZZ_CHECK(fuzz::within(*image, budget.limits.max_image_side, budget.limits.max_image_pixels));
    if (text.size() > budget.limits.max_svg_bytes) FUZZ_CHECK(!image);
    FUZZ_CHECK(budget.used_pixels <= budget.limits.image_budget_pixels);
    return;
  }
  auto document = pagedash::Document::parse(text);
  if (!document) return;
  for (pagedash::DomNode element : pagedash::elements_below(document->root())) {
    if (pagedash::tag(element) != "svg") continue;
    (void)pagedash::serialize_html(element);
    auto image = pagedash::rasterize_inline_svg(element, budget);
    if (image) FUZZ_CHECK(fuzz::within(*image, budget.limits.max_image_side, budget.limits.max_image_pixels));
    if (auto path = pagedash::find_path(element)) (void)pagedash::path_points(path->first);
  }
  FUZZ_CHECK(budget.used_pixels <= budget.limits.image_budget_pixels);
}
