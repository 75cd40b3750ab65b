#pragma once
// One-line descriptions of segments and display forms, for the developer probe and for
// test failure messages. Texts are quoted with \n, \r, \t, \" and \\ escaped.

#include <string>
#include <string_view>

#include "brackwin/messages/rendered_text.h"
#include "brackwin/messages/segments.h"

namespace brackwin {

std::string quoted(std::string_view text);

// `Text "…"`, `Tool "title" output="…" error`, `Table ["a","b"] aligns=[0] rows=[["x"]]`, …
std::string describe(const Segment& segment);

// The display text quoted, then each run as `run [s,e) color=#rrggbbaa weight=700 bg=…`
// and each link as `link [s,e) -> target`, one per line. With a palette, its colours are
// written as their theme positions ("colour 14") instead.
std::string describe(const RenderedText& rendered, const TextPalette* palette = nullptr);

}  // namespace brackwin
