#pragma once
// The display form of a text: the text without markup, the style runs that draw
// headings, bold, code and links, and the link ranges a click opens. Ranges are
// half-open byte ranges on character boundaries of `display`.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brackwin_core/theme.h"

namespace brackwin {

using Rgba = brackwin_core::theme::Rgba;

// The part of a highlight style this library sets; the view layer maps it onto its own
// highlight runs (and adds the underline of links).
struct TextStyle {
  std::optional<Rgba> color;
  std::optional<uint16_t> weight;
  std::optional<Rgba> background;
  bool operator==(const TextStyle&) const = default;
};

struct StyleRun {
  size_t start = 0;
  size_t end = 0;
  TextStyle style;
  bool operator==(const StyleRun&) const = default;
};

struct LinkRange {
  size_t start = 0;
  size_t end = 0;
  std::string target;
  bool operator==(const LinkRange&) const = default;
};

struct RenderedText {
  std::string display;
  std::vector<StyleRun> runs;    // sorted by start, never overlapping
  std::vector<LinkRange> links;  // markdown links first, then bare links (may overlap)
  bool operator==(const RenderedText&) const = default;
};

// The theme colours a display form uses: colour 4 (faint accent-tinted fill),
// 6 (primary text), 14 (accent).
struct TextPalette {
  Rgba faint_fill;    // colour 4: code background
  Rgba primary_text;  // colour 6: headings
  Rgba accent;        // colour 14: links and code

  // Positions of these colours in a theme's list of 25.
  static constexpr int kFaintFill = 4;
  static constexpr int kPrimaryText = 6;
  static constexpr int kAccent = 14;

  // Read from the current theme; a display form takes its colours at the moment it is
  // built and keeps them.
  static TextPalette current();

  bool operator==(const TextPalette&) const = default;
};

}  // namespace brackwin
