/*
 * Turns style sheets and style attributes into computed styles for a small subset of CSS.
 * build_rules gathers the text of style elements and, when allowed, of linked sheets, and
 * parse_rules cuts it into one Rule per selector. For one element, combined_decls joins the tag's
 * defaults, the matching rules and the style attribute into a single string, weakest first.
 * parse_style applies that string from left to right, so precedence is nothing but order in the
 * string. The splitting helpers return views, so the text they cut must outlive the pieces.
 */
#include "pagedash/style.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

#include "base/utf8.h"
#include "pagedash/net.h"

namespace pagedash {

namespace {


// substr shortens the count at the end of the string, so an s shorter than p simply compares
// unequal.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// Unicode white space at `i`; `len` gets the character's length. ASCII, by far the
// common case in style text, is answered without decoding.
bool ws_at(std::string_view s, size_t i, size_t& len) {
  // Needs i below s.size().
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    len = 1;
    return c == ' ' || (c >= 0x09 && c <= 0x0d);
  }
  char32_t cp = base::utf8::decode_at(s, i, &len);
  // A length of 0 would keep split_ws on the same byte forever, so the step is at least 1.
  if (len == 0) len = 1;
  return base::utf8::is_whitespace(cp);
}

// Strips ASCII edges without decoding and hands over to the Unicode trim once a non-ASCII
// character is at an edge. That can happen midway: a space followed by a no-break space starts on
// the fast path and ends on the other. Empty input skips the edge tests, since front() needs a
// character.
std::string_view trim(std::string_view s) {
  bool ascii_edges = !s.empty() && static_cast<unsigned char>(s.front()) < 0x80 &&
                     static_cast<unsigned char>(s.back()) < 0x80;
  if (!ascii_edges) return base::utf8::trim(s);
  size_t len = 0;
  while (!s.empty() && static_cast<unsigned char>(s.front()) < 0x80 && ws_at(s, 0, len)) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) < 0x80 && ws_at(s, s.size() - 1, len)) s.remove_suffix(1);
  if (s.empty() || (static_cast<unsigned char>(s.front()) < 0x80 && static_cast<unsigned char>(s.back()) < 0x80)) {
    return s;
  }
  return base::utf8::trim(s);
}

// Lower-casing with an ASCII fast path.
std::string lower(std::string_view s) {
  // One non-ASCII byte anywhere sends the whole string to the Unicode version.
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return base::utf8::to_lower(s);
  }
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Splits on runs of Unicode white space; no empty pieces.
std::vector<std::string_view> split_ws(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0, start = 0;
  bool in_token = false;
  while (i < s.size()) {
    size_t len = 1;
    bool ws = ws_at(s, i, len);
    if (ws && in_token) {
      out.push_back(s.substr(start, i - start));
      in_token = false;
    } else if (!ws && !in_token) {
      start = i;
      in_token = true;
    }
    i += len;
  }
  if (in_token) out.push_back(s.substr(start));
  return out;
}

// Unlike split_ws this keeps empty pieces: "a,,b" gives three and an empty string gives one.
// Callers skip the empty ones themselves, and color_alpha relies on the positions being kept.
std::vector<std::string_view> split_on(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// Removes repeated units too: "5pxpx" becomes "5".
std::string_view strip_trailing_px(std::string_view v) {
  while (ends_with(v, "px")) v.remove_suffix(2);
  return v;
}

// The unit is optional: "12", "12px" and "12 px" all give 12. Other units fail, as read_number
// refuses their letters.
std::optional<float> px_number(std::string_view v) { return read_number(trim(strip_trailing_px(v))); }

// Percentages keep their written number, so "50%" is stored as 50. A malformed percentage goes on
// to px_number, which refuses the % sign, and the result is empty.
std::optional<Length> length_or_percent(std::string_view v) {
  if (ends_with(v, "%")) {
    if (auto n = read_number(trim(v.substr(0, v.size() - 1)))) return Length::percent(*n);
  }
  if (auto n = px_number(v)) return Length::px(*n);
  return std::nullopt;
}

// Unlike length_or_percent this has no failure result: an unreadable margin such as "1em" becomes
// 0 and replaces the earlier value. It does not trim, so callers pass trimmed text or single
// tokens.
Length margin_value(std::string_view v) {
  if (v == "auto") return Length::automatic();
  if (ends_with(v, "%")) {
    if (auto n = read_number(v.substr(0, v.size() - 1))) return Length::percent(*n);
  }
  if (auto n = read_number(strip_trailing_px(v))) return Length::px(*n);
  return Length::px(0);
}

// Tokens that are not numbers are skipped, not counted: "3px solid #3a3d44" gives just 3.
std::vector<float> numeric_tokens(std::string_view v) {
  std::vector<float> out;
  for (std::string_view tok : split_ws(v)) {
    if (auto n = px_number(tok)) out.push_back(*n);
  }
  return out;
}

// The text between the first "(" and the last ")" (to the end without a ")").
std::string_view call_args(std::string_view t, size_t open) {
  // A last ")" that stands before the "(" counts as missing, which also keeps the length below
  // from wrapping around.
  size_t close = t.rfind(')');
  if (close == std::string_view::npos || close < open) return t.substr(open + 1);
  return t.substr(open + 1, close - open - 1);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

float clampf(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

// Unknown keywords fall back to Start, where align_val falls back to Stretch.
Justify justify_of(std::string_view v) {
  if (v == "end" || v == "flex-end") return Justify::End;
  if (v == "center") return Justify::Center;
  if (v == "space-between") return Justify::SpaceBetween;
  if (v == "space-around") return Justify::SpaceAround;
  if (v == "space-evenly") return Justify::SpaceEvenly;
  return Justify::Start;
}

// Numeric weights are bold from 600 up; other words, and numbers too large for 32 bits, are not
// bold. Every path returns a value, which is why apply dereferences the result without a test.
std::optional<bool> font_weight_bold(std::string_view v) {
  if (v == "bold" || v == "bolder") return true;
  std::string_view digits = v;
  if (starts_with(digits, "+")) digits.remove_prefix(1);
  if (digits.empty()) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  uint32_t n = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc{} || p != digits.data() + digits.size()) return false;
  return n >= 600;
}

// The style being built, plus facts that can only be resolved once all declarations have been
// read, because a later one may still change the outcome.
struct Parser {
  ComputedStyle s;
  // A line height given in pixels, held back until the final font size is known.
  std::optional<float> px_line_height;
  // Set by the margin shorthand when a horizontal side is auto; parse_style combines it with
  // width_declared.
  bool margin_auto = false;
  bool width_declared = false;

  // False when the value is rejected (nothing changed).
  bool apply(std::string_view name, std::string_view value);
};

// Names and keywords are compared exactly, so both must be in lower case. parse_style ignores the
// result: a rejected declaration leaves the value of an earlier one in force.
bool Parser::apply(std::string_view name, std::string_view v) {
  BoxStyle& l = s.layout;
  BoxPaint& p = s.paint;
  if (name == "display") {
    if (v == "flex") {
      l.display = Display::Flex;
    } else if (v == "none") {
      p.hidden = true;
    } else {
      return false;
    }
  } else if (name == "flex-direction") {
    // Setting a direction also turns the element into a flex container. Any value but column gives
    // a row.
    l.display = Display::Flex;
    l.direction = v == "column" ? FlexDirection::Column : FlexDirection::Row;
  } else if (name == "flex-wrap") {
    l.wrap = v == "nowrap" ? FlexWrap::NoWrap : v == "wrap-reverse" ? FlexWrap::WrapReverse : FlexWrap::Wrap;
  } else if (name == "flex") {
    // The value is read as one number. With the basis at 0, items share the space purely by their
    // grow factors, so 1 and 3 give a quarter and three quarters. flex-grow leaves the basis
    // alone.
    l.grow = read_number(v).value_or(0);
    l.basis = Length::px(0);
  } else if (name == "flex-grow") {
    l.grow = read_number(v).value_or(0);
  } else if (name == "gap") {
    auto n = px_number(v);
    if (!n) return false;
    l.row_gap = l.column_gap = *n;
  } else if (name == "justify-content") {
    l.justify_content = justify_of(v);
  } else if (name == "align-items") {
    l.align_items = align_val(v);
  } else if (name == "align-self") {
    l.align_self = align_val(v);
  } else if (name == "text-align") {
    // Text alignment is expressed through the box's own alignment. Both axes are set because the
    // flex direction decides which of them is horizontal. It overwrites an earlier justify-content
    // or align-items, and a later one overwrites it.
    if (v == "end" || v == "right") {
      l.justify_content = Justify::End;
      l.align_items = Align::End;
    } else if (v == "center") {
      l.justify_content = Justify::Center;
      l.align_items = Align::Center;
    } else {
      l.justify_content = Justify::Start;
      l.align_items = Align::Start;
    }
  } else if (name == "width" || name == "height" || name == "min-width" || name == "max-width") {
    auto len = length_or_percent(v);
    if (!len) return false;
    if (name == "width") {
      l.width = *len;
      // Set only after the value was accepted, so an unreadable width does not count as declared.
      width_declared = true;
    } else if (name == "height") {
      l.height = *len;
    } else if (name == "min-width") {
      l.min_width = *len;
    } else {
      l.max_width = *len;
    }
  } else if (name == "min-height" || name == "max-height") {
    // Only pixel values are taken here; a percentage is rejected.
    auto n = px_number(v);
    if (!n) return false;
    (name == "min-height" ? l.min_height : l.max_height) = Length::px(*n);
  } else if (name == "margin") {
    auto toks = split_ws(v);
    Edges& m = l.margin;
    switch (toks.size()) {
      case 1:
        m.top = m.right = m.bottom = m.left = margin_value(toks[0]);
        // For two or more values only the horizontal sides count: "0 auto" sets the flag, "auto 0"
        // does not. Each margin shorthand assigns it anew, so the last one decides.
        margin_auto = toks[0] == "auto";
        break;
      case 2:
        m.top = m.bottom = margin_value(toks[0]);
        m.right = m.left = margin_value(toks[1]);
        margin_auto = toks[1] == "auto";
        break;
      case 3:
        m.top = margin_value(toks[0]);
        m.right = m.left = margin_value(toks[1]);
        m.bottom = margin_value(toks[2]);
        margin_auto = toks[1] == "auto";
        break;
      case 4:
        m.top = margin_value(toks[0]);
        m.right = margin_value(toks[1]);
        m.bottom = margin_value(toks[2]);
        m.left = margin_value(toks[3]);
        margin_auto = toks[1] == "auto" || toks[3] == "auto";
        break;
      default:
        m.top = m.right = m.bottom = m.left = Length::px(0);
        margin_auto = false;
    }
  } else if (name == "margin-top") {
    // The single-side margins leave margin_auto alone, so they have no effect on the width that
    // parse_style may fill in.
    l.margin.top = margin_value(v);
  } else if (name == "margin-right") {
    l.margin.right = margin_value(v);
  } else if (name == "margin-bottom") {
    l.margin.bottom = margin_value(v);
  } else if (name == "margin-left") {
    l.margin.left = margin_value(v);
  } else if (name == "padding") {
    // The count is taken after non-numeric tokens are dropped. "2px 0 2px 14px" gives top 2, right
    // 0, bottom 2, left 14; no numbers, or more than four, give 0 on all sides.
    auto n = numeric_tokens(v);
    Edges& d = l.padding;
    auto px = [](float x) { return Length::px(x); };
    switch (n.size()) {
      case 1: d.top = d.right = d.bottom = d.left = px(n[0]); break;
      case 2: d.top = d.bottom = px(n[0]); d.right = d.left = px(n[1]); break;
      case 3: d.top = px(n[0]); d.right = d.left = px(n[1]); d.bottom = px(n[2]); break;
      case 4: d.top = px(n[0]); d.right = px(n[1]); d.bottom = px(n[2]); d.left = px(n[3]); break;
      default: d.top = d.right = d.bottom = d.left = px(0);
    }
  } else if (name == "padding-top" || name == "padding-right" || name == "padding-bottom" ||
             name == "padding-left") {
    auto n = px_number(v);
    if (!n) return false;
    Edges& d = l.padding;
    (name == "padding-top" ? d.top : name == "padding-right" ? d.right : name == "padding-bottom" ? d.bottom : d.left) =
        Length::px(*n);
  } else if (name == "border") {
    // The shorthand needs a readable colour and takes nothing else from the value; the width is 1
    // pixel on all sides. A value such as "none" is rejected.
    auto c = parse_color(v);
    if (!c) return false;
    p.border_color = c;
    l.border.top = l.border.right = l.border.bottom = l.border.left = Length::px(1);
  } else if (name == "border-top" || name == "border-right" || name == "border-bottom" || name == "border-left") {
    auto c = parse_color(v);
    if (!c) return false;
    // Here the width is read: "3px solid #3a3d44" gives 3, and a colour alone gives 1. It is
    // stored twice, in the layout border that takes up space and in the side that is painted.
    auto n = numeric_tokens(v);
    float w = n.empty() ? 1.0f : n[0];
    BorderSide side{w, *c};
    if (name == "border-top") {
      l.border.top = Length::px(w);
      p.border_top = side;
    } else if (name == "border-right") {
      l.border.right = Length::px(w);
      p.border_right = side;
    } else if (name == "border-bottom") {
      l.border.bottom = Length::px(w);
      p.border_bottom = side;
    } else {
      l.border.left = Length::px(w);
      p.border_left = side;
    }
  } else if (name == "border-radius") {
    auto n = px_number(v);
    if (!n) return false;
    p.radius = *n;
  } else if (name == "background" || name == "background-color") {
    // Colour and alpha are read separately: "rgba(255,0,0,0.5)" sets red and 0.5, while "#ff0000"
    // sets only the colour.
    if (auto c = parse_color(v)) p.bg = c;
    if (auto a = color_alpha(v)) p.bg_alpha = a;
  } else if (name == "color") {
    if (auto c = parse_color(v)) s.color = *c;
  } else if (name == "opacity") {
    auto n = read_number(v);
    if (!n) return false;
    p.opacity = clampf(*n, 0, 1);
  } else if (name == "box-shadow") {
    if (v == "none") return false;
    // "0 4px 12px rgba(0,0,0,0.5)" gives x 0, y 4, blur 12 and alpha 0.5. Missing numbers are 0, a
    // fourth is ignored, and without a stated alpha 0.4 is used.
    auto n = numeric_tokens(v);
    std::optional<std::string_view> ctext;
    // The colour is cut out first because parse_color and color_alpha expect the rgb prefix at the
    // very start of their text.
    if (size_t at = v.find("rgb"); at != std::string_view::npos) {
      ctext = v.substr(at);
    } else if (size_t hash = v.find('#'); hash != std::string_view::npos) {
      ctext = v.substr(hash);
    }
    Shadow sh;
    sh.x = n.size() > 0 ? n[0] : 0;
    sh.y = n.size() > 1 ? n[1] : 0;
    sh.blur = n.size() > 2 ? n[2] : 0;
    sh.color = ctext ? parse_color(*ctext).value_or(Rgb{}) : Rgb{};
    sh.alpha = ctext ? color_alpha(*ctext).value_or(0.4f) : 0.4f;
    p.shadow = sh;
  } else if (name == "font-size") {
    auto n = px_number(v);
    if (!n) return false;
    s.font_size = *n;
  } else if (name == "font-weight") {
    s.bold = *font_weight_bold(v);
  } else if (name == "line-height") {
    if (v.size() >= 2 && ends_with(v, "px")) {
      // Pixels are not stored as a line height yet: the style holds a multiple of the font size,
      // and a later declaration may change that size.
      if (auto n = read_number(trim(v.substr(0, v.size() - 2)))) {
        px_line_height = *n;
        return true;
      }
    }
    auto n = read_number(v);
    if (!n) return false;
    // The floor keeps a zero or negative factor from collapsing the lines.
    s.line_height = std::max(*n, 0.1f);
  } else {
    return false;
  }
  return true;
}

// Handles one simple selector. Tag names are lower-cased, while class and id names keep their
// case. A compound such as "div p" becomes a TagSel with that whole text, which equals no tag
// name.
Sel selector_of(std::string_view sel) {
  if (sel == "*") return Universal{};
  if (starts_with(sel, "#")) return IdSel{std::string(sel.substr(1))};
  if (starts_with(sel, ".")) return ClassSel{std::string(sel.substr(1))};
  return TagSel{lower(sel)};
}

// Takes direct children only. Whitespace nodes are kept along with the text, so words they
// separate stay apart.
void append_text_children(DomNode node, std::string& out) {
  for (DomNode child : children(node)) {
    if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE || child->type == GUMBO_NODE_CDATA) {
      out += child->v.text.text;
    }
  }
}

}  // namespace

std::optional<float> read_number(std::string_view t) {
  // from_chars does not accept a leading plus, so one is removed here. A second sign after it, as
  // in "+-5", is refused.
  if (starts_with(t, "+")) {
    t.remove_prefix(1);
    if (starts_with(t, "+") || starts_with(t, "-")) return std::nullopt;
  }
  if (t.empty()) return std::nullopt;
  // This filter keeps out "inf" and "nan", which from_chars would accept, so callers can clamp and
  // cast the result without meeting either.
  for (char c : t) {
    bool ok = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
    if (!ok) return std::nullopt;
  }
  float v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole text must be consumed and fit a float: "1.5.2" and "1e99" are both refused.
  if (ec != std::errc{} || p != t.data() + t.size()) return std::nullopt;
  return v;
}

Align align_val(std::string_view v) {
  if (v == "start" || v == "flex-start") return Align::Start;
  if (v == "end" || v == "flex-end") return Align::End;
  if (v == "center") return Align::Center;
  if (v == "baseline") return Align::Baseline;
  return Align::Stretch;
}

// Tries the function form, then the names, then a # token. An empty result stands for transparent
// as well as for unreadable text, and callers cannot tell the two apart.
std::optional<Rgb> parse_color(std::string_view text) {
  std::string_view t = trim(text);
  if (size_t open = t.find('('); open != std::string_view::npos) {
    std::string pre = lower(base::utf8::trim_end(t.substr(0, open)));
    if (pre.size() >= 3 && starts_with(pre, "rgb")) {
      std::vector<uint8_t> nums;
      for (std::string_view piece : split_on(call_args(t, open), ',')) {
        // Unreadable pieces are skipped, and the value is clamped before the cast, which drops the
        // fraction: "rgb(300, -5, 12.7)" gives 255, 0, 12. An alpha lands in the list as a fourth
        // number and is not used.
        if (auto n = read_number(trim(piece))) nums.push_back(static_cast<uint8_t>(clampf(*n, 0, 255)));
      }
      if (nums.size() >= 3) return Rgb{nums[0], nums[1], nums[2]};
    }
  }
  std::string lowered = lower(t);
  static const std::pair<std::string_view, Rgb> kNames[] = {
      {"red", {255, 0, 0}},       {"blue", {0, 0, 255}},      {"gray", {128, 128, 128}},
      {"grey", {128, 128, 128}},  {"white", {255, 255, 255}}, {"black", {0, 0, 0}},
      {"green", {0, 128, 0}},     {"yellow", {255, 255, 0}},  {"orange", {255, 165, 0}},
      {"silver", {192, 192, 192}}};
  if (lowered == "transparent") return std::nullopt;
  for (const auto& [name, rgb] : kNames) {
    if (lowered == name) return rgb;
  }
  // Looks at tokens so that a colour is found inside a longer value such as "3px solid #3a3d44".
  // The first # token decides; if it is malformed, the result is empty.
  for (std::string_view tok : split_ws(t)) {
    if (!starts_with(tok, "#")) continue;
    while (starts_with(tok, "#")) tok.remove_prefix(1);
    int d[6];
    // The length check comes before the loop because d has room for just six digits.
    if (tok.size() != 3 && tok.size() != 6) return std::nullopt;
    for (size_t i = 0; i < tok.size(); ++i) {
      d[i] = hex_digit(tok[i]);
      if (d[i] < 0) return std::nullopt;
    }
    if (tok.size() == 3) {
      // Multiplying by 17 doubles a hex digit: "#f80" gives 255, 136, 0, the same as "#ff8800".
      return Rgb{static_cast<uint8_t>(d[0] * 17), static_cast<uint8_t>(d[1] * 17), static_cast<uint8_t>(d[2] * 17)};
    }
    return Rgb{static_cast<uint8_t>(d[0] * 16 + d[1]), static_cast<uint8_t>(d[2] * 16 + d[3]),
               static_cast<uint8_t>(d[4] * 16 + d[5])};
  }
  return std::nullopt;
}

// Empty means that no alpha was stated, so callers keep their own default. Only text that starts
// with rgba and has a readable fourth piece gives a value, clamped to 0..1.
std::optional<float> color_alpha(std::string_view text) {
  std::string_view t = trim(text);
  size_t open = t.find('(');
  if (open == std::string_view::npos) return std::nullopt;
  std::string pre = lower(base::utf8::trim_end(t.substr(0, open)));
  if (pre.size() <= 3 || !starts_with(pre, "rgba")) return std::nullopt;
  auto pieces = split_on(call_args(t, open), ',');
  if (pieces.size() < 4) return std::nullopt;
  auto n = read_number(trim(pieces[3]));
  if (!n) return std::nullopt;
  return clampf(*n, 0, 1);
}

// Colour and font size start from the parent's values, so they are inherited unless a declaration
// replaces them; the other fields start from their defaults.
ComputedStyle parse_style(std::string_view decls, Rgb inherited_color, float inherited_font_size) {
  Parser p;
  p.s.color = inherited_color;
  p.s.font_size = inherited_font_size;
  for (std::string_view piece : split_on(decls, ';')) {
    // Splits at the first colon only, so a value may contain further colons. Pieces without one,
    // such as the empty piece after a final semicolon, are skipped.
    size_t colon = piece.find(':');
    if (colon == std::string_view::npos) continue;
    p.apply(trim(piece.substr(0, colon)), trim(piece.substr(colon + 1)));
  }
  // Runs after the loop because it needs the final font size: 24px at size 16 gives 1.5, even if
  // font-size was declared last.
  if (p.px_line_height) p.s.line_height = std::max(*p.px_line_height / p.s.font_size, 0.1f);
  // An auto margin without a declared width makes the element as wide as its parent instead of
  // shrinking to its content.
  if (p.margin_auto && !p.width_declared) p.s.layout.width = Length::percent(100);
  return p.s;
}

// Must run before the text is split, since a brace or comma inside a comment would cut a rule in
// the wrong place. An unclosed comment drops the rest of the text.
std::string strip_comments(std::string_view css) {
  std::string out;
  out.reserve(css.size());
  size_t i = 0;
  while (i < css.size()) {
    size_t open = css.find("/*", i);
    if (open == std::string_view::npos) {
      out.append(css.substr(i));
      break;
    }
    out.append(css.substr(i, open - i));
    size_t close = css.find("*/", open + 2);
    if (close == std::string_view::npos) break;
    i = close + 2;
  }
  return out;
}

Rules parse_rules(std::string_view css) {
  Rules rules;
  std::string text = strip_comments(css);
  // Each piece runs from the end of one rule to the next closing brace; the remainder after the
  // last brace has no "{" and is skipped.
  for (std::string_view piece : split_on(text, '}')) {
    size_t brace = piece.find('{');
    if (brace == std::string_view::npos) continue;
    std::string_view decls = trim(piece.substr(brace + 1));
    if (decls.empty()) continue;
    for (std::string_view sel : split_on(piece.substr(0, brace), ',')) {
      sel = trim(sel);
      if (sel.empty()) continue;
      // "h1, h2 {...}" yields two rules, each with its own copy of the declarations. The copy is
      // needed because the pieces are views into a local string.
      rules.push_back(Rule{selector_of(sel), std::string(decls)});
    }
  }
  return rules;
}

// Style elements are joined in document order, which later settles ties between selectors of the
// same kind.
std::string collect_style_text(DomNode node) {
  std::string out;
  for (DomNode el : elements_below(node)) {
    if (tag(el) == "style") append_text_children(el, out);
  }
  return out;
}

std::vector<std::string> external_css_links(DomNode document) {
  std::vector<std::string> out;
  for (DomNode el : elements_below(document)) {
    if (tag(el) != "link") continue;
    auto rel = attr(el, "rel");
    // rel can hold several words in any case, hence the lower-cased substring search.
    if (!rel || lower(*rel).find("stylesheet") == std::string::npos) continue;
    auto href = attr(el, "href");
    // Only absolute addresses are kept, as there is no base address here to resolve a relative one
    // against.
    if (href && (starts_with(*href, "http://") || starts_with(*href, "https://"))) out.push_back(*href);
  }
  return out;
}

// Linked sheets are appended after all style elements wherever their link stands, so among
// selectors of the same kind they win. A sheet that cannot be fetched is skipped.
Rules build_rules(DomNode document, bool network, const SheetFetch& fetch) {
  std::string text = collect_style_text(document);
  if (network) {
    for (const std::string& url : external_css_links(document)) {
      // A supplied fetch function replaces the network call entirely.
      auto body = fetch ? fetch(url) : net::fetch(url, 4);
      if (!body) continue;
      text += "\n";
      text += base::utf8::lossy(*body);
    }
  }
  return parse_rules(text);
}

// The defaults are written as CSS so that they take the same path as page styles. parse_style has
// no case for text-decoration, so it stays visible only in the declaration string. The returned
// view points at a literal and stays valid; an unlisted tag gets an empty one.
std::string_view tag_default(std::string_view t) {
  static const std::pair<std::string_view, std::string_view> kDefaults[] = {
      {"a", "color:#3b82f6; text-decoration:underline"},
      {"b", "font-weight:bold"},
      {"strong", "font-weight:bold"},
      {"u", "text-decoration:underline"},
      {"ins", "text-decoration:underline"},
      {"p", "margin:10px 0"},
      {"pre", "margin:10px 0"},
      {"figure", "margin:10px 0"},
      {"ul", "margin:10px 0"},
      {"ol", "margin:10px 0"},
      {"li", "margin:3px 0"},
      {"h1", "font-size:32px; margin:16px 0; font-weight:bold"},
      {"h2", "font-size:26px; margin:14px 0; font-weight:bold"},
      {"h3", "font-size:21px; margin:12px 0; font-weight:bold"},
      {"h4", "font-size:18px; margin:10px 0; font-weight:bold"},
      {"h5", "font-size:15px; margin:9px 0; font-weight:bold"},
      {"h6", "font-size:13px; margin:8px 0; font-weight:bold"},
      {"tr", "display:flex; flex-direction:row"},
      {"td", "flex:1; min-width:0; padding:8px; border:#2a2c33"},
      {"th", "flex:1; min-width:0; padding:8px; font-weight:bold; border:#2a2c33; background:#1b1d22"},
      {"hr", "height:1px; background:#3a3d44; margin:12px 0"},
      {"input", "padding:9px 11px; background:#15161a; border:#3a3d44; border-radius:8px; color:#9aa0a6; margin:4px 0"},
      {"select", "padding:9px 11px; background:#15161a; border:#3a3d44; border-radius:8px; color:#9aa0a6; margin:4px 0"},
      {"textarea",
       "padding:9px 11px; background:#15161a; border:#3a3d44; border-radius:8px; color:#9aa0a6; margin:4px 0"},
      {"button",
       "padding:9px 16px; background:#2a2d35; border-radius:8px; color:#e6e6e6; text-align:center; margin:4px 0; "
       "font-weight:bold"},
      {"blockquote", "margin:10px 0; border-left:3px solid #3a3d44; padding:2px 0 2px 14px"},
  };
  for (const auto& [name, decls] : kDefaults) {
    if (name == t) return decls;
  }
  return {};
}

std::string combined_decls(DomNode element, const Rules& rules) {
  std::string name = tag(element).value_or("");
  auto class_attr = attr(element, "class");
  std::vector<std::string_view> classes;
  if (class_attr) classes = split_ws(*class_attr);
  auto id = attr(element, "id");

  // Holds pointers into rules, which must not change during the call.
  std::vector<const Rule*> matched;
  for (const Rule& r : rules) {
    bool m = std::visit(
        [&](const auto& s) -> bool {
          using T = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<T, Universal>) {
            return true;
          } else if constexpr (std::is_same_v<T, TagSel>) {
            return s.name == name;
          } else if constexpr (std::is_same_v<T, ClassSel>) {
            return std::find(classes.begin(), classes.end(), s.name) != classes.end();
          } else {
            return id && *id == s.name;
          }
        },
        r.sel);
    if (m) matched.push_back(&r);
  }
  // Selector strength is the position of the alternative in the Sel variant, so reordering that
  // variant changes which rule wins. The sort has to be stable: rules of equal strength keep their
  // source order and the later one prevails.
  std::stable_sort(matched.begin(), matched.end(),
                   [](const Rule* a, const Rule* b) { return a->sel.index() < b->sel.index(); });
  std::string out(tag_default(name));
  // The default strings have no final semicolon; without this separator their last declaration
  // would run into the first one of the next rule.
  out += ';';
  for (const Rule* r : matched) {
    out += r->decls;
    out += ';';
  }
  // Comes last, so the element's own style attribute overrides every rule.
  if (auto style = attr(element, "style")) out += *style;
  return out;
}

}  // namespace pagedash
