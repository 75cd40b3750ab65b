// Image decoding for pages: PNG, JPEG, GIF and WebP through their libraries, BMP and
// ICO through our own decoders, with a small budget. No image comes out above the
// injected caps, and the budget is never overspent.
#include <cstddef>
#include <cstdint>

#include "fuzz/check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/page_limits.h"
#include "pagedash/image.h"

void fuzz_page_image(const uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  bool with_fallback = in.flag();
  std::string_view bytes = in.rest();
  pagedash::ImageBudget budget;
  budget.limits = fuzz::small_page_limits();
  budget.fail_svg = true;  // the SVG path has its own harness
  auto image = with_fallback ? pagedash::decode_bytes_img(bytes, budget) : pagedash::decode_raster(bytes, budget);
  FUZZ_CHECK(budget.used_pixels <= budget.limits.image_budget_pixels);
  if (image) FUZZ_CHECK(fuzz::within(*image, budget.limits.max_image_side, budget.limits.max_image_pixels));
}
