#include "ui/detail/text_system.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace ui::detail {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid.
size_t valid_seq(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n;
  uint32_t min;
  uint32_t cp;
  if ((c & 0xE0) == 0xC0) { n = 2; min = 0x80; cp = c & 0x1F; }
  else if ((c & 0xF0) == 0xE0) { n = 3; min = 0x800; cp = c & 0x0F; }
  else if ((c & 0xF8) == 0xF0) { n = 4; min = 0x10000; cp = c & 0x07; }
  else return 0;
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

guint16 c16(float v) { return static_cast<guint16>(std::clamp(v, 0.0f, 1.0f) * 65535.0f + 0.5f); }

void put_text_attrs(PangoAttrList* attrs, const TextParams& p, const std::vector<size_t>* offsets, size_t len,
                    std::string_view text, std::vector<Decoration>* underlines) {
  if (p.line_height > 0)
    pango_attr_list_insert(attrs, pango_attr_line_height_new_absolute(static_cast<int>(p.line_height * PANGO_SCALE)));
  if (p.strikethrough) pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
  if (!p.hyphens) pango_attr_list_insert(attrs, pango_attr_insert_hyphens_new(FALSE));
  if (!p.runs) return;
  auto map = [&](size_t off) {
    size_t in_len = offsets ? offsets->size() - 1 : len;
    off = std::min(off, in_len);
    size_t o = offsets ? (*offsets)[off] : off;
    // Keep ranges on character boundaries.
    while (o > 0 && o < len && (static_cast<unsigned char>(text[o]) & 0xC0) == 0x80) --o;
    return static_cast<guint>(o);
  };
  for (const auto& r : *p.runs) {
    guint s = map(r.start), e = map(r.end);
    if (e <= s) continue;
    auto add = [&](PangoAttribute* a) {
      a->start_index = s;
      a->end_index = e;
      pango_attr_list_insert(attrs, a);
    };
    if (r.color) {
      add(pango_attr_foreground_new(c16(r.color->r), c16(r.color->g), c16(r.color->b)));
      add(pango_attr_foreground_alpha_new(std::max<guint16>(1, c16(r.color->a))));
    }
    if (r.weight) add(pango_attr_weight_new(static_cast<PangoWeight>(*r.weight)));
    if (r.background) {
      add(pango_attr_background_new(c16(r.background->r), c16(r.background->g), c16(r.background->b)));
      add(pango_attr_background_alpha_new(std::max<guint16>(1, c16(r.background->a))));
    }
    if (r.underline)
      underlines->push_back({s, e, std::max(0.5f, r.underline->thickness), r.underline->colour, r.underline->wavy});
    if (r.strikethrough) add(pango_attr_strikethrough_new(TRUE));
  }
}

}  // namespace

std::string sanitize_utf8(std::string_view in, std::vector<size_t>* offsets) {
  std::string out;
  out.reserve(in.size());
  if (offsets) offsets->assign(in.size() + 1, 0);
  size_t i = 0;
  while (i < in.size()) {
    size_t n = valid_seq(in, i);
    if (n == 0) {
      if (offsets) (*offsets)[i] = out.size();
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (offsets)
      for (size_t k = 0; k < n; ++k) (*offsets)[i + k] = out.size() + k;
    out.append(in.data() + i, n);
    i += n;
  }
  if (offsets) (*offsets)[in.size()] = out.size();
  return out;
}

TextSystem::TextSystem() {
  PangoFontMap* map = pango_cairo_font_map_get_default();
  context_ = pango_font_map_create_context(map);
  // Fixed font options, so that every backend paints the same pixels.
  cairo_font_options_t* fo = cairo_font_options_create();
  cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_subpixel_order(fo, CAIRO_SUBPIXEL_ORDER_DEFAULT);
  cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(context_, fo);
  cairo_font_options_destroy(fo);
  pango_cairo_context_set_resolution(context_, 96);
}

TextSystem::~TextSystem() {
  for (auto& [k, e] : cache_) g_object_unref(e.layout);
  g_object_unref(context_);
}

void TextSystem::make_key(const TextParams& p) {
  key_.clear();
  // Binary key: the raw bytes of each number (formatting them costs more than the
  // lookup itself).
  auto num = [&](auto v) {
    key_.append(reinterpret_cast<const char*>(&v), sizeof v);
  };
  key_.append(p.family);
  key_ += '\0';
  num(p.size);
  num(p.weight);
  num(p.line_height);
  num(p.width);
  key_ += static_cast<char>('0' + static_cast<int>(p.align));
  key_ += static_cast<char>('0' + static_cast<int>(p.overflow));
  key_ += p.italic ? 'i' : '-';
  key_ += p.strikethrough ? 's' : '-';
  key_ += p.min_content ? 'm' : '-';
  key_ += p.hyphens ? '-' : 'h';
  if (p.runs) {
    for (const auto& r : *p.runs) {
      num(r.start);
      num(r.end);
      auto col = [&](const std::optional<Rgba>& c) {
        if (c) num(*c);
        else key_ += '_';
      };
      col(r.color);
      col(r.background);
      num(r.weight.value_or(0));
      if (r.underline) {
        key_ += 'u';
        num(r.underline->thickness);
        col(r.underline->colour);
        key_ += r.underline->wavy ? 'w' : '-';
      }
      key_ += r.strikethrough ? 's' : '-';
      key_ += ';';
    }
  }
  key_ += '\x1f';
  key_.append(p.text);
}

TextEntry* TextSystem::find(const TextParams& p) {
  make_key(p);
  auto it = cache_.find(key_);
  if (it == cache_.end()) return nullptr;
  it->second.last_used = frame_;
  return &it->second;
}

TextEntry& TextSystem::get(const TextParams& p) {
  if (TextEntry* found = find(p)) return *found;

  ++created_;
  TextEntry e;
  e.last_used = frame_;
  e.layout = pango_layout_new(context_);
  std::vector<size_t> offsets;
  std::string clean;
  const bool valid = g_utf8_validate(p.text.data(), static_cast<gssize>(p.text.size()), nullptr);
  if (!valid) clean = sanitize_utf8(p.text, &offsets);
  std::string_view text = valid ? p.text : std::string_view(clean);
  pango_layout_set_text(e.layout, text.data(), static_cast<int>(text.size()));

  PangoFontDescription* fd = pango_font_description_new();
  std::string fam(p.family);
  pango_font_description_set_family(fd, fam.c_str());
  pango_font_description_set_absolute_size(fd, p.size * PANGO_SCALE);
  pango_font_description_set_weight(fd, static_cast<PangoWeight>(p.weight));
  if (p.italic) pango_font_description_set_style(fd, PANGO_STYLE_ITALIC);
  pango_layout_set_font_description(e.layout, fd);
  pango_font_description_free(fd);

  const bool single = p.overflow != TextOverflow::Wrap;
  if (single) {
    pango_layout_set_single_paragraph_mode(e.layout, TRUE);
    if (p.overflow == TextOverflow::Ellipsis && p.width >= 0) {
      pango_layout_set_width(e.layout, static_cast<int>(p.width * PANGO_SCALE));
      pango_layout_set_ellipsize(e.layout, PANGO_ELLIPSIZE_END);
    }
  } else if (p.width >= 0) {
    pango_layout_set_width(e.layout, static_cast<int>(std::max(1.0f, p.width) * PANGO_SCALE));
    pango_layout_set_wrap(e.layout, p.min_content ? PANGO_WRAP_WORD : PANGO_WRAP_WORD_CHAR);
    switch (p.align) {
      case TextAlign::Left: break;
      case TextAlign::Center: pango_layout_set_alignment(e.layout, PANGO_ALIGN_CENTER); break;
      case TextAlign::Right: pango_layout_set_alignment(e.layout, PANGO_ALIGN_RIGHT); break;
    }
  }
  PangoAttrList* attrs = pango_attr_list_new();
  put_text_attrs(attrs, p, valid ? nullptr : &offsets, text.size(), text, &e.underlines);
  pango_layout_set_attributes(e.layout, attrs);
  pango_attr_list_unref(attrs);

  PangoRectangle ink, logical;
  pango_layout_get_extents(e.layout, &ink, &logical);
  e.width = static_cast<float>(logical.x + logical.width) / PANGO_SCALE;
  e.height = static_cast<float>(logical.height) / PANGO_SCALE;
  if (p.min_content || (p.width >= 0 && !single)) {
    // The widest line, not the wrap width.
    e.width = static_cast<float>(logical.width) / PANGO_SCALE;
    if (p.align != TextAlign::Left) {
      PangoRectangle ink_line;
      int max_w = 0;
      PangoLayoutIter* iter = pango_layout_get_iter(e.layout);
      do {
        pango_layout_iter_get_line_extents(iter, nullptr, &ink_line);
        max_w = std::max(max_w, ink_line.width);
      } while (pango_layout_iter_next_line(iter));
      pango_layout_iter_free(iter);
      e.width = static_cast<float>(max_w) / PANGO_SCALE;
    }
  }
  e.baseline = static_cast<float>(pango_layout_get_baseline(e.layout)) / PANGO_SCALE;
  {
    // Underlines sit up to a few pixels below a line's box (a wavy one swings 1.5 px
    // more), so the extent reaches past the logical box by a margin.
    const float margin = e.underlines.empty() ? 1.0f : 6.0f;
    const float x0 = std::min(ink.x, logical.x) / static_cast<float>(PANGO_SCALE) - margin;
    const float y0 = std::min(ink.y, logical.y) / static_cast<float>(PANGO_SCALE) - margin;
    const float x1 = std::max(ink.x + ink.width, logical.x + logical.width) / static_cast<float>(PANGO_SCALE) + margin;
    const float y1 = std::max(ink.y + ink.height, logical.y + logical.height) / static_cast<float>(PANGO_SCALE) + margin;
    e.paint_extent = {x0, y0, x1 - x0, y1 - y0};
  }
  e.key_hash = std::hash<std::string>{}(key_);
  e.as_unwrapped = !single && p.width >= 0 && !pango_layout_is_wrapped(e.layout) && logical.x == 0 &&
                   p.align == TextAlign::Left && !p.min_content;
  e.unknown_glyphs = pango_layout_get_unknown_glyphs_count(e.layout);
  auto [pos, ok] = cache_.emplace(key_, e);
  (void)ok;
  return pos->second;
}

void TextSystem::paint(cairo_t* cr, TextEntry& e, float x, float y, Rgba c) {
  cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, e.layout);
  if (e.underlines.empty()) return;
  // Underlines follow the run across wrapped lines.
  PangoLayoutIter* it = pango_layout_get_iter(e.layout);
  do {
    PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
    float base = y + static_cast<float>(pango_layout_iter_get_baseline(it)) / PANGO_SCALE;
    int ls = line->start_index, le = line->start_index + line->length;
    for (const auto& d : e.underlines) {
      int s = std::max<int>(static_cast<int>(d.start), ls), en = std::min<int>(static_cast<int>(d.end), le);
      if (s >= en) continue;
      int* ranges = nullptr;
      int n = 0;
      pango_layout_line_get_x_ranges(line, s, en, &ranges, &n);
      Rgba col = d.colour.value_or(c);
      cairo_set_source_rgba(cr, col.r, col.g, col.b, col.a);
      for (int i = 0; i < n; ++i) {
        float x0 = x + static_cast<float>(ranges[2 * i]) / PANGO_SCALE;
        float x1 = x + static_cast<float>(ranges[2 * i + 1]) / PANGO_SCALE;
        float uy = std::round(base + 1.0f + d.thickness);
        if (!d.wavy) {
          cairo_rectangle(cr, x0, uy, x1 - x0, d.thickness);
          cairo_fill(cr);
          continue;
        }
        // A zigzag of 4 px period, as spell-check marks are drawn.
        const float amp = 1.5f, step = 2.0f;
        cairo_move_to(cr, x0, uy + amp);
        bool up = true;
        for (float px = x0 + step; px <= x1 + 0.01f; px += step, up = !up) cairo_line_to(cr, px, up ? uy - amp : uy + amp);
        cairo_set_line_width(cr, d.thickness);
        cairo_stroke(cr);
      }
      g_free(ranges);
    }
  } while (pango_layout_iter_next_line(it));
  pango_layout_iter_free(it);
}

void TextSystem::touch(TextEntry& e) { e.last_used = frame_; }

TextEntry& TextSystem::share(const TextParams& p, const TextParams& same) {
  if (TextEntry* found = find(p)) return *found;
  make_key(same);
  auto node = cache_.extract(key_);
  make_key(p);
  if (node.empty()) return get(p);
  node.key() = key_;
  node.mapped().last_used = frame_;
  return cache_.insert(std::move(node)).position->second;
}

void TextSystem::end_frame(uint64_t max_age) {
  ++frame_;
  for (auto it = cache_.begin(); it != cache_.end();) {
    if (it->second.last_used + max_age < frame_) {
      g_object_unref(it->second.layout);
      it = cache_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace ui::detail

namespace ui::detail {

TextLayoutInner::~TextLayoutInner() {
  if (layout) g_object_unref(layout);
}

void TextLayoutInner::set(PangoLayout* l, Point o) {
  if (l != layout) {
    if (l) g_object_ref(l);
    if (layout) g_object_unref(layout);
    layout = l;
    const char* t = l ? pango_layout_get_text(l) : "";
    text = t ? t : "";
  }
  origin = o;
}

const std::vector<TextLayoutInner::LineBox>& TextLayoutInner::line_boxes() {
  unsigned serial = pango_layout_get_serial(layout);
  if (!lines.empty() && serial == lines_serial) return lines;
  lines.clear();
  lines_serial = serial;
  PangoLayoutIter* it = pango_layout_get_iter(layout);
  do {
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(it, nullptr, &logical);
    lines.push_back({logical.y, logical.height, logical.x, logical.width, pango_layout_iter_get_line_readonly(it)});
  } while (pango_layout_iter_next_line(it));
  pango_layout_iter_free(it);
  return lines;
}

}  // namespace ui::detail

namespace ui {

TextLayout::TextLayout() : inner_(std::make_shared<detail::TextLayoutInner>()) {}

bool TextLayout::laid_out() const { return inner_->layout != nullptr; }

std::optional<size_t> TextLayout::index_for_point(Point p) const {
  auto& in = *inner_;
  if (!in.layout) return std::nullopt;
  const auto& boxes = in.line_boxes();
  if (boxes.empty()) return 0;
  double x = (p.x - in.origin.x) * PANGO_SCALE, y = (p.y - in.origin.y) * PANGO_SCALE;
  // Above the text: the first line; below: the last; in a gap between lines: the one
  // above it.
  auto after = std::upper_bound(boxes.begin(), boxes.end(), y,
                                [](double v, const detail::TextLayoutInner::LineBox& b) { return v < b.y; });
  const auto& box = after == boxes.begin() ? boxes.front() : *std::prev(after);
  auto advance = [&in](size_t i, int chars) {
    // `trailing` counts the characters of the grapheme when the point is in its second half.
    for (int k = 0; k < chars && i < in.text.size(); ++k)
      i = std::min(in.text.size(), static_cast<size_t>(g_utf8_next_char(in.text.data() + i) - in.text.data()));
    return i;
  };
  int rel = static_cast<int>(std::lround(x)) - box.x;
  int index = 0, trailing = 0;
  if (rel >= 0 && rel < box.width) {
    pango_layout_line_x_to_index(box.line, rel, &index, &trailing);
    return advance(std::min(static_cast<size_t>(std::max(0, index)), in.text.size()), trailing);
  }
  // Beside a line: its visual end on that side (the logical end for right-to-left
  // lines on the left), never past its line break.
  pango_layout_line_x_to_index(box.line, rel < 0 ? 0 : std::max(0, box.width - 1), &index, &trailing);
  size_t j = advance(std::min(static_cast<size_t>(std::max(0, index)), in.text.size()), trailing);
  size_t start = std::min(static_cast<size_t>(box.line->start_index), in.text.size());
  size_t end = std::min(start + static_cast<size_t>(box.line->length), in.text.size());
  while (end > start && (in.text[end - 1] == '\n' || in.text[end - 1] == '\r')) --end;
  return std::clamp(j, start, end);
}

std::optional<LinePosition> TextLayout::position_for_index(size_t index) const {
  const auto& in = *inner_;
  if (!in.layout) return std::nullopt;
  index = std::min(index, in.text.size());
  int line = 0, x = 0;
  pango_layout_index_to_line_x(in.layout, static_cast<int>(index), FALSE, &line, &x);
  PangoLayoutIter* it = pango_layout_get_iter(in.layout);
  for (int k = 0; k < line && pango_layout_iter_next_line(it); ++k) {
  }
  PangoRectangle logical;
  pango_layout_iter_get_line_extents(it, nullptr, &logical);
  pango_layout_iter_free(it);
  LinePosition pos;
  pos.origin = {in.origin.x + static_cast<float>(x) / PANGO_SCALE, in.origin.y + static_cast<float>(logical.y) / PANGO_SCALE};
  pos.line_height = static_cast<float>(logical.height) / PANGO_SCALE;
  return pos;
}

}  // namespace ui
