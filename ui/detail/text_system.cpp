#include "ui/detail/text_system.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "base/display_columns.h"
#include "base/utf8.h"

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

// Where a run offset of the request lands in the laid-out text.
struct OffsetMap {
  const std::vector<size_t>* offsets;  // sanitised text: input offset -> output offset
  std::string_view text;               // the laid-out (valid) text
  size_t operator()(size_t off) const {
    size_t in_len = offsets ? offsets->size() - 1 : text.size();
    off = std::min(off, in_len);
    size_t o = offsets ? (*offsets)[off] : off;
    // Keep ranges on character boundaries.
    while (o > 0 && o < text.size() && (static_cast<unsigned char>(text[o]) & 0xC0) == 0x80) --o;
    return o;
  }
};

// The attributes of the part [from, to) of the text, laid out after `spacer` bytes.
void put_text_attrs(PangoAttrList* attrs, const TextParams& p, OffsetMap map, size_t from, size_t to,
                    unsigned spacer) {
  auto whole = [&](PangoAttribute* a) {
    a->start_index = spacer;
    pango_attr_list_insert(attrs, a);
  };
  if (p.line_height > 0) whole(pango_attr_line_height_new_absolute(static_cast<int>(p.line_height * PANGO_SCALE)));
  if (p.strikethrough) whole(pango_attr_strikethrough_new(TRUE));
  if (!p.hyphens) whole(pango_attr_insert_hyphens_new(FALSE));
  if (!p.runs) return;
  for (const auto& r : *p.runs) {
    size_t s = std::clamp(map(r.start), from, to), e = std::clamp(map(r.end), from, to);
    if (e <= s) continue;
    auto add = [&](PangoAttribute* a) {
      a->start_index = static_cast<guint>(s - from + spacer);
      a->end_index = static_cast<guint>(e - from + spacer);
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
    if (r.strikethrough) add(pango_attr_strikethrough_new(TRUE));
  }
}

void collect_underlines(const TextParams& p, OffsetMap map, std::vector<Decoration>& out) {
  if (!p.runs) return;
  for (const auto& r : *p.runs) {
    if (!r.underline) continue;
    const size_t s = map(r.start), e = map(r.end);
    if (e <= s) continue;
    out.push_back({static_cast<unsigned>(s), static_cast<unsigned>(e), std::max(0.5f, r.underline->thickness),
                   r.underline->colour, r.underline->wavy});
  }
}

// Text Pango could lay out right to left somewhere: its paragraphs take their
// direction from their first strong character, so a piece starting mid-paragraph
// could take another. Such texts are laid out whole. Errs on the side of "maybe":
// Hebrew to N'Ko, Samaritan to extended Arabic, the bidi marks and embeddings, the
// presentation forms, and the right-to-left scripts beyond the first plane.
bool may_be_right_to_left(std::string_view t) {
  for (size_t i = 0; i < t.size(); ++i) {
    const auto b0 = static_cast<unsigned char>(t[i]);
    if (b0 < 0xD6) continue;
    const auto b1 = i + 1 < t.size() ? static_cast<unsigned char>(t[i + 1]) : 0;
    const auto b2 = i + 2 < t.size() ? static_cast<unsigned char>(t[i + 2]) : 0;
    if (b0 <= 0xDF) return true;
    if (b0 == 0xE0 && b1 >= 0xA0 && b1 <= 0xA3) return true;
    if (b0 == 0xE2 && b1 == 0x80 && (b2 == 0x8E || b2 == 0x8F || (b2 >= 0xAA && b2 <= 0xAE))) return true;
    if (b0 == 0xE2 && b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9) return true;
    if (b0 == 0xEF && b1 >= 0xAC && b1 <= 0xBB) return true;
    if (b0 == 0xF0 && ((b1 == 0x90 && b2 >= 0xA0) || b1 == 0x9E)) return true;
  }
  return false;
}

// Texts shorter than this are laid out whole: cheap enough, and not worth pieces.
constexpr size_t kGrowMin = 1024;
// The text (with its style keys) the cache keeps laid out beyond what the last frame drew.
constexpr size_t kCacheTextBudget = 1 << 20;
// The most of a single-line text that is laid out: far wider than any screen at any
// size, and narrow enough that its width in Pango units stays inside an int.
constexpr size_t kSingleLineMaxBytes = 32 * 1024;

// The character at `at` has a script of its own (a letter, not a digit, sign or emoji).
bool starts_own_script(std::string_view text, size_t at) {
  if (at >= text.size()) return false;
  const GUnicodeScript script = g_unichar_get_script(g_utf8_get_char(text.data() + at));
  return script != G_UNICODE_SCRIPT_COMMON && script != G_UNICODE_SCRIPT_INHERITED &&
         script != G_UNICODE_SCRIPT_UNKNOWN && script != G_UNICODE_SCRIPT_INVALID_CODE;
}

bool same_run(const TextRun& a, const TextRun& b) {
  auto same_underline = [](const std::optional<Underline>& x, const std::optional<Underline>& y) {
    if (x.has_value() != y.has_value()) return false;
    return !x || (x->thickness == y->thickness && x->colour == y->colour && x->wavy == y->wavy);
  };
  return a.start == b.start && a.end == b.end && a.color == b.color && a.weight == b.weight &&
         a.background == b.background && same_underline(a.underline, b.underline) &&
         a.strikethrough == b.strikethrough;
}

// The runs reaching into [0, split), cut at split.
std::vector<TextRun> runs_before(const std::vector<TextRun>* runs, size_t split) {
  std::vector<TextRun> out;
  if (!runs) return out;
  for (const TextRun& r : *runs) {
    if (r.start >= split || r.end <= r.start) continue;
    out.push_back(r);
    out.back().end = std::min(r.end, split);
  }
  return out;
}

bool same_runs_before(const std::vector<TextRun>& before, const std::vector<TextRun>* after, size_t split) {
  const auto x = runs_before(&before, split), y = runs_before(after, split);
  return std::equal(x.begin(), x.end(), y.begin(), y.end(), same_run);
}

// Calls f(line, iter) for each line of the piece that belongs to the text.
template <typename F>
void each_line(const TextPiece& piece, F&& f) {
  PangoLayoutIter* it = pango_layout_get_iter(piece.layout);
  bool first = true;
  do {
    if (first && piece.spacer) {
      first = false;
      continue;
    }
    first = false;
    f(pango_layout_iter_get_line_readonly(it), it);
  } while (pango_layout_iter_next_line(it));
  pango_layout_iter_free(it);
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
  auto make_context = [map](PangoDirection direction) {
    PangoContext* context = pango_font_map_create_context(map);
    // Fixed font options, so that every backend paints the same pixels.
    cairo_font_options_t* fo = cairo_font_options_create();
    cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_subpixel_order(fo, CAIRO_SUBPIXEL_ORDER_DEFAULT);
    cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context, fo);
    cairo_font_options_destroy(fo);
    pango_cairo_context_set_resolution(context, 96);
    pango_context_set_base_dir(context, direction);
    return context;
  };
  // No base direction of its own: each paragraph takes the direction of its first
  // strong character (see make_layout), and with a neutral context Pango never swaps a
  // right-to-left line's alignment, so the line keeps the side its box aligns to.
  context_ = make_context(PANGO_DIRECTION_NEUTRAL);
  // Used without Pango's own choice of direction, so it swaps no alignment either.
  rtl_context_ = make_context(PANGO_DIRECTION_RTL);
}

namespace {

void unref_pieces(std::vector<TextPiece>& pieces) {
  for (TextPiece& piece : pieces) g_object_unref(piece.layout);
  pieces.clear();
}

Bounds unite_bounds(const Bounds& a, const Bounds& b) {
  if (a.width <= 0 && a.height <= 0) return b;
  const float x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const float x1 = std::max(a.right(), b.right()), y1 = std::max(a.bottom(), b.bottom());
  return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

TextSystem::~TextSystem() {
  for (auto& [k, e] : cache_) unref_pieces(e.pieces);
  g_object_unref(context_);
  g_object_unref(rtl_context_);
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
  style_len_ = key_.size();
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
  text_at_ = key_.size();
  key_.append(p.text);
}

TextEntry* TextSystem::find(const TextParams& p) {
  make_key(p);
  auto it = cache_.find(key_);
  if (it == cache_.end()) return nullptr;
  it->second.last_used = frame_;
  return &it->second;
}

namespace {

// The font of `p` (family, size, weight and slant) on `layout`.
void set_font(PangoLayout* layout, const TextParams& p) {
  PangoFontDescription* fd = pango_font_description_new();
  const std::string fam(p.family);
  pango_font_description_set_family(fd, fam.c_str());
  pango_font_description_set_absolute_size(fd, p.size * PANGO_SCALE);
  pango_font_description_set_weight(fd, static_cast<PangoWeight>(p.weight));
  if (p.italic) pango_font_description_set_style(fd, PANGO_STYLE_ITALIC);
  pango_layout_set_font_description(layout, fd);
  pango_font_description_free(fd);
}

// Pango units of the width of `text` laid out in the font of `p`.
int measured_width(PangoContext* context, const TextParams& p, const char* text) {
  PangoLayout* layout = pango_layout_new(context);
  pango_layout_set_auto_dir(layout, FALSE);
  set_font(layout, p);
  pango_layout_set_text(layout, text, -1);
  int width = 0;
  pango_layout_get_size(layout, &width, nullptr);
  g_object_unref(layout);
  return width;
}

// A wide character's glyph comes from a fallback font whose full width is not two
// columns of the monospace font; letter spacing makes up the difference, so that a
// table or code drawn in columns keeps them, as a terminal does. An emoji sequence (a
// family joined by U+200D, a skin tone, a flag of two regional indicators) stays in one
// range, so it is shaped as the one picture it is and spaced as one.
void put_wide_spacing(PangoAttrList* attrs, std::string_view text, size_t from, size_t to, unsigned spacer,
                      int wide_spacing, int emoji_spacing) {
  enum class Kind { None, Wide, Emoji };
  Kind kind = Kind::None;
  size_t run = std::string_view::npos;
  auto close = [&](size_t end) {
    if (run != std::string_view::npos && kind != Kind::None) {
      const int spacing = kind == Kind::Emoji ? emoji_spacing : wide_spacing;
      if (spacing != 0) {
        PangoAttribute* a = pango_attr_letter_spacing_new(spacing);
        a->start_index = static_cast<guint>(run - from + spacer);
        a->end_index = static_cast<guint>(end - from + spacer);
        pango_attr_list_insert(attrs, a);
      }
    }
    run = std::string_view::npos;
    kind = Kind::None;
  };
  bool joining = false;  // the last character was U+200D inside a run
  for (size_t i = from; i < to;) {
    // Nothing below U+1100 (lead byte 0xE1) is wide, joins or is a picture.
    if (static_cast<unsigned char>(text[i]) < 0xE1) {
      close(i);
      joining = false;
      ++i;
      continue;
    }
    size_t len = 1;
    const char32_t cp = base::utf8::decode_at(text, i, &len);
    if (len == 0) len = 1;
    const bool inside = run != std::string_view::npos;
    if (inside && (joining || base::utf8::cell_width(cp) == 0 || base::utf8::emoji_modifier(cp))) {
      // A joiner, a selector, a mark or a skin tone: part of the cluster before it.
      joining = cp == 0x200D;
      i += len;
      continue;
    }
    joining = false;
    const Kind now = base::utf8::emoji_picture(cp)            ? Kind::Emoji
                     : base::utf8::cell_width(cp) == 2 ? Kind::Wide
                                                       : Kind::None;
    if (now != kind) {
      close(i);
      if (now != Kind::None) {
        run = i;
        kind = now;
      }
    }
    i += len;
  }
  close(to);
}

// Each grapheme cluster of a monospace layout that is not ASCII, once shaped, made as
// wide as the columns it takes (base::utf8::display_columns), its glyphs centred in
// them. The letter spacing above only comes near that: Pango drops half of it at a
// line's ends, and a fallback font's picture (a family, a flag, a skin tone, an emoji
// heart) is as wide as that font makes it. Done on the lines just broken, so that
// drawing, measuring and hit tests all see the cells. An ellipsized line is left as it
// is (its ellipsis stands for a cut text).
void fit_clusters_to_columns(PangoLayout* layout, int column) {
  const char* text = pango_layout_get_text(layout);
  const std::string_view all(text);
  if (std::all_of(all.begin(), all.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return;
  // Not the read-only lines: Pango keeps the extents of those once measured (while
  // breaking them), and these lines' glyphs change here; it measures these anew.
  GSList* lines = pango_layout_get_lines(layout);
  if (pango_layout_is_ellipsized(layout)) return;
  for (GSList* l = lines; l; l = l->next) {
    auto* line = static_cast<PangoLayoutLine*>(l->data);
    for (GSList* r = line->runs; r; r = r->next) {
      auto* run = static_cast<PangoGlyphItem*>(r->data);
      PangoGlyphItemIter it;
      for (gboolean more = pango_glyph_item_iter_init_start(&it, run, text); more;
           more = pango_glyph_item_iter_next_cluster(&it)) {
        const std::string_view cluster = all.substr(static_cast<size_t>(it.start_index),
                                                    static_cast<size_t>(it.end_index - it.start_index));
        // ASCII is the monospace font's own; a tab or another control Pango places.
        bool wide_or_foreign = false, control = false;
        for (char c : cluster) {
          const auto b = static_cast<unsigned char>(c);
          control = control || b < 0x20 || b == 0x7F;
          wide_or_foreign = wide_or_foreign || b >= 0x80;
        }
        if (!wide_or_foreign || control) continue;
        const size_t columns = base::utf8::display_columns(cluster);
        if (columns == 0) continue;
        // The cluster's glyphs, in visual order (a right-to-left cluster counts down).
        const int first = std::min(it.start_glyph, it.end_glyph + 1);
        const int last = std::max(it.start_glyph, it.end_glyph - 1);
        if (first < 0 || last >= run->glyphs->num_glyphs || first > last) continue;
        int width = 0;
        for (int g = first; g <= last; ++g) width += run->glyphs->glyphs[g].geometry.width;
        const int delta = static_cast<int>(columns) * column - width;
        if (delta == 0) continue;
        run->glyphs->glyphs[last].geometry.width += delta;
        for (int g = first; g <= last; ++g) run->glyphs->glyphs[g].geometry.x_offset += delta / 2;
      }
    }
  }
}

}  // namespace

TextSystem::WideSpacing TextSystem::wide_spacing(const TextParams& p) {
  if (p.family != kMonoFamily && p.family != kSystemMonoFamily) return {};
  std::string key(p.family);
  key.append(reinterpret_cast<const char*>(&p.size), sizeof p.size);
  key.append(reinterpret_cast<const char*>(&p.weight), sizeof p.weight);
  key += p.italic ? 'i' : '-';
  auto [it, fresh] = wide_spacing_.try_emplace(key);
  if (fresh) {
    const int columns = measured_width(context_, p, "00");
    const int wide = measured_width(context_, p, "\u65E5");        // 日
    const int emoji = measured_width(context_, p, "\U0001F642");  // 🙂
    it->second.wide = std::max(0, columns - wide);
    it->second.emoji = columns - emoji;
    it->second.column = columns / 2;
  }
  return it->second;
}

namespace {

// A line whose first strong character lies inside an isolate ("\u2066Ctrl+P\u2069 — " and
// Arabic words): Pango takes the line's direction from that character, where the
// paragraph rule skips isolates and takes it from the words after. True when the words
// outside isolates start right to left while the first strong character of all reads
// left to right. Only a single line is judged: a text of several takes Pango's choice.
bool right_to_left_beyond_isolates(std::string_view text) {
  int depth = 0;
  int pango = 0;  // the first strong character of all: 1 left to right, -1 right to left
  for (size_t i = 0; i < text.size();) {
    size_t len = 1;
    const char32_t cp = base::utf8::decode_at(text, i, &len);
    i += len > 0 ? len : 1;
    if (cp >= 0x2066 && cp <= 0x2068) {
      ++depth;
      continue;
    }
    if (cp == 0x2069) {
      if (depth > 0) --depth;
      continue;
    }
    const bool rtl = base::utf8::is_right_to_left(cp);
    if (!rtl && !g_unichar_isalpha(static_cast<gunichar>(cp))) continue;
    if (pango == 0) pango = rtl ? -1 : 1;
    if (depth == 0) return pango == 1 && rtl && text.find('\n') == std::string_view::npos;
  }
  return false;
}

}  // namespace

PangoLayout* TextSystem::make_layout(const TextParams& p, std::string_view text, const std::vector<size_t>* offsets,
                                     size_t from, size_t to, int spacer_height) {
  const bool rtl_line = right_to_left_beyond_isolates(text.substr(from, to - from));
  PangoLayout* layout = pango_layout_new(rtl_line ? rtl_context_ : context_);
  // Each paragraph flows in the direction of its first strong character, so an Arabic
  // line reads right to left with its closing punctuation at its left end. Its
  // alignment stays the one asked for (the context has no direction to swap it
  // against): the line starts at the left of its box, as its neighbours do. A chord
  // inside such a line is an isolated left-to-right run (see the chords' display).
  pango_layout_set_auto_dir(layout, rtl_line ? FALSE : TRUE);
  const unsigned spacer = spacer_height > 0 ? 1 : 0;
  if (spacer) {
    std::string with_spacer = "\n";
    with_spacer.append(text.substr(from, to - from));
    pango_layout_set_text(layout, with_spacer.data(), static_cast<int>(with_spacer.size()));
  } else {
    pango_layout_set_text(layout, text.data() + from, static_cast<int>(to - from));
  }

  set_font(layout, p);

  const bool single = p.overflow != TextOverflow::Wrap;
  if (single) {
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    if (p.overflow == TextOverflow::Ellipsis && p.width >= 0) {
      pango_layout_set_width(layout, static_cast<int>(p.width * PANGO_SCALE));
      pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    }
  } else if (p.width >= 0) {
    pango_layout_set_width(layout, static_cast<int>(std::max(1.0f, p.width) * PANGO_SCALE));
    pango_layout_set_wrap(layout, p.min_content ? PANGO_WRAP_WORD : PANGO_WRAP_WORD_CHAR);
    switch (p.align) {
      case TextAlign::Left: break;
      case TextAlign::Center: pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER); break;
      case TextAlign::Right: pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT); break;
    }
  }
  PangoAttrList* attrs = pango_attr_list_new();
  if (spacer) {
    // The spacing line: exactly as tall as the lines above the piece.
    PangoAttribute* a = pango_attr_line_height_new_absolute(spacer_height);
    a->start_index = 0;
    a->end_index = 1;
    pango_attr_list_insert(attrs, a);
  }
  put_text_attrs(attrs, p, OffsetMap{offsets, text}, from, to, spacer);
  const WideSpacing spacing = wide_spacing(p);
  if (spacing.wide != 0 || spacing.emoji != 0) {
    put_wide_spacing(attrs, text, from, to, spacer, spacing.wide, spacing.emoji);
  }
  pango_layout_set_attributes(layout, attrs);
  pango_attr_list_unref(attrs);
  if (spacing.column > 0) fit_clusters_to_columns(layout, spacing.column);
  return layout;
}

bool TextSystem::extend(const TextParams& p, std::string_view text, TextEntry& e) {
  for (auto k = growable_.rbegin(); k != growable_.rend(); ++k) {
    auto found = cache_.find(*k);
    if (found == cache_.end() || !found->second.growth) continue;
    const std::string& old_key = found->first;
    const TextEntry& old = found->second;
    const TextEntry::Growth& g = *old.growth;
    if (g.style_len != style_len_ || old_key.compare(0, style_len_, key_, 0, style_len_) != 0) continue;
    const std::string_view old_text = std::string_view(old_key).substr(g.text_at);
    if (old_text.size() >= text.size() || text.compare(0, old_text.size(), old_text) != 0) continue;

    // The lines kept: those before the start of a line of the last piece that has a
    // whole line after it (so what the new text adds cannot move it) and that wrapped
    // at a space. A break there draws no hyphen, and Pango gives the space that ends
    // a wrapped line no width: the lines before it, laid out alone without that
    // space, draw the same. (A piece ending in a line feed would have one more, empty,
    // line.) The line must start with a letter of a script: a digit, a sign or an emoji
    // takes its script, and so its font, from the text before it, which a piece does
    // not have. Else the last piece is laid out again whole.
    const TextPiece& tail = old.pieces.back();
    std::vector<std::pair<unsigned, int>> starts;  // (offset in the text, top in Pango units)
    each_line(tail, [&](PangoLayoutLine* line, PangoLayoutIter* it) {
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(it, nullptr, &logical);
      starts.emplace_back(tail.start + static_cast<unsigned>(line->start_index) - tail.spacer, logical.y);
    });
    unsigned split = tail.start;
    int split_y = 0;
    for (size_t j = starts.size() >= 2 ? starts.size() - 2 : 0; j >= 1 && j < starts.size(); --j) {
      const unsigned at = starts[j].first;
      const char before = at > 0 && at <= text.size() ? text[at - 1] : 'x';
      if (at > tail.start + 1 && (before == ' ' || before == '\t') && starts_own_script(text, at)) {
        split = at;
        split_y = starts[j].second;
        break;
      }
    }
    if (split == 0 || starts.empty()) return false;  // nothing to keep: the whole text is laid out anew
    if (!same_runs_before(g.runs, p.runs, split)) continue;
    // The top of the last piece's first line (0 for the text's first piece).
    const int tail_y = tail.spacer ? starts.front().second : 0;
    if (split == tail.start) split_y = tail_y;

    for (size_t i = 0; i + 1 < old.pieces.size(); ++i) {
      e.pieces.push_back(old.pieces[i]);
      g_object_ref(e.pieces.back().layout);
    }
    if (split > tail.start)
      e.pieces.push_back(
          {make_layout(p, text, nullptr, tail.start, split - 1, tail_y), tail.start, tail_y > 0 ? 1u : 0u, {}});
    e.pieces.push_back({make_layout(p, text, nullptr, split, text.size(), split_y), split, 1, {}});
    return true;
  }
  return false;
}

TextEntry& TextSystem::get(const TextParams& p) {
  if (TextEntry* found = find(p)) return *found;

  ++created_;
  TextEntry e;
  e.last_used = frame_;
  std::vector<size_t> offsets;
  std::string clean;
  const bool valid = g_utf8_validate(p.text.data(), static_cast<gssize>(p.text.size()), nullptr);
  if (!valid) clean = sanitize_utf8(p.text, &offsets);
  std::string_view text = valid ? p.text : std::string_view(clean);
  const bool single = p.overflow != TextOverflow::Wrap;
  // One line shows only so much of a text: a longer one (an agent's 400,000-letter
  // word) is laid out as its head and an ellipsis. Laid out whole, its width in Pango
  // units (1/1024 px, in an int) overflows and it is taken to fit any box.
  std::string head;
  if (single && text.size() > kSingleLineMaxBytes) {
    size_t cut = kSingleLineMaxBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    head.assign(text.substr(0, cut));
    head += "\u2026";
    text = head;
  }
  const bool growable = valid && !single && p.width >= 0 && p.align == TextAlign::Left && !p.min_content &&
                        text.size() >= kGrowMin && !may_be_right_to_left(text);
  if (!(growable && extend(p, text, e)))
    e.pieces.push_back({make_layout(p, text, valid ? nullptr : &offsets, 0, text.size(), 0), 0, 0, {}});
  collect_underlines(p, OffsetMap{valid ? nullptr : &offsets, text}, e.underlines);

  const float margin = e.underlines.empty() ? 1.0f : 6.0f;
  bool wrapped = false;
  int logical_width = 0, max_x = 0, bottom = 0;
  for (TextPiece& piece : e.pieces) {
    PangoRectangle ink, logical;
    pango_layout_get_extents(piece.layout, &ink, &logical);
    if (piece.spacer) {
      // From the top of the piece's first line of text, not of its spacing line.
      PangoLayoutIter* it = pango_layout_get_iter(piece.layout);
      pango_layout_iter_next_line(it);
      PangoRectangle first;
      pango_layout_iter_get_line_extents(it, nullptr, &first);
      pango_layout_iter_free(it);
      logical.height -= first.y - logical.y;
      logical.y = first.y;
    }
    logical_width = std::max(logical_width, logical.width);
    max_x = std::max(max_x, logical.x + logical.width);
    bottom = std::max(bottom, logical.y + logical.height);
    wrapped = wrapped || pango_layout_is_wrapped(piece.layout) || logical.x != 0;
    e.unknown_glyphs += pango_layout_get_unknown_glyphs_count(piece.layout);
    // Underlines sit up to a few pixels below a line's box (a wavy one swings 1.5 px
    // more), so the extent reaches past the logical box by a margin.
    const float x0 = std::min(ink.x, logical.x) / static_cast<float>(PANGO_SCALE) - margin;
    const float y0 = std::min(ink.y, logical.y) / static_cast<float>(PANGO_SCALE) - margin;
    const float x1 = std::max(ink.x + ink.width, logical.x + logical.width) / static_cast<float>(PANGO_SCALE) + margin;
    const float y1 = std::max(ink.y + ink.height, logical.y + logical.height) / static_cast<float>(PANGO_SCALE) + margin;
    piece.reach = {x0, y0, x1 - x0, y1 - y0};
    e.paint_extent = unite_bounds(e.paint_extent, piece.reach);
  }
  PangoLayout* first = e.pieces.front().layout;
  if (e.pieces.size() > 1) e.text = text;
  // A layout's top is 0, so one piece gives its own extents.
  e.width = static_cast<float>(max_x) / PANGO_SCALE;
  e.height = static_cast<float>(bottom) / PANGO_SCALE;
  if (p.min_content || (p.width >= 0 && !single)) {
    // The widest line, not the wrap width.
    e.width = static_cast<float>(logical_width) / PANGO_SCALE;
    if (p.align != TextAlign::Left) {
      PangoRectangle ink_line;
      int max_w = 0;
      PangoLayoutIter* iter = pango_layout_get_iter(first);
      do {
        pango_layout_iter_get_line_extents(iter, nullptr, &ink_line);
        max_w = std::max(max_w, ink_line.width);
      } while (pango_layout_iter_next_line(iter));
      pango_layout_iter_free(iter);
      e.width = static_cast<float>(max_w) / PANGO_SCALE;
    }
  }
  e.baseline = static_cast<float>(pango_layout_get_baseline(first)) / PANGO_SCALE;
  e.key_hash = std::hash<std::string>{}(key_);
  e.as_unwrapped = !single && p.width >= 0 && !wrapped && p.align == TextAlign::Left && !p.min_content;
  if (growable) {
    auto growth = std::make_shared<TextEntry::Growth>();
    growth->style_len = style_len_;
    growth->text_at = text_at_;
    if (p.runs) growth->runs = *p.runs;
    e.growth = std::move(growth);
    // A few texts grow at once at most (one streamed reply per pane).
    if (growable_.size() >= 8) growable_.erase(growable_.begin());
    growable_.push_back(key_);
  }
  auto [pos, ok] = cache_.emplace(key_, std::move(e));
  (void)ok;
  return pos->second;
}

void TextSystem::paint(cairo_t* cr, TextEntry& e, float x, float y, Rgba c) {
  double cx0 = 0, cy0 = 0, cx1 = 0, cy1 = 0;
  const bool pieces = e.pieces.size() > 1;
  if (pieces) cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
  // A piece wholly outside the clip draws nothing.
  auto outside = [&](const TextPiece& piece) {
    return pieces && (y + piece.reach.bottom() < cy0 || y + piece.reach.y > cy1 || x + piece.reach.right() < cx0 ||
                      x + piece.reach.x > cx1);
  };
  for (const TextPiece& piece : e.pieces) {
    if (outside(piece)) continue;
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
    // Every piece from the text's origin: its spacing line puts its lines in place.
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, piece.layout);
  }
  if (e.underlines.empty()) return;
  // Underlines follow the run across wrapped lines, over all the glyphs (a wavy one
  // reaches into the next line).
  for (const TextPiece& piece : e.pieces) {
    if (outside(piece)) continue;
    each_line(piece, [&](PangoLayoutLine* line, PangoLayoutIter* it) {
      float base = y + static_cast<float>(pango_layout_iter_get_baseline(it)) / PANGO_SCALE;
      const int shift = static_cast<int>(piece.start) - static_cast<int>(piece.spacer);
      int ls = line->start_index + shift, le = line->start_index + line->length + shift;
      for (const auto& d : e.underlines) {
        int s = std::max<int>(static_cast<int>(d.start), ls), en = std::min<int>(static_cast<int>(d.end), le);
        if (s >= en) continue;
        int* ranges = nullptr;
        int n = 0;
        pango_layout_line_get_x_ranges(line, s - shift, en - shift, &ranges, &n);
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
    });
  }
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
  // Under a key of another width it can no longer stand for an earlier text's lines.
  node.mapped().growth.reset();
  return cache_.insert(std::move(node)).position->second;
}

void TextSystem::end_frame(uint64_t max_age) {
  ++frame_;
  size_t bytes = 0;
  for (auto it = cache_.begin(); it != cache_.end();) {
    if (it->second.last_used + max_age < frame_) {
      unref_pieces(it->second.pieces);
      it = cache_.erase(it);
    } else {
      bytes += it->first.size();
      ++it;
    }
  }
  if (bytes <= kCacheTextBudget) return;
  // Over the budget: the layouts not drawn in the frame just ended go, the least
  // recently drawn first, until it holds. Layouts take tens of bytes per byte of text,
  // so texts that change on every key (a long line typed in) would otherwise hold
  // hundreds of megabytes until they age out, and never give them back at rest.
  std::vector<std::pair<uint64_t, const std::string*>> idle;
  for (const auto& [key, entry] : cache_) {
    if (entry.last_used + 1 < frame_) idle.emplace_back(entry.last_used, &key);
  }
  std::sort(idle.begin(), idle.end());
  for (const auto& [used, key] : idle) {
    if (bytes <= kCacheTextBudget) break;
    auto it = cache_.find(*key);
    bytes -= it->first.size();
    unref_pieces(it->second.pieces);
    cache_.erase(it);
  }
}

}  // namespace ui::detail

namespace ui::detail {

TextLayoutInner::~TextLayoutInner() { unref_pieces(pieces); }

void TextLayoutInner::set(const TextEntry& e, Point o) {
  const std::vector<TextPiece>& laid_out = e.pieces;
  const bool same = laid_out.size() == pieces.size() &&
                    std::equal(laid_out.begin(), laid_out.end(), pieces.begin(),
                               [](const TextPiece& a, const TextPiece& b) { return a.layout == b.layout; });
  if (!same) {
    for (const TextPiece& piece : laid_out) g_object_ref(piece.layout);
    unref_pieces(pieces);
    pieces = laid_out;
    lines.clear();
    if (pieces.size() > 1) {
      text = e.text;
    } else {
      const char* t = pieces.empty() ? nullptr : pango_layout_get_text(pieces.front().layout);
      text = t ? t : "";
    }
  }
  origin = o;
}

const std::vector<TextLayoutInner::LineBox>& TextLayoutInner::line_boxes() {
  if (!lines.empty() || pieces.empty()) return lines;
  for (unsigned k = 0; k < pieces.size(); ++k) {
    each_line(pieces[k], [&](PangoLayoutLine* line, PangoLayoutIter* it) {
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(it, nullptr, &logical);
      lines.push_back({logical.y, logical.height, logical.x, logical.width, line, k});
    });
  }
  return lines;
}

}  // namespace ui::detail

namespace ui {

TextLayout::TextLayout() : inner_(std::make_shared<detail::TextLayoutInner>()) {}

bool TextLayout::laid_out() const { return !inner_->pieces.empty(); }

std::optional<size_t> TextLayout::index_for_point(Point p) const {
  auto& in = *inner_;
  if (in.pieces.empty()) return std::nullopt;
  const auto& boxes = in.line_boxes();
  if (boxes.empty()) return 0;
  double x = (p.x - in.origin.x) * PANGO_SCALE, y = (p.y - in.origin.y) * PANGO_SCALE;
  // Above the text: the first line; below: the last; in a gap between lines: the one
  // above it.
  auto after = std::upper_bound(boxes.begin(), boxes.end(), y,
                                [](double v, const detail::TextLayoutInner::LineBox& b) { return v < b.y; });
  const auto& box = after == boxes.begin() ? boxes.front() : *std::prev(after);
  const detail::TextPiece& piece = in.pieces[box.piece];
  // From an index in the piece's layout to one in the whole text.
  auto whole = [&](int i) {
    const long at = static_cast<long>(piece.start) + std::max(0, i) - static_cast<long>(piece.spacer);
    return std::min(static_cast<size_t>(std::max(0L, at)), in.text.size());
  };
  auto advance = [&in](size_t i, int chars) {
    // `trailing` counts the characters of the grapheme when the point is in its second half.
    for (int k = 0; k < chars && i < in.text.size(); ++k)
      i = std::min(in.text.size(), static_cast<size_t>(g_utf8_next_char(in.text.data() + i) - in.text.data()));
    return i;
  };
  int rel = static_cast<int>(std::lround(x)) - box.x;
  int index = 0, trailing = 0;
  auto x_to_index = [&](int at) { pango_layout_line_x_to_index(box.line, at, &index, &trailing); };
  if (rel >= 0 && rel < box.width) {
    x_to_index(rel);
    return advance(whole(index), trailing);
  }
  // Beside a line: its visual end on that side (the logical end for right-to-left
  // lines on the left), never past its line break.
  x_to_index(rel < 0 ? 0 : std::max(0, box.width - 1));
  size_t j = advance(whole(index), trailing);
  size_t start = whole(box.line->start_index);
  size_t end = std::min(start + static_cast<size_t>(box.line->length), in.text.size());
  while (end > start && (in.text[end - 1] == '\n' || in.text[end - 1] == '\r')) --end;
  return std::clamp(j, start, end);
}

std::optional<LinePosition> TextLayout::position_for_index(size_t index) const {
  const auto& in = *inner_;
  if (in.pieces.empty()) return std::nullopt;
  index = std::min(index, in.text.size());
  // The piece holding the index: the last one starting at or before it.
  size_t k = in.pieces.size() - 1;
  while (k > 0 && in.pieces[k].start > index) --k;
  const detail::TextPiece& piece = in.pieces[k];
  int line = 0, x = 0;
  pango_layout_index_to_line_x(piece.layout, static_cast<int>(index - piece.start + piece.spacer), FALSE, &line, &x);
  PangoLayoutIter* it = pango_layout_get_iter(piece.layout);
  for (int n = 0; n < line && pango_layout_iter_next_line(it); ++n) {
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
