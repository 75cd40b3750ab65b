#pragma once
// The small bounds the page harnesses render and decode with, so that libFuzzer's
// malloc limit flags only allocation beyond them.

#include "pagedash/render.h"

namespace fuzz {

inline pagedash::Limits small_page_limits() {
  pagedash::Limits limits;
  limits.max_width = 1024;
  limits.max_rows = 2048;
  limits.max_canvas_pixels = 1u << 20;
  limits.max_image_side = 1024;
  limits.max_image_pixels = 256u << 10;
  limits.image_budget_pixels = 512u << 10;
  limits.max_svg_bytes = 64u << 10;
  return limits;
}

inline bool within(const pagedash::PageBitmap& bitmap, uint64_t max_side, uint64_t max_pixels) {
  return bitmap.width <= max_side && bitmap.height <= max_side &&
         uint64_t(bitmap.width) * bitmap.height <= max_pixels &&
         bitmap.pixels.size() == uint64_t(bitmap.width) * bitmap.height * 4;
}

}  // namespace fuzz
