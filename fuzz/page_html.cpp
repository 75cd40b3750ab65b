// The page renderer over any markup, without the network: the bitmap stays within the
// injected caps, and rendering the same page again gives the same bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz/check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/page_limits.h"
#include "pagedash/render.h"

void fuzz_page_html(const uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  auto width = static_cast<uint32_t>(1 + in.pick(1400));
  std::string_view html = in.rest();
  pagedash::Limits limits = fuzz::small_page_limits();
  const uint32_t opts = 0;  // network bit clear: nothing is fetched
  pagedash::PageBitmap first = pagedash::render_html_opts(html, width, opts, limits);
  FUZZ_CHECK(first.width <= limits.max_width);
  FUZZ_CHECK(first.height <= limits.max_rows);
  FUZZ_CHECK(uint64_t(first.width) * first.height <= limits.max_canvas_pixels);
  FUZZ_CHECK(first.pixels.size() == uint64_t(first.width) * first.height * 4);
  pagedash::PageBitmap second = pagedash::render_html_opts(html, width, opts, limits);
  FUZZ_CHECK(second.width == first.width && second.height == first.height);
  FUZZ_CHECK(second.pixels == first.pixels);
}
