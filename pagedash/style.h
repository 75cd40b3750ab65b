#pragma once
// The page renderer's style side: the rule list of a page's style sheets, the
// declaration string of each element, and the parsing of that string into a computed
// style. The dialect is small and fixed: single simple selectors, pixels, percentages,
// a few keywords and colours. Nothing here fails; what the dialect does not know is
// ignored.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pagedash/dom.h"

namespace pagedash {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// One simple selector; the alternative's index is its specificity rank.
struct Universal {
  bool operator==(const Universal&) const = default;
};
struct TagSel {
  std::string name;
  bool operator==(const TagSel&) const = default;
};
struct ClassSel {
  std::string name;
  bool operator==(const ClassSel&) const = default;
};
struct IdSel {
  std::string name;
  bool operator==(const IdSel&) const = default;
};
using Sel = std::variant<Universal, TagSel, ClassSel, IdSel>;

struct Rule {
  Sel sel;
  std::string decls;
};
using Rules = std::vector<Rule>;

// --- Layout part of a computed style (mapped onto the layout engine's style later).
struct Length {
  enum class Kind { Auto, Px, Percent };
  Kind kind = Kind::Auto;
  float value = 0;
  static Length px(float v) { return {Kind::Px, v}; }
  static Length percent(float v) { return {Kind::Percent, v}; }
  static Length automatic() { return {}; }
  bool operator==(const Length&) const = default;
};

enum class Display { Flex };
enum class FlexDirection { Row, Column };
enum class FlexWrap { NoWrap, Wrap, WrapReverse };
enum class Align { Start, End, Center, Baseline, Stretch };
enum class Justify { Start, End, Center, SpaceBetween, SpaceAround, SpaceEvenly };

struct Edges {
  Length top = Length::px(0), right = Length::px(0), bottom = Length::px(0), left = Length::px(0);
  bool operator==(const Edges&) const = default;
};

struct BoxStyle {
  Display display = Display::Flex;
  FlexDirection direction = FlexDirection::Row;
  FlexWrap wrap = FlexWrap::NoWrap;
  Length width, height, min_width, min_height, max_width, max_height;
  Edges margin;
  Edges padding;
  Edges border;
  float row_gap = 0, column_gap = 0;
  float grow = 0, shrink = 1;
  Length basis;
  std::optional<Align> align_items, align_self;
  std::optional<Justify> justify_content;
};

// --- Paint part.
struct Shadow {
  float x = 0, y = 0, blur = 0;
  Rgb color;
  float alpha = 0;
  bool operator==(const Shadow&) const = default;
};
struct BorderSide {
  float width = 0;
  Rgb color;
  bool operator==(const BorderSide&) const = default;
};
struct BoxPaint {
  std::optional<Rgb> bg;
  std::optional<float> bg_alpha;
  std::optional<float> opacity;
  std::optional<Shadow> shadow;
  std::optional<BorderSide> border_top, border_right, border_bottom, border_left;
  std::optional<Rgb> border_color;
  float radius = 0;
  bool hidden = false;
};

struct ComputedStyle {
  BoxStyle layout;
  BoxPaint paint;
  float font_size = 16;
  bool bold = false;
  Rgb color;
  float line_height = 1.25f;
};

// The text of every "style" element below `node`, in document order.
std::string collect_style_text(DomNode node);
// Addresses of "link" elements whose rel names a stylesheet and whose href is absolute
// http or https, in document order.
std::vector<std::string> external_css_links(DomNode document);

// Fetches one linked sheet; nothing on failure.
using SheetFetch = std::function<std::optional<std::string>(const std::string& url)>;
// The page's rules: style elements, then (only with `network`) linked sheets fetched
// with `fetch` (the page fetcher with 4 redirects when not given).
Rules build_rules(DomNode document, bool network, const SheetFetch& fetch = {});
// Rules of one style text (comments removed, "}"-split, one rule per selector).
Rules parse_rules(std::string_view css);
std::string strip_comments(std::string_view css);

std::string_view tag_default(std::string_view tag);
std::string combined_decls(DomNode element, const Rules& rules);

ComputedStyle parse_style(std::string_view decls, Rgb inherited_color, float inherited_font_size);
std::optional<Rgb> parse_color(std::string_view text);
std::optional<float> color_alpha(std::string_view text);
Align align_val(std::string_view text);

// The decimal number reader of the dialect: optional sign, digits with an optional
// fraction, optional exponent; nothing else (no "inf", "nan" or hexadecimal).
std::optional<float> read_number(std::string_view text);

}  // namespace pagedash
