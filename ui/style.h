#pragma once
// The style of an element, and the fluent methods that set it. Both `Style` (in hover
// and animation callbacks) and every element builder carry the same methods:
//
//   div().flex().items_center().p(rem(0.75)).bg(rgb(0x202020)).rounded(px(6))

#include <optional>
#include <string>

#include "layout/layout.h"
#include "ui/geometry.h"

namespace ui {

enum class Cursor : uint8_t { Arrow, Pointer, Text, ResizeColumn, ResizeRow, Move, NotAllowed };
enum class Shadow : uint8_t { None, Small, Medium, Large };
enum class TextAlign : uint8_t { Left, Center, Right };
// How text uses its width: wrap onto more lines, or one line ended by "…", or one
// line cut at the box edge.
enum class TextOverflow : uint8_t { Wrap, Ellipsis, Clip };

inline constexpr const char* kSansFamily = "Noto Sans";
inline constexpr const char* kMonoFamily = "DejaVu Sans Mono";

// Text properties are inherited: unset fields take the parent's value.
struct TextStyle {
  std::optional<Length> size;
  std::optional<Rgba> color;
  std::optional<int> weight;
  std::optional<Length> line_height;  // absolute line height; unset: the font's
  std::optional<std::string> family;
  std::optional<bool> strikethrough;
  std::optional<bool> italic;
  std::optional<TextAlign> align;
  std::optional<TextOverflow> overflow;
  // Whether a word broken by wrapping gets a drawn hyphen; off for code, paths and
  // terminal rows, where a hyphen that is not in the text misreads it.
  std::optional<bool> hyphens;

  // Fills unset fields from `parent`.
  void inherit(const TextStyle& parent);
};

struct Style {
  // Box layout, in the units of the view description.
  layout::Display display = layout::Display::Block;
  layout::Position position = layout::Position::Relative;
  layout::FlexDirection direction = layout::FlexDirection::Row;
  layout::FlexWrap flex_wrap_mode = layout::FlexWrap::NoWrap;
  layout::JustifyContent justify = layout::JustifyContent::Start;
  layout::AlignItems align_items = layout::AlignItems::Stretch;
  layout::AlignSelf align_self = layout::AlignSelf::Auto;
  layout::AlignContent align_content = layout::AlignContent::Stretch;
  float grow = 0;
  float shrink = 1;
  Length basis;
  Length width, height, min_width, min_height, max_width, max_height;
  Length margin_left = px(0), margin_top = px(0), margin_right = px(0), margin_bottom = px(0);
  Length padding_left, padding_top, padding_right, padding_bottom;
  Length inset_left, inset_top, inset_right, inset_bottom;
  Length gap_rows, gap_columns;
  layout::Overflow overflow_x = layout::Overflow::Visible;
  layout::Overflow overflow_y = layout::Overflow::Visible;

  // Painting.
  std::optional<Rgba> background;
  Length border_left, border_top, border_right, border_bottom;
  std::optional<Rgba> border_colour;
  Length radius_tl, radius_tr, radius_br, radius_bl;
  float opacity_level = 1;
  Shadow shadow = Shadow::None;
  std::optional<Cursor> cursor_style;
  TextStyle text;

#include "ui/detail/style_methods.inc"
};

// Mixin for element builders: every method edits `Self::style()` and returns the
// builder.
template <typename Self>
class StyleMethods {
  Style& st() { return static_cast<Self&>(*this).style(); }

 public:
#include "ui/detail/style_methods_fwd.inc"
};

}  // namespace ui
