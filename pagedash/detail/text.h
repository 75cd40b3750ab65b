#pragma once
// Text of one render call: a PangoCairo font map over fontconfig with its context,
// held by this call alone while it runs; finished calls hand theirs on to later calls
// (one at a time, on whichever thread), since making a map loads every face again.

#include <memory>

#include "layout/layout.h"
#include "pagedash/render.h"

namespace pagedash {

class TextSystem {
 public:
  TextSystem();
  ~TextSystem();
  TextSystem(const TextSystem&) = delete;
  TextSystem& operator=(const TextSystem&) = delete;

  // Size of the laid-out text (widest line, ceil; sum of line heights, ceil, at least
  // the font size) and its first baseline. (0, 0) for a font size that is not a
  // positive finite number.
  layout::Measured measure(const TextCtx& ctx);
  // Glyphs of `paint.text` at the origin (ox, oy), through the glyph painter at
  // opacity v.
  void draw(PageBitmap& canvas, const Paint& paint, float ox, float oy, float v);
  // Glyphs Pango could not find in any font (for tests of fallback).
  int unknown_glyphs(const TextCtx& ctx);
  // Number of times text was shaped for measuring.
  uint64_t shapes() const { return shapes_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  uint64_t shapes_ = 0;
};

// Largest font size shaped; larger ones are shaped at this size.
inline constexpr float kMaxFontSize = 2048.0f;

}  // namespace pagedash
