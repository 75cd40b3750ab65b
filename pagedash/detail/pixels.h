#pragma once
// Per-pixel rules of the painter, shared by the painter and the glyph painter.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "pagedash/render.h"

namespace pagedash::detail {

inline bool on_canvas(const PageBitmap& c, int64_t x, int64_t y) {
  return x >= 0 && y >= 0 && x < static_cast<int64_t>(c.width) && y < static_cast<int64_t>(c.height);
}

inline uint8_t* pixel_at(PageBitmap& c, int64_t x, int64_t y) {
  return c.pixels.data() + (static_cast<size_t>(c.width) * static_cast<size_t>(y) + static_cast<size_t>(x)) * 4;
}

// trunc(a × c + (1 − a) × d) limited to 0..255. The range is limited before the
// conversion, which then truncates toward zero like trunc (and stays a single
// instruction, which matters in loops over millions of pixels).
inline uint8_t blend_channel(float a, uint8_t c, uint8_t d) {
  float v = a * static_cast<float>(c) + (1.0f - a) * static_cast<float>(d);
  if (!(v >= 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(static_cast<int>(v));
}

// Blend at alpha a; the caller has checked the position.
inline void blend_unchecked(PageBitmap& c, int64_t x, int64_t y, Rgb color, float a) {
  uint8_t* p = pixel_at(c, x, y);
  p[0] = blend_channel(a, color.r, p[0]);
  p[1] = blend_channel(a, color.g, p[1]);
  p[2] = blend_channel(a, color.b, p[2]);
  p[3] = 255;
}

// One colour at one alpha: each channel's result depends only on the old byte, so the
// blend of a whole fill is three tables of 256 entries, computed by the same rule.
struct BlendTable {
  uint8_t t[3][256];
  BlendTable(Rgb color, float a) {
    const uint8_t c[3] = {color.r, color.g, color.b};
    for (int k = 0; k < 3; ++k) {
      for (int d = 0; d < 256; ++d) t[k][d] = blend_channel(a, c[k], static_cast<uint8_t>(d));
    }
  }
  void apply(uint8_t* p) const {
    p[0] = t[0][p[0]];
    p[1] = t[1][p[1]];
    p[2] = t[2][p[2]];
    p[3] = 255;
  }
};

// Applies a blend table to `n` consecutive pixels. A run of equal pixels (a page's
// background under most fills) is looked up once: the result depends only on the old
// bytes, so the output is the same as per-pixel lookups.
inline void blend_run(const uint8_t (&t)[3][256], uint8_t* p, int64_t n) {
  uint32_t last_in = 0, last_out = 0;
  bool have = false;
  for (int64_t i = 0; i < n; ++i, p += 4) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    if (!have || v != last_in) {
      uint8_t o[4] = {t[0][p[0]], t[1][p[1]], t[2][p[2]], 255};
      std::memcpy(&last_out, o, 4);
      last_in = v;
      have = true;
    }
    std::memcpy(p, &last_out, 4);
  }
}

inline void overwrite_unchecked(PageBitmap& c, int64_t x, int64_t y, Rgb color) {
  uint8_t* p = pixel_at(c, x, y);
  p[0] = color.r;
  p[1] = color.g;
  p[2] = color.b;
  p[3] = 255;
}

// The glyph painter: blended at alpha a when a > 0, off-canvas positions skipped.
inline void glyph_pixel(PageBitmap& c, int64_t x, int64_t y, Rgb color, float a) {
  if (!(a > 0) || !on_canvas(c, x, y)) return;
  blend_unchecked(c, x, y, color, std::min(a, 1.0f));
}

// Straight alpha from premultiplied: min(trunc(c / (a / 255) + 0.5), 255); colour 0 at
// alpha 0.
inline uint8_t unpremultiply(uint32_t c, uint32_t a) {
  if (a == 0) return 0;
  if (a == 255) return static_cast<uint8_t>(c);
  float v = std::trunc(static_cast<float>(c) / (static_cast<float>(a) / 255.0f) + 0.5f);
  return static_cast<uint8_t>(std::min(v, 255.0f));
}

// An integer range [lo, hi) clipped to [0, limit); trunc of the float ends.
struct Span {
  int64_t lo = 0, hi = 0;
  bool empty() const { return hi <= lo; }
};
inline Span clip_span(float start, float end, uint32_t limit) {
  if (!std::isfinite(start) || !std::isfinite(end)) return {};
  double lo = std::trunc(static_cast<double>(start)), hi = std::trunc(static_cast<double>(end));
  lo = std::max(lo, 0.0);
  hi = std::min(hi, static_cast<double>(limit));
  if (hi <= lo) return {};
  return {static_cast<int64_t>(lo), static_cast<int64_t>(hi)};
}

}  // namespace pagedash::detail
