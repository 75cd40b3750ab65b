#include "pagedash/detail/text.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pagedash/detail/pixels.h"

namespace pagedash {

namespace {

constexpr int kLayoutWidth = 2000;

float usable_size(float fs) {
  if (!std::isfinite(fs) || fs <= 0) return 0;
  return std::min(fs, kMaxFontSize);
}

float multiplier(float m) { return (std::isfinite(m) && m > 0) ? m : 1.25f; }

struct LayoutPtr {
  PangoLayout* p = nullptr;
  ~LayoutPtr() {
    if (p != nullptr) g_object_unref(p);
  }
};

struct TextLine {
  PangoLayoutLine* line;
  double x, baseline;
  double top, bottom;  // ink rows relative to the text origin
};

// Draws the lines that reach into one band of sw x sh canvas pixels starting at
// (left, top), (dx, dy) being the text origin relative to the band, and hands every
// pixel to the glyph painter. Drawn twice, in white and in black: mask glyphs differ
// between the two, colour glyphs (emoji) bring their own colours and do not.
void draw_band(PageBitmap& canvas, Rgb color, float v, const std::vector<TextLine>& lines, double dx, double dy,
               int64_t left, int64_t top, int sw, int sh) {
  auto draw_in = [&](double shade) -> cairo_surface_t* {
    cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, sw, sh);
    if (cairo_surface_status(surf) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(surf);
      return nullptr;
    }
    cairo_t* cr = cairo_create(surf);
    cairo_set_source_rgba(cr, shade, shade, shade, 1.0);
    for (const TextLine& ln : lines) {
      if (dy + ln.bottom <= 0 || dy + ln.top >= sh) continue;
      cairo_move_to(cr, dx + ln.x, dy + ln.baseline);
      pango_cairo_show_layout_line(cr, ln.line);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surf);
    return surf;
  };
  cairo_surface_t* white = draw_in(1.0);
  cairo_surface_t* black = white != nullptr ? draw_in(0.0) : nullptr;
  if (white != nullptr && black != nullptr) {
    int ws = cairo_image_surface_get_stride(white), bs = cairo_image_surface_get_stride(black);
    const unsigned char* wd = cairo_image_surface_get_data(white);
    const unsigned char* bd = cairo_image_surface_get_data(black);
    for (int y = 0; y < sh; ++y) {
      const uint32_t* wr = reinterpret_cast<const uint32_t*>(wd + static_cast<size_t>(y) * ws);
      const uint32_t* br = reinterpret_cast<const uint32_t*>(bd + static_cast<size_t>(y) * bs);
      for (int x = 0; x < sw; ++x) {
        uint32_t wp = wr[x], bp = br[x];
        uint32_t a = bp >> 24;
        if (a == 0) continue;
        Rgb c = color;
        if ((wp & 0xffffffu) == (bp & 0xffffffu)) {
          // A colour glyph's own pixel, unpremultiplied.
          c = {detail::unpremultiply((bp >> 16) & 0xff, a), detail::unpremultiply((bp >> 8) & 0xff, a),
               detail::unpremultiply(bp & 0xff, a)};
        }
        detail::glyph_pixel(canvas, left + x, top + y, c, static_cast<float>(a) / 255.0f * v);
      }
    }
  }
  if (white != nullptr) cairo_surface_destroy(white);
  if (black != nullptr) cairo_surface_destroy(black);
}

// One laid-out line placed on the grid of the absolute line height: line i occupies
// rows i × lh to (i + 1) × lh, its natural box centred in them (so lines that mix
// fonts of different proportions keep the same spacing).
struct PlacedLine {
  PangoLayoutLine* line;
  double x, top, baseline;
  PangoRectangle ink;  // Pango units, relative to the line's own natural box
  double ink_dy;       // from the natural box to the placed one, pixels
};

std::vector<PlacedLine> place_lines(PangoLayout* layout, double lh) {
  std::vector<PlacedLine> out;
  PangoLayoutIter* it = pango_layout_get_iter(layout);
  do {
    PangoRectangle ink, logical;
    pango_layout_iter_get_line_extents(it, &ink, &logical);
    double top = static_cast<double>(out.size()) * lh;
    double shift = top + (lh - static_cast<double>(logical.height) / PANGO_SCALE) / 2 -
                   static_cast<double>(logical.y) / PANGO_SCALE;
    out.push_back({pango_layout_iter_get_line_readonly(it), static_cast<double>(logical.x) / PANGO_SCALE, top,
                   static_cast<double>(pango_layout_iter_get_baseline(it)) / PANGO_SCALE + shift, ink, shift});
  } while (pango_layout_iter_next_line(it));
  pango_layout_iter_free(it);
  return out;
}

// A font map with its context and the families its generic names resolve to. Making
// one is costly: each starts fontconfig's loading thread and loads its faces anew, so a
// finished render hands its map back for the next render instead of dropping it.
struct PangoFonts {
  PangoFontMap* map = nullptr;
  PangoContext* ctx = nullptr;
  std::string primary_sans, primary_mono;
};

// The maps no render holds now. A map is held by one render at a time, and the mutex
// orders a hand-over between threads, so no Pango object is used by two threads at once.
// The pool lives for the whole process: nothing tears Pango down at exit.
struct FontPool {
  std::mutex mu;
  std::vector<std::unique_ptr<PangoFonts>> idle;
  static constexpr size_t kKeep = 8;  // more than the renders that run at once

  static FontPool& get() {
    static FontPool* pool = new FontPool;
    return *pool;
  }

  std::unique_ptr<PangoFonts> take() {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!idle.empty()) {
        std::unique_ptr<PangoFonts> f = std::move(idle.back());
        idle.pop_back();
        return f;
      }
    }
    auto f = std::make_unique<PangoFonts>();
    f->map = pango_cairo_font_map_new();
    f->ctx = pango_font_map_create_context(f->map);
    cairo_font_options_t* fo = cairo_font_options_create();
    cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_subpixel_order(fo, CAIRO_SUBPIXEL_ORDER_DEFAULT);
    cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(f->ctx, fo);
    cairo_font_options_destroy(fo);
    pango_context_set_round_glyph_positions(f->ctx, FALSE);
    return f;
  }

  void give_back(std::unique_ptr<PangoFonts> f) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (idle.size() < kKeep) {
        idle.push_back(std::move(f));
        return;
      }
    }
    g_object_unref(f->ctx);
    g_object_unref(f->map);
  }
};

}  // namespace

struct TextSystem::Impl {
  std::unique_ptr<PangoFonts> fonts = FontPool::get().take();
  PangoFontMap* map = fonts->map;
  PangoContext* ctx = fonts->ctx;
  std::string& primary_sans = fonts->primary_sans;
  std::string& primary_mono = fonts->primary_mono;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() { FontPool::get().give_back(std::move(fonts)); }

  // A layout of `text` at a usable font size `fs` (> 0).
  PangoLayout* make(const std::string& text, float fs, bool bold, bool mono) {
    PangoLayout* layout = pango_layout_new(ctx);
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, mono ? "monospace" : "sans-serif");
    pango_font_description_set_weight(desc, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(desc, PANGO_STYLE_NORMAL);
    pango_font_description_set_stretch(desc, PANGO_STRETCH_NORMAL);
    pango_font_description_set_absolute_size(desc, static_cast<double>(fs) * PANGO_SCALE);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    pango_layout_set_width(layout, kLayoutWidth * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    spaces_in_primary_font(layout, text, mono);
    return layout;
  }

  // The family the generic family resolves to first (the face of Latin text).
  const std::string& primary_family(bool mono) {
    std::string& family = mono ? primary_mono : primary_sans;
    if (family.empty()) {
      PangoFontDescription* desc = pango_font_description_from_string(mono ? "monospace 16" : "sans-serif 16");
      PangoFont* font = pango_font_map_load_font(map, ctx, desc);
      pango_font_description_free(desc);
      if (font != nullptr) {
        PangoFontDescription* got = pango_font_describe(font);
        if (const char* f = pango_font_description_get_family(got)) family = f;
        pango_font_description_free(got);
        g_object_unref(font);
      }
      if (family.empty()) family = mono ? "monospace" : "sans-serif";
    }
    return family;
  }

  // Spaces and no-break spaces take the first family's face, as in the browser. Left
  // to itself Pango shapes a space inside Korean text with the Korean face, whose space
  // is narrower (0.22 em against 0.32 em), and text with spaced words comes out short.
  void spaces_in_primary_font(PangoLayout* layout, const std::string& text, bool mono) {
    PangoAttrList* attrs = nullptr;
    bool other_script = false;
    for (unsigned char ch : text) other_script = other_script || ch >= 0xE0;  // lead byte of U+0800 and up
    if (!other_script) return;
    const std::string& family = primary_family(mono);
    for (size_t i = 0; i < text.size();) {
      size_t len = text[i] == ' ' ? 1 : text.compare(i, 2, "\xc2\xa0") == 0 ? 2 : 0;
      if (len == 0) {
        ++i;
        continue;
      }
      size_t end = i;
      while (end < text.size() && (text[end] == ' ' || text.compare(end, 2, "\xc2\xa0") == 0))
        end += text[end] == ' ' ? 1 : 2;
      if (attrs == nullptr) attrs = pango_attr_list_new();
      PangoAttribute* a = pango_attr_family_new(family.c_str());
      a->start_index = static_cast<guint>(i);
      a->end_index = static_cast<guint>(end);
      pango_attr_list_insert(attrs, a);
      i = end;
    }
    if (attrs != nullptr) {
      pango_layout_set_attributes(layout, attrs);
      pango_attr_list_unref(attrs);
    }
  }

};

TextSystem::TextSystem() : impl_(std::make_unique<Impl>()) {}
TextSystem::~TextSystem() = default;

layout::Measured TextSystem::measure(const TextCtx& c) {
  float fs = usable_size(c.font_size);
  if (fs <= 0) return {0, 0, std::nullopt};
  // No text lays out no line: only the minimum height.
  if (c.text.empty()) return {0, fs, std::nullopt};
  ++shapes_;
  LayoutPtr l{impl_->make(c.text, fs, c.bold, c.monospace)};
  double lh = static_cast<double>(fs) * multiplier(c.line_height);
  std::vector<PlacedLine> lines = place_lines(l.p, lh);
  float widest = 0;
  PangoLayoutIter* it = pango_layout_get_iter(l.p);
  do {
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(it, nullptr, &logical);
    widest = std::max(widest, static_cast<float>(logical.width) / PANGO_SCALE);
  } while (pango_layout_iter_next_line(it));
  pango_layout_iter_free(it);
  float total = static_cast<float>(static_cast<double>(lines.size()) * lh);
  float baseline = lines.empty() ? 0.0f : static_cast<float>(lines.front().baseline);
  // Unrounded, as the browser keeps them: the layout rounds the final box edges only.
  return {widest, std::max(total, fs), baseline};
}

int TextSystem::unknown_glyphs(const TextCtx& c) {
  float fs = usable_size(c.font_size);
  if (fs <= 0) return 0;
  LayoutPtr l{impl_->make(c.text, fs, c.bold, c.monospace)};
  return pango_layout_get_unknown_glyphs_count(l.p);
}

void TextSystem::draw(PageBitmap& canvas, const Paint& paint, float ox, float oy, float v) {
  if (!paint.text || paint.text->empty()) return;
  float fs = usable_size(paint.font_size);
  if (fs <= 0 || !std::isfinite(ox) || !std::isfinite(oy) || !(v > 0)) return;
  float m = multiplier(paint.line_height);
  LayoutPtr l{impl_->make(*paint.text, fs, paint.bold, paint.monospace)};
  size_t breaks = static_cast<size_t>(std::count(paint.text->begin(), paint.text->end(), '\n'));
  double buffer_h = static_cast<double>(breaks + 1) * fs * std::max(m, 1.3f);

  // Lines that fit the buffer, and the union of their ink, relative to the origin.
  std::vector<TextLine> lines;
  double ix0 = 0, iy0 = 0, ix1 = 0, iy1 = 0;
  bool any = false;
  for (const PlacedLine& pl : place_lines(l.p, static_cast<double>(fs) * m)) {
    if (pl.top > buffer_h) break;
    const PangoRectangle& ink = pl.ink;
    if (ink.width <= 0 || ink.height <= 0) continue;
    double x0 = std::floor(static_cast<double>(ink.x) / PANGO_SCALE) - 1;
    double y0 = std::floor(static_cast<double>(ink.y) / PANGO_SCALE + pl.ink_dy) - 1;
    double x1 = std::ceil(static_cast<double>(ink.x + ink.width) / PANGO_SCALE) + 1;
    double y1 = std::ceil(static_cast<double>(ink.y + ink.height) / PANGO_SCALE + pl.ink_dy) + 1;
    lines.push_back({pl.line, pl.x, pl.baseline, y0, y1});
    if (!any) {
      ix0 = x0, iy0 = y0, ix1 = x1, iy1 = y1;
      any = true;
    } else {
      ix0 = std::min(ix0, x0), iy0 = std::min(iy0, y0), ix1 = std::max(ix1, x1), iy1 = std::max(iy1, y1);
    }
  }
  if (!any) return;

  // The region of the canvas the glyphs can touch, clipped to the canvas.
  double bx = std::trunc(static_cast<double>(ox)), by = std::trunc(static_cast<double>(oy));
  double cx0 = std::max(bx + ix0, 0.0), cy0 = std::max(by + iy0, 0.0);
  double cx1 = std::min(bx + ix1, static_cast<double>(canvas.width));
  double cy1 = std::min(by + iy1, static_cast<double>(canvas.height));
  if (cx1 <= cx0 || cy1 <= cy0) return;
  int sw = static_cast<int>(cx1 - cx0);

  // In bands of rows, so a long text never needs a surface the size of the canvas.
  constexpr int kBand = 256;
  for (double band = cy0; band < cy1; band += kBand) {
    int sh = static_cast<int>(std::min(static_cast<double>(kBand), cy1 - band));
    draw_band(canvas, paint.color, v, lines, bx - cx0, by - band, static_cast<int64_t>(cx0),
              static_cast<int64_t>(band), sw, sh);
  }
}


}  // namespace pagedash
