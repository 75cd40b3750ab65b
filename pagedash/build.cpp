// Building the layout tree and the paint tree from the document: containers, inline
// content as wrapping rows of word boxes, pre text, and the picture leaves.

#include <algorithm>
#include <cmath>
#include <memory>

#include "base/base64.h"
#include "base/utf8.h"
#include "pagedash/detail/text.h"
#include "pagedash/image.h"
#include "pagedash/net.h"
#include "pagedash/render.h"

namespace pagedash {

namespace {

// Accepts null, and counts white-space and CDATA nodes as text, so callers that care about visible
// text must trim it themselves.
bool is_text_node(DomNode n) {
  return n != nullptr && (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA);
}

// The type check comes first because v is a union and v.text is valid for text nodes only. The
// view points into the parsed document and lives no longer than it.
std::string_view node_text(DomNode n) { return is_text_node(n) ? std::string_view(n->v.text.text) : std::string_view(); }

// Splits on ASCII and Unicode white space (U+00A0 included).
std::vector<std::string> split_words(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  size_t i = 0;
  while (i < s.size()) {
    size_t len = 1;
    char32_t cp = base::utf8::decode_at(s, i, &len);
    // Guarantees progress: a decoded length of 0 would otherwise loop forever on the same byte.
    if (len == 0) len = 1;
    if (base::utf8::is_whitespace(cp)) {
      // Runs of white space give no empty words, because a word is pushed only when something was
      // collected.
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.append(s.substr(i, len));
    }
    i += len;
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

layout::Dimension dim(const Length& l) {
  switch (l.kind) {
    case Length::Kind::Px: return layout::px(l.value);
    case Length::Kind::Percent: return layout::pct(l.value);
    case Length::Kind::Auto: break;
  }
  return layout::auto_dim();
}

// Paddings and border widths below 0 count as 0.
layout::Dimension non_negative(const Length& l) {
  // Auto has no meaning for a padding and becomes 0 px; a negative value keeps its unit, so -5%
  // becomes 0%.
  layout::Dimension d = dim(l);
  if (d.kind != layout::Dimension::Auto && d.value < 0) d.value = 0;
  if (d.kind == layout::Dimension::Auto) d = layout::px(0);
  return d;
}
// The layout border is a plain number of pixels, so percentages and auto count as 0.
float border_px(const Length& l) { return l.kind == Length::Kind::Px ? std::max(0.0f, l.value) : 0.0f; }

layout::AlignItems align_items(Align a) {
  switch (a) {
    case Align::Start: return layout::AlignItems::Start;
    case Align::End: return layout::AlignItems::End;
    case Align::Center: return layout::AlignItems::Center;
    case Align::Baseline: return layout::AlignItems::Baseline;
    case Align::Stretch: break;
  }
  return layout::AlignItems::Stretch;
}

layout::AlignSelf align_self(Align a) {
  switch (a) {
    case Align::Start: return layout::AlignSelf::Start;
    case Align::End: return layout::AlignSelf::End;
    case Align::Center: return layout::AlignSelf::Center;
    case Align::Baseline: return layout::AlignSelf::Baseline;
    case Align::Stretch: break;
  }
  return layout::AlignSelf::Stretch;
}

layout::JustifyContent justify(Justify j) {
  switch (j) {
    case Justify::Start: return layout::JustifyContent::Start;
    case Justify::End: return layout::JustifyContent::End;
    case Justify::Center: return layout::JustifyContent::Center;
    case Justify::SpaceBetween: return layout::JustifyContent::SpaceBetween;
    case Justify::SpaceAround: return layout::JustifyContent::SpaceAround;
    case Justify::SpaceEvenly: return layout::JustifyContent::SpaceEvenly;
  }
  return layout::JustifyContent::Start;
}

// The layout engine's defaults as the dialect knows them (display flex, row).
layout::Style engine_default() {
  layout::Style s;
  s.display = layout::Display::Flex;
  return s;
}

// Edges are given in the order left, top, right, bottom, not in the CSS order that starts at the
// top. Any direction other than Column becomes a row.
layout::Style to_layout(const BoxStyle& b) {
  layout::Style s = engine_default();
  s.direction = b.direction == FlexDirection::Column ? layout::FlexDirection::Column : layout::FlexDirection::Row;
  s.wrap = b.wrap == FlexWrap::Wrap          ? layout::FlexWrap::Wrap
           : b.wrap == FlexWrap::WrapReverse ? layout::FlexWrap::WrapReverse
                                             : layout::FlexWrap::NoWrap;
  s.width = dim(b.width);
  s.height = dim(b.height);
  s.min_width = dim(b.min_width);
  s.min_height = dim(b.min_height);
  s.max_width = dim(b.max_width);
  s.max_height = dim(b.max_height);
  s.margin = {dim(b.margin.left), dim(b.margin.top), dim(b.margin.right), dim(b.margin.bottom)};
  s.padding = {non_negative(b.padding.left), non_negative(b.padding.top), non_negative(b.padding.right),
               non_negative(b.padding.bottom)};
  s.border = {border_px(b.border.left), border_px(b.border.top), border_px(b.border.right), border_px(b.border.bottom)};
  s.gap_row = layout::px(b.row_gap);
  s.gap_column = layout::px(b.column_gap);
  s.grow = b.grow;
  s.shrink = b.shrink;
  s.basis = dim(b.basis);
  // Alignments the page did not set keep the engine's own default instead of being forced to a
  // value.
  if (b.align_items) s.align_items = align_items(*b.align_items);
  if (b.align_self) s.align_self = align_self(*b.align_self);
  if (b.justify_content) s.justify = justify(*b.justify_content);
  return s;
}

// Copies just the box decoration. Text, picture and polyline fields stay at their defaults for the
// leaf builders to fill in.
Paint box_paint(const BoxPaint& b) {
  Paint p;
  p.bg = b.bg;
  p.bg_alpha = b.bg_alpha;
  p.opacity = b.opacity;
  p.shadow = b.shadow;
  p.border_top = b.border_top;
  p.border_right = b.border_right;
  p.border_bottom = b.border_bottom;
  p.border_left = b.border_left;
  p.border_color = b.border_color;
  p.radius = b.radius;
  return p;
}

void set_text_fields(Paint& p, const std::string& text, float fs, Rgb color, bool bold, float lh, bool underline,
                     bool mono) {
  p.text = text;
  p.font_size = fs;
  p.color = color;
  p.bold = bold;
  p.line_height = lh;
  p.underline = underline;
  p.monospace = mono;
}

// A text leaf's measure: shaped once, then answered from memory; the available space
// is not used.
void attach_measure(layout::Tree& tree, layout::NodeId id, TextCtx ctx, TextSystem* text) {
  // The text lies behind a shared_ptr, so copying the callback does not copy the string. `text` is
  // held as a raw pointer and must outlive every layout run on this tree; when null, the leaf
  // measures as an empty result.
  tree.set_measure(id, [ctx = std::make_shared<const TextCtx>(std::move(ctx)), text,
                        memo = std::optional<layout::Measured>()](const layout::MeasureInput& in) mutable {
    // With both sides fixed nothing needs shaping, so the baseline is reported only if an earlier
    // call has already shaped the text.
    if (in.known_width && in.known_height) {
      return layout::Measured{*in.known_width, *in.known_height, memo ? memo->baseline : std::nullopt};
    }
    if (!memo) memo = text != nullptr ? text->measure(*ctx) : layout::Measured{};
    return *memo;
  });
}

// Reads an HTML size attribute such as "120px" or "120" as 120. A missing attribute gives nullopt,
// which lets callers chain their own fallback with value_or.
std::optional<float> size_attr(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  std::string_view s = *v;
  while (s.size() >= 2 && s.substr(s.size() - 2) == "px") s.remove_suffix(2);
  return read_number(base::utf8::trim(s));
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Yields nullopt for everything that cannot be loaded, so the caller decides what to draw instead.
// Data URIs are decoded in place; http and https addresses are fetched only when the kOptNetwork
// option is set.
std::optional<PageBitmap> load_img(std::string_view src, BuildEnv& env, ImageBudget& budget) {
  // "data:image" is 10 characters long, so a comma at 10 or later lies after the whole prefix.
  // "base64" is looked for before the comma only, since the payload could contain the same
  // letters.
  size_t comma = src.find(',');
  if (comma != std::string_view::npos && comma >= 10 && starts_with(src, "data:image") &&
      src.substr(0, comma).find("base64") != std::string_view::npos) {
    if (auto bytes = base::base64::decode(src.substr(comma + 1), base::base64::kLenient)) {
      if (auto img = decode_bytes_img(*bytes, budget)) return img;
    }
  }
  if ((env.opts & kOptNetwork) != 0 && (starts_with(src, "http://") || starts_with(src, "https://"))) {
    if (auto body = net::fetch(src, 4)) return decode_bytes_img(*body, budget);
  }
  return std::nullopt;
}

// Builds two structures in step: nodes in the layout tree and a Node tree for painting, linked by
// layout_id. element() picks a builder by tag, and box() calls element() again for its children or
// hands over to inline_content(). The members are references, so whatever they point to must
// outlive the Builder.
struct Builder {
  layout::Tree& tree;
  const Rules& rules;
  BuildEnv& env;
  ImageBudget& budget;

  layout::NodeId leaf(const layout::Style& s) { return tree.add(s); }

  Node img_leaf(DomNode el, const ComputedStyle& style) {
    auto img = load_img(attr(el, "src").value_or(""), env, budget);
    // Each side is chosen on its own: the attribute, else the decoded picture's pixels, else 40.
    // The result then replaces the width and height from the style.
    float w = size_attr(attr(el, "width")).value_or(img ? static_cast<float>(img->width) : 40.0f);
    float h = size_attr(attr(el, "height")).value_or(img ? static_cast<float>(img->height) : 40.0f);
    layout::Style s = to_layout(style.layout);
    s.width = layout::px(w);
    s.height = layout::px(h);
    Node n;
    n.layout_id = leaf(s);
    n.paint = box_paint(style.paint);
    if (img) {
      n.paint.image = std::move(img->pixels);
      n.paint.image_w = img->width;
      n.paint.image_h = img->height;
    } else if (!n.paint.bg) {
      n.paint.bg = kPlaceholder;
    }
    return n;
  }

  Node svg_leaf(DomNode el, const ComputedStyle& style) {
    // The size starts at 24 by 24 without a viewBox. "0 0 32 16" gives 32 by 16, with each side at
    // least 1, and a viewBox that does not yield exactly four numbers gives 100 by 40.
    float vw = 24, vh = 24;
    if (auto vb = attr_ci(el, "viewBox")) {
      std::vector<float> nums;
      for (const std::string& piece : split_words(*vb)) {
        if (auto n = read_number(piece)) nums.push_back(*n);
      }
      if (nums.size() == 4) {
        vw = std::max(nums[2], 1.0f);
        vh = std::max(nums[3], 1.0f);
      } else {
        vw = 100;
        vh = 40;
      }
    }
    float w = size_attr(attr_ci(el, "width")).value_or(vw);
    float h = size_attr(attr_ci(el, "height")).value_or(vh);
    layout::Style s = to_layout(style.layout);
    Node n;
    n.paint = box_paint(style.paint);
    // Tries a full rasterization first, then the outline of a path as a polyline; if neither
    // works, only the box decoration remains. Unlike for img, a width or height from the style
    // wins and only auto sides are filled in.
    if (auto img = rasterize_inline_svg(el, budget)) {
      if (s.width.is_auto()) s.width = layout::px(w);
      if (s.height.is_auto()) s.height = layout::px(h);
      n.paint.image = std::move(img->pixels);
      n.paint.image_w = img->width;
      n.paint.image_h = img->height;
    } else if (auto path = find_path(el)) {
      n.paint.polyline = path_points(path->first);
      n.paint.polyline_color = path->second;
      n.paint.view_w = vw;
      n.paint.view_h = vh;
    }
    // Added last because the style may still change above; the tree gets its finished form.
    n.layout_id = leaf(s);
    return n;
  }

  Node pre_leaf(DomNode el, const ComputedStyle& style) {
    // The levels left are the document-wide limit minus those already entered by box().
    std::string text = raw_text(el, budget.limits.max_depth - env.depth);
    // Strips newlines at both ends but keeps indentation: "\n  a\n b\n" becomes "  a\n b". Text
    // made of newlines alone becomes empty, and in the other case find_last_not_of always finds a
    // character.
    size_t b = text.find_first_not_of('\n');
    text = b == std::string::npos ? std::string() : text.substr(b, text.find_last_not_of('\n') - b + 1);
    Node n;
    n.layout_id = leaf(to_layout(style.layout));
    // The measured text and font values must match those given to set_text_fields below, or the
    // box would not fit what is painted in it.
    attach_measure(tree, n.layout_id, TextCtx{text, style.font_size, style.line_height, style.bold, true}, env.text);
    n.paint = box_paint(style.paint);
    set_text_fields(n.paint, text, style.font_size, style.color, style.bold, style.line_height, false, true);
    return n;
  }

  // Lays text out as a flex row in which every word is its own item, so line breaking is left to
  // the engine's wrapping. The raw declarations are passed along because the wrap choice searches
  // them directly.
  Node inline_content(DomNode el, const std::string& decls, const ComputedStyle& style) {
    std::vector<Inl> items = inline_items(el, rules, style.color, style.bold, false, false, style.font_size,
                                          style.line_height, budget.limits.max_depth - env.depth);
    if (tag(el) == std::optional<std::string>("li")) {
      DomNode parent = el->parent;
      std::optional<std::string> pt = parent != nullptr ? tag(parent) : std::nullopt;
      std::optional<std::string> marker;
      if (pt == "ul") {
        marker = "\u2022";
      } else if (pt == "ol") {
        // Counts the li siblings up to and including this one, so the third item gets "3."; other
        // children of the list do not count.
        int pos = 0;
        for (DomNode sib : children(parent)) {
          if (tag(sib) == std::optional<std::string>("li")) ++pos;
          if (sib == el) break;
        }
        marker = std::to_string(pos) + ".";
      }
      if (marker) {
        Inl m;
        m.text = *marker;
        m.color = style.color;
        m.font_size = style.font_size;
        m.line_height = style.line_height;
        m.bold = style.bold;
        // The marker goes in as the first item and is from then on laid out like any other word.
        items.insert(items.begin(), std::move(m));
      }
    }
    layout::Style s = to_layout(style.layout);
    s.display = layout::Display::Flex;
    s.direction = layout::FlexDirection::Row;
    // Any "nowrap" in the declarations counts, whichever property it belongs to.
    s.wrap = decls.find("nowrap") != std::string::npos ? layout::FlexWrap::NoWrap : layout::FlexWrap::Wrap;
    Node n;
    n.paint = box_paint(style.paint);
    std::vector<layout::NodeId> ids;
    for (const Inl& it : items) {
      Node c;
      if (it.br) {
        // A full-width item of zero height leaves no room beside it, so in a wrapping row the next
        // word starts on a new line.
        layout::Style bs = engine_default();
        bs.width = layout::pct(100);
        bs.height = layout::px(0);
        c.layout_id = leaf(bs);
      } else if (it.bg || it.border) {
        layout::Style ps = engine_default();
        // In left, top, right, bottom order this is 8 px at the sides and 3 px above and below.
        // The 4 px right margin takes the place of the trailing space that plain words carry.
        ps.padding = {layout::px(8), layout::px(3), layout::px(8), layout::px(3)};
        ps.margin = {layout::px(0), layout::px(0), layout::px(4), layout::px(0)};
        if (it.border) ps.border = layout::Edges<float>::all(1);
        c.layout_id = leaf(ps);
        attach_measure(tree, c.layout_id, TextCtx{it.text, it.font_size, it.line_height, it.bold, it.monospace},
                       env.text);
        set_text_fields(c.paint, it.text, it.font_size, it.color, it.bold, it.line_height, it.underline, it.monospace);
        c.paint.bg = it.bg;
        c.paint.bg_alpha = it.bg_alpha;
        c.paint.border_color = it.border;
      } else {
        // The space is part of the measured text, so it makes the gap between words in the font's
        // own width, without a layout gap.
        std::string word = it.text + " ";
        c.layout_id = leaf(engine_default());
        attach_measure(tree, c.layout_id, TextCtx{word, it.font_size, it.line_height, it.bold, it.monospace},
                       env.text);
        set_text_fields(c.paint, word, it.font_size, it.color, it.bold, it.line_height, it.underline, it.monospace);
      }
      ids.push_back(c.layout_id);
      n.children.push_back(std::move(c));
    }
    n.layout_id = tree.add(s);
    // Attached in the same order as n.children, so the layout tree and the paint tree can be
    // walked side by side.
    for (layout::NodeId id : ids) tree.append_child(n.layout_id, id);
    return n;
  }

  // The colour and font size are the parent's and serve as the starting values for this element's
  // own style.
  Node element(DomNode el, Rgb color, float font_size) {
    std::string decls = combined_decls(el, rules);
    ComputedStyle style = parse_style(decls, color, font_size);
    Node n;
    // A hidden element still gets a 0 by 0 leaf and is recorded, so its parent always has a layout
    // id to attach. Its children are not built.
    if (style.paint.hidden) {
      layout::Style s = engine_default();
      s.width = layout::px(0);
      s.height = layout::px(0);
      n.layout_id = leaf(s);
      record(el, n.layout_id);
      return n;
    }
    std::string t = tag(el).value_or("");
    if (t == "svg") {
      n = svg_leaf(el, style);
    } else if (t == "img") {
      n = img_leaf(el, style);
    } else if (t == "pre") {
      n = pre_leaf(el, style);
    } else {
      n = box(el, decls, style);
    }
    record(el, n.layout_id);
    return n;
  }

  // Ends in one of three ways: a container whose child elements are built one by one, a row of
  // inline words, or an empty leaf that shows only its decoration.
  Node box(DomNode el, const std::string& decls, const ComputedStyle& style) {
    std::vector<DomNode> kept;
    bool any_block = false, has_text = false;
    for (DomNode c : children(el)) {
      if (is_element(c)) {
        std::string ct = tag(c).value_or("");
        if (ct == "head" || ct == "meta" || ct == "link" || ct == "style" || ct == "title" || ct == "script" ||
            ct == "noscript" || ct == "template") {
          continue;
        }
        kept.push_back(c);
        // img, svg and pre are not in the inline list, so any of them makes this box a container.
        if (!is_inline_tag(ct)) any_block = true;
      } else if (is_text_node(c) && !base::utf8::trim(node_text(c)).empty()) {
        // White space between tags does not count as text; otherwise indented markup would turn
        // empty boxes into inline rows.
        has_text = true;
      }
    }
    // Deeper than the bound: nothing below is built.
    if (env.depth >= budget.limits.max_depth) kept.clear(), any_block = false;
    // Spaces are dropped so that "display: flex" and "display:flex" both match. A flex-direction
    // alone also makes the box a flex container.
    std::string nospace;
    for (char ch : decls) {
      if (ch != ' ') nospace += ch;
    }
    bool flex = decls.find("flex-direction") != std::string::npos || nospace.find("display:flex") != std::string::npos;
    layout::Style s = to_layout(style.layout);
    if (flex || any_block) {
      if (!flex) {
        s.display = layout::Display::Flex;
        // Block children without explicit flex are stacked from top to bottom; a flex box keeps
        // the direction from its style.
        s.direction = layout::FlexDirection::Column;
      }
      Node n;
      n.paint = box_paint(style.paint);
      std::vector<layout::NodeId> ids;
      // Raised once for all children and lowered after the loop. An early exit in between would
      // leave the depth too high for the following siblings, and it also limits pre and inline
      // text.
      ++env.depth;
      for (DomNode c : kept) {
        Node child = element(c, style.color, style.font_size);
        ids.push_back(child.layout_id);
        n.children.push_back(std::move(child));
      }
      --env.depth;
      n.layout_id = tree.add(s);
      for (layout::NodeId id : ids) tree.append_child(n.layout_id, id);
      return n;
    }
    // At the depth limit `kept` is empty, but direct text still gets here; inline_items then has
    // no levels left and takes that text without entering child elements.
    if (has_text || !kept.empty()) return inline_content(el, decls, style);
    Node n;
    n.layout_id = leaf(s);
    n.paint = box_paint(style.paint);
    return n;
  }

  // Called after the element is built, so children are listed before their parent. Inline elements
  // that inline_items folds into words are not listed. A null env.built turns the recording off.
  void record(DomNode el, layout::NodeId id) {
    if (env.built != nullptr) env.built->emplace_back(el, id);
  }
};

// With `spaced`, a space follows each text node and element, so "foo<b>bar</b>" does not run
// together as one word; without it the text is kept exactly. At depth_left 0 the direct text is
// still taken, but no child element is entered.
void collect_text(DomNode node, std::string& out, bool spaced, int depth_left) {
  for (DomNode c : children(node)) {
    if (is_text_node(c)) {
      out += node_text(c);
      if (spaced) out += ' ';
    } else if (is_element(c)) {
      if (depth_left > 0) collect_text(c, out, spaced, depth_left - 1);
      if (spaced) out += ' ';
    }
  }
}

DomNode find_tag(DomNode node, std::string_view name) {
  // Iterative, so a deep document cannot exhaust the stack.
  std::vector<DomNode> stack{node};
  while (!stack.empty()) {
    DomNode n = stack.back();
    stack.pop_back();
    if (tag(n) == std::optional<std::string>(std::string(name))) return n;
    auto kids = children(n);
    // Pushed in reverse so that the first child is popped first. The search therefore runs in
    // document order, starts with the node itself, and returns the earliest match.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
  return nullptr;
}

}  // namespace

// The comparison is exact and case-sensitive. Adding a tag here changes layout: box() stops
// treating it as a block, and inline_items starts to fold it into the surrounding words.
bool is_inline_tag(std::string_view name) {
  static constexpr std::string_view kInline[] = {"a",    "b",    "i",    "q",    "s",     "u",     "em",
                                                 "tt",   "br",   "sub",  "sup",  "big",   "bdi",   "bdo",
                                                 "kbd",  "var",  "span", "code", "abbr",  "mark",  "time",
                                                 "cite", "font", "samp", "small", "label", "strong"};
  for (auto t : kInline) {
    if (t == name) return true;
  }
  return false;
}

// Every run of white space becomes one space and the ends are trimmed, which also removes the
// extra spaces that collect_text adds.
std::string inner_text(DomNode node, int depth_left) {
  std::string all;
  collect_text(node, all, true, depth_left);
  std::string out;
  for (const std::string& w : split_words(all)) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

std::string raw_text(DomNode node, int depth_left) {
  std::string out;
  collect_text(node, out, false, depth_left);
  return out;
}

DomNode find_body(DomNode node) { return find_tag(node, "body"); }
DomNode find_first_div(DomNode node) { return find_tag(node, "div"); }

// Flattens nested inline elements into one list in document order, handing the style down through
// the parameters. Elements outside the inline list are skipped, as is every element except br once
// depth_left is used up.
std::vector<Inl> inline_items(DomNode element, const Rules& rules, Rgb color, bool bold, bool underline,
                              bool monospace, float font_size, float line_height, int depth_left) {
  std::vector<Inl> out;
  auto word = [&](std::string w) {
    Inl it;
    it.text = std::move(w);
    it.color = color;
    it.font_size = font_size;
    it.line_height = line_height;
    it.bold = bold;
    it.underline = underline;
    it.monospace = monospace;
    out.push_back(std::move(it));
  };
  for (DomNode c : children(element)) {
    if (is_text_node(c)) {
      for (std::string& w : split_words(node_text(c))) word(std::move(w));
      continue;
    }
    if (!is_element(c)) continue;
    std::string t = tag(c).value_or("");
    if (t == "br") {
      Inl br;
      br.br = true;
      br.font_size = 0;
      br.line_height = 1.25f;
      out.push_back(std::move(br));
      continue;
    }
    if (!is_inline_tag(t) || depth_left <= 0) continue;
    std::string decls = combined_decls(c, rules);
    ComputedStyle st = parse_style(decls, color, font_size);
    // Underline, monospace and bold only ever switch on: once an ancestor has set one, a nested
    // element cannot clear it.
    bool u = underline || decls.find("underline") != std::string::npos;
    bool m = monospace || t == "tt" || t == "kbd" || t == "var" || t == "code" || t == "samp";
    bool b = bold || st.bold;
    // Without a background or border there is no box to paint, so the element dissolves into its
    // separate words, which can wrap one by one.
    if (!st.paint.bg && !st.paint.border_color) {
      auto sub = inline_items(c, rules, st.color, b, u, m, st.font_size, st.line_height, depth_left - 1);
      for (Inl& i : sub) out.push_back(std::move(i));
      continue;
    }
    // A decorated element becomes a single item: a code element with a background and the text "a
    // b" is one box that does not split between lines. Styles of elements nested in it are not
    // kept.
    std::string text = inner_text(c, depth_left - 1);
    // Skipped because its padding would otherwise still paint an empty box.
    if (text.empty()) continue;
    Inl pill;
    pill.text = std::move(text);
    pill.bg = st.paint.bg;
    pill.bg_alpha = st.paint.bg_alpha;
    pill.border = st.paint.border_color;
    pill.color = st.color;
    pill.font_size = st.font_size;
    pill.line_height = st.line_height;
    pill.bold = b;
    pill.underline = u;
    pill.monospace = m;
    out.push_back(std::move(pill));
  }
  return out;
}

Node build(DomNode element, layout::Tree& tree, const Rules& rules, Rgb color, float font_size, BuildEnv& env) {
  // Used when the caller brings no budget, with default limits that hold for this call alone. A
  // budget in env.images is used by reference, so several builds can share it; the depth limit
  // comes from the same object.
  ImageBudget local;
  ImageBudget& budget = env.images != nullptr ? *env.images : local;
  Builder b{tree, rules, env, budget};
  return b.element(element, color, font_size);
}

}  // namespace pagedash
