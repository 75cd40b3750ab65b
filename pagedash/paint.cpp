// The painter: hard-edged fills, the five-layer shadow, the ring, side borders,
// nearest-neighbour images, text and the inline-SVG fallback line, each pixel computed
// in f32. Every primitive clips its rows and columns to the canvas before looping.

#include <algorithm>
#include <cmath>

#include "pagedash/detail/pixels.h"
#include "pagedash/detail/text.h"
#include "pagedash/render.h"

namespace pagedash {

namespace {

using detail::clip_span;
using detail::Span;

bool finite_all(std::initializer_list<float> vs) {
  for (float v : vs) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// Step 3 of the rectangle primitive: the pixel centre inside the box, and inside the
// corner circle when in a corner zone.
bool inside(float cx, float cy, float x, float y, float w, float h, float r) {
  if (!(cx >= x && cx < x + w && cy >= y && cy < y + h)) return false;
  if (r <= 0) return true;
  bool zone_x = cx < x + r || cx > x + w - r;
  bool zone_y = cy < y + r || cy > y + h - r;
  if (!(zone_x && zone_y)) return true;
  float ccx = cx < x + r ? x + r : x + w - r;
  float ccy = cy < y + r ? y + r : y + h - r;
  float dx = cx - ccx, dy = cy - ccy;
  return dx * dx + dy * dy <= r * r;
}

// The columns of one row whose pixel centres pass `inside` for the box: an interval,
// since a rounded box is convex. The corner circle's chord gives where the interval
// should end; `inside` itself then settles the last pixel on each side, so the result
// is the one stepping in from both ends gives, at a few tests per row.
Span row_span(const Span& cols, float cy, float x, float y, float w, float h, float r) {
  auto in = [&](int64_t col) { return inside(static_cast<float>(col) + 0.5f, cy, x, y, w, h, r); };
  if (cols.empty()) return cols;
  int64_t lo = cols.lo, hi = cols.hi;
  if (r > 0 && (cy < y + r || cy > y + h - r)) {
    double ccy = cy < y + r ? y + r : y + h - r;
    double dy = cy - ccy, q = static_cast<double>(r) * r - dy * dy;
    if (!(q >= 0)) q = 0;
    double half = std::sqrt(q);
    // First centre at or right of x + r − half, last centre left of x + w − r + half.
    double guess_lo = std::ceil(static_cast<double>(x) + r - half - 0.5);
    double guess_hi = std::floor(static_cast<double>(x) + w - r + half - 0.5) + 1;
    if (std::isfinite(guess_lo)) lo = std::clamp<int64_t>(static_cast<int64_t>(std::max(guess_lo, -1e15)), cols.lo, cols.hi);
    if (std::isfinite(guess_hi)) hi = std::clamp<int64_t>(static_cast<int64_t>(std::min(guess_hi, 1e15)), cols.lo, cols.hi);
    if (hi < lo) hi = lo;
    // Settle the ends by the exact test; the set is an interval, so a guess inside it
    // moves outward and one outside it moves inward.
    if (lo < hi && in(lo)) {
      while (lo > cols.lo && in(lo - 1)) --lo;
    } else {
      while (lo < hi && !in(lo)) ++lo;
    }
    if (hi > lo && in(hi - 1)) {
      while (hi < cols.hi && in(hi)) ++hi;
    } else {
      while (hi > lo && !in(hi - 1)) --hi;
    }
    if (lo >= hi) {
      // The guesses missed an interval that lies wholly beside them: fall back to the
      // plain scan.
      lo = cols.lo, hi = cols.hi;
    } else {
      return {lo, hi};
    }
  }
  while (lo < hi && !in(lo)) ++lo;
  while (hi > lo && !in(hi - 1)) --hi;
  return {lo, hi};
}

// Overwrites (or blends when alpha < 1) every pixel of the integer ranges of a
// rectangle; radius 0.
void fill_or_overwrite(PageBitmap& c, Rgb color, float x, float y, float w, float h, float v) {
  if (v < 1) {
    fill_rect_blend(c, color, x, y, w, h, v, 0);
    return;
  }
  Span rows = clip_span(y, y + h, c.height), cols = clip_span(x, x + w, c.width);
  if (rows.empty() || cols.empty()) return;
  for (int64_t row = rows.lo; row < rows.hi; ++row) {
    for (int64_t col = cols.lo; col < cols.hi; ++col) detail::overwrite_unchecked(c, col, row, color);
  }
}

void paint_ring(PageBitmap& c, Rgb color, float X, float Y, float W, float H, float R, float V) {
  Span rows = clip_span(Y, Y + H, c.height), cols = clip_span(X, X + W, c.width);
  if (rows.empty() || cols.empty()) return;
  if (R <= 0 && V >= 1) {
    // The one-pixel frame of the integer bounds (before clipping).
    double top = std::trunc(Y), bottom = std::trunc(static_cast<double>(Y) + H) - 1;
    double left = std::trunc(X), right = std::trunc(static_cast<double>(X) + W) - 1;
    for (int64_t row = rows.lo; row < rows.hi; ++row) {
      for (int64_t col = cols.lo; col < cols.hi; ++col) {
        if (row == top || row == bottom || col == left || col == right) detail::overwrite_unchecked(c, col, row, color);
      }
    }
    return;
  }
  float ro = std::min({R, W / 2, H / 2});
  float iw = W - 3, ih = H - 3;
  float ri = std::min({std::max(R - 1.5f, 0.0f), iw / 2, ih / 2});
  for (int64_t row = rows.lo; row < rows.hi; ++row) {
    float cy = static_cast<float>(row) + 0.5f;
    Span outer = row_span(cols, cy, X, Y, W, H, ro);
    if (outer.empty()) continue;
    Span inner = row_span(outer, cy, X + 1.5f, Y + 1.5f, iw, ih, ri);
    for (int64_t col = outer.lo; col < outer.hi; ++col) {
      if (!inner.empty() && col >= inner.lo && col < inner.hi) {
        col = inner.hi - 1;
        continue;
      }
      if (V < 1) detail::blend_unchecked(c, col, row, color, V);
      else detail::overwrite_unchecked(c, col, row, color);
    }
  }
}

void paint_image(PageBitmap& c, const Paint& p, float X, float Y, float W, float H, float V) {
  if (!p.image || p.image_w == 0 || p.image_h == 0 || !(W >= 1) || !(H >= 1)) return;
  double tw = std::trunc(static_cast<double>(W)), th = std::trunc(static_cast<double>(H));
  if (tw < 1 || th < 1) return;
  double bx = std::trunc(static_cast<double>(X)), by = std::trunc(static_cast<double>(Y));
  // Only the rows and columns that land on the canvas.
  int64_t y0 = static_cast<int64_t>(std::max(0.0, -by)), y1 = static_cast<int64_t>(std::min(th, c.height - by));
  int64_t x0 = static_cast<int64_t>(std::max(0.0, -bx)), x1 = static_cast<int64_t>(std::min(tw, c.width - bx));
  const std::vector<uint8_t>& img = *p.image;
  for (int64_t y = y0; y < y1; ++y) {
    uint64_t sy = std::min<uint64_t>(static_cast<uint64_t>(static_cast<float>(y) / H * static_cast<float>(p.image_h)),
                                     p.image_h - 1);
    for (int64_t x = x0; x < x1; ++x) {
      uint64_t sx = std::min<uint64_t>(
          static_cast<uint64_t>(static_cast<float>(x) / W * static_cast<float>(p.image_w)), p.image_w - 1);
      size_t at = (sy * p.image_w + sx) * 4;
      if (at + 4 > img.size()) continue;
      float a = static_cast<float>(img[at + 3]) / 255.0f * V;
      detail::blend_unchecked(c, static_cast<int64_t>(bx) + x, static_cast<int64_t>(by) + y,
                              Rgb{img[at], img[at + 1], img[at + 2]}, a);
    }
  }
}

void plot_block(PageBitmap& c, int64_t qx, int64_t qy, Rgb color) {
  for (int64_t dy = 0; dy < 2; ++dy) {
    for (int64_t dx = 0; dx < 2; ++dx) {
      if (detail::on_canvas(c, qx + dx, qy + dy)) detail::overwrite_unchecked(c, qx + dx, qy + dy, color);
    }
  }
}

// Clips the segment to the rectangle [lo, hi] (Liang-Barsky); false when nothing is left.
bool clip_segment(double& x0, double& y0, double& x1, double& y1, double lox, double loy, double hix, double hiy,
                  double& t0, double& t1) {
  double dx = x1 - x0, dy = y1 - y0;
  t0 = 0, t1 = 1;
  auto edge = [&](double p, double q) {
    if (p == 0) return q >= 0;
    double r = q / p;
    if (p < 0) {
      if (r > t1) return false;
      t0 = std::max(t0, r);
    } else {
      if (r < t0) return false;
      t1 = std::min(t1, r);
    }
    return true;
  };
  return edge(-dx, x0 - lox) && edge(dx, hix - x0) && edge(-dy, y0 - loy) && edge(dy, hiy - y0);
}

void paint_polyline(PageBitmap& c, const Paint& p, float X, float Y, float W, float H) {
  const auto& pts = *p.polyline;
  if (pts.size() < 2) return;
  std::vector<std::pair<float, float>> mapped;
  mapped.reserve(pts.size());
  for (auto [px, py] : pts) mapped.emplace_back(X + W * px / p.view_w, Y + H * py / p.view_h);
  for (size_t i = 0; i + 1 < mapped.size(); ++i) {
    auto [ax, ay] = mapped[i];
    auto [bx, by] = mapped[i + 1];
    if (!finite_all({ax, ay, bx, by})) continue;
    float dx = bx - ax, dy = by - ay;
    double steps = std::max(std::ceil(static_cast<double>(std::max(std::fabs(dx), std::fabs(dy)))), 1.0);
    // Only the steps whose points fall on the canvas grown by one pixel (a block
    // reaches one pixel left and up of its point).
    double x0 = ax, y0 = ay, x1 = bx, y1 = by, t0 = 0, t1 = 1;
    if (!clip_segment(x0, y0, x1, y1, -1.0, -1.0, c.width + 1.0, c.height + 1.0, t0, t1)) continue;
    double s0 = std::max(0.0, std::floor(t0 * steps) - 1), s1 = std::min(steps, std::ceil(t1 * steps) + 1);
    for (double t = s0; t <= s1; t += 1) {
      float fx = ax + dx * static_cast<float>(t) / static_cast<float>(steps);
      float fy = ay + dy * static_cast<float>(t) / static_cast<float>(steps);
      plot_block(c, static_cast<int64_t>(std::trunc(fx)), static_cast<int64_t>(std::trunc(fy)), p.polyline_color);
    }
  }
}

// The five shadow layers share one colour and alpha, so a pixel covered by n of them
// ends as the blend table applied n times, whichever layers they are. Each row is cut
// at the layers' span ends and every piece gets the table of its coverage: one pass
// instead of five, with the same bytes.
void paint_shadow(PageBitmap& c, const Shadow& s, float X, float Y, float W, float H, float R, float V) {
  struct Layer {
    float x, y, w, h, radius, r;
    Span rows, cols;
  };
  Layer layers[5];
  int k = 0;
  for (float f : {0.0f, 0.2f, 0.4f, 0.6f, 0.8f}) {
    float e = s.blur * f;
    Layer& l = layers[k++];
    l = {X + s.x - e, Y + s.y - e, W + 2 * e, H + 2 * e, R + e, 0, {}, {}};
    if (!finite_all({l.x, l.y, l.w, l.h})) continue;  // draws nothing, like the primitive
    l.rows = clip_span(l.y, l.y + l.h, c.height);
    l.cols = clip_span(l.x, l.x + l.w, c.width);
    l.r = std::min({l.radius, l.w / 2, l.h / 2});
  }
  detail::BlendTable once(s.color, V * s.alpha / 5);
  // tables[n]: the blend applied n times.
  uint8_t tables[6][3][256];
  for (int ch = 0; ch < 3; ++ch) {
    for (int d = 0; d < 256; ++d) {
      tables[0][ch][d] = static_cast<uint8_t>(d);
      for (int n = 1; n <= 5; ++n) tables[n][ch][d] = once.t[ch][tables[n - 1][ch][d]];
    }
  }
  int64_t row_lo = INT64_MAX, row_hi = INT64_MIN;
  for (const Layer& l : layers) {
    if (l.rows.empty() || l.cols.empty()) continue;
    row_lo = std::min(row_lo, l.rows.lo);
    row_hi = std::max(row_hi, l.rows.hi);
  }
  for (int64_t row = row_lo; row < row_hi; ++row) {
    float cy = static_cast<float>(row) + 0.5f;
    Span spans[5];
    int64_t cuts[10];
    int ncuts = 0;
    for (int i = 0; i < 5; ++i) {
      const Layer& l = layers[i];
      if (l.rows.empty() || l.cols.empty() || row < l.rows.lo || row >= l.rows.hi) continue;
      spans[i] = l.radius > 0 ? row_span(l.cols, cy, l.x, l.y, l.w, l.h, l.r) : l.cols;
      if (spans[i].empty()) continue;
      cuts[ncuts++] = spans[i].lo;
      cuts[ncuts++] = spans[i].hi;
    }
    for (int i = 1; i < ncuts; ++i) {  // at most ten: insertion sort
      for (int j = i; j > 0 && cuts[j - 1] > cuts[j]; --j) std::swap(cuts[j - 1], cuts[j]);
    }
    for (int i = 0; i + 1 < ncuts; ++i) {
      int64_t a = cuts[i], b = cuts[i + 1];
      if (a >= b) continue;
      int n = 0;
      for (const Span& sp : spans) n += (!sp.empty() && sp.lo <= a && b <= sp.hi) ? 1 : 0;
      if (n == 0) continue;
      detail::blend_run(tables[n], detail::pixel_at(c, a, row), b - a);
    }
  }
}

float resolved(const layout::Dimension& d) { return std::max(0.0f, d.resolve_or_zero(std::nullopt)); }

}  // namespace

void fill_rect_blend(PageBitmap& c, Rgb color, float x, float y, float w, float h, float alpha, float radius) {
  if (!finite_all({x, y, w, h})) return;
  Span rows = clip_span(y, y + h, c.height), cols = clip_span(x, x + w, c.width);
  if (rows.empty() || cols.empty()) return;
  const detail::BlendTable table(color, alpha);
  auto blend_row = [&](int64_t row, Span span) {
    if (!span.empty()) detail::blend_run(table.t, detail::pixel_at(c, span.lo, row), span.hi - span.lo);
  };
  if (!(radius > 0)) {
    for (int64_t row = rows.lo; row < rows.hi; ++row) blend_row(row, cols);
    return;
  }
  float r = std::min({radius, w / 2, h / 2});
  for (int64_t row = rows.lo; row < rows.hi; ++row) {
    blend_row(row, row_span(cols, static_cast<float>(row) + 0.5f, x, y, w, h, r));
  }
}

void render(const Node& node, const layout::Tree& tree, TextSystem* text, PageBitmap& canvas, float parent_x,
            float parent_y, float opacity) {
  const Paint& p = node.paint;
  const layout::NodeLayout& l = tree.layout(node.layout_id);
  layout::NodeId parent = tree.parent(node.layout_id);
  float lx = 0, ly = 0;
  if (parent != layout::kNoNode) {
    // Location relative to the parent, from the rounded page edges.
    const layout::NodeLayout& pl = tree.layout(parent);
    lx = l.snapped.x - pl.snapped.x;
    ly = l.snapped.y - pl.snapped.y;
  }
  float X = parent_x + lx, Y = parent_y + ly, W = l.snapped.width, H = l.snapped.height;
  float V = opacity * p.opacity.value_or(1.0f);
  float R = p.radius;

  if (p.shadow) paint_shadow(canvas, *p.shadow, X, Y, W, H, R, V);
  if (p.bg) {
    float a = V * p.bg_alpha.value_or(1.0f);
    if (a < 1) {
      fill_rect_blend(canvas, *p.bg, X, Y, W, H, a, R);
    } else {
      // Same pixel set as the primitive, overwritten.
      fill_rect_blend(canvas, *p.bg, X, Y, W, H, 1.0f, R);
    }
  }
  if (p.border_color && finite_all({X, Y, W, H, R})) paint_ring(canvas, *p.border_color, X, Y, W, H, R, V);
  if (p.border_top) fill_or_overwrite(canvas, p.border_top->color, X, Y, W, p.border_top->width, V);
  if (p.border_right) {
    float b = p.border_right->width;
    fill_or_overwrite(canvas, p.border_right->color, X + W - b, Y, b, H, V);
  }
  if (p.border_bottom) {
    float b = p.border_bottom->width;
    fill_or_overwrite(canvas, p.border_bottom->color, X, Y + H - b, W, b, V);
  }
  if (p.border_left) fill_or_overwrite(canvas, p.border_left->color, X, Y, p.border_left->width, H, V);
  if (p.image && finite_all({X, Y, W, H})) paint_image(canvas, p, X, Y, W, H, V);
  if (p.text) {
    const layout::Style& st = tree.style(node.layout_id);
    float ox = X + std::max(0.0f, st.border.left) + resolved(st.padding.left);
    float oy = Y + std::max(0.0f, st.border.top) + resolved(st.padding.top);
    if (text != nullptr && !(p.font_size <= 0) && std::isfinite(p.font_size)) text->draw(canvas, p, ox, oy, V);
    if (p.underline && std::isfinite(p.font_size) && p.font_size > 0) {
      float fs = std::min(p.font_size, kMaxFontSize);
      float uw = std::max(W - resolved(st.padding.left) - resolved(st.padding.right), 0.0f);
      fill_or_overwrite(canvas, p.color, ox, oy + 1.05f * fs, uw, std::max(fs / 14.0f, 1.0f), V);
    }
  }
  if (p.polyline) paint_polyline(canvas, p, X, Y, W, H);
  for (const Node& child : node.children) render(child, tree, text, canvas, X, Y, V);
}

}  // namespace pagedash
