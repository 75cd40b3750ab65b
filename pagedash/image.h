#pragma once
// Pictures of a page: raster decoding (PNG, JPEG, GIF, WebP, BMP, ICO), SVG
// rasterising, the serialiser for inline SVG, lenient Base64 and the path fallback.
// Every decoder checks the declared size against the budget before pixel memory is
// allocated; failures give nothing.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "pagedash/dom.h"
#include "pagedash/render.h"
#include "pagedash/style.h"

namespace pagedash {

// The SVG namespace, added to inline markup that lacks one.
inline constexpr std::string_view kSvgNamespace = "http://www.w3.org/2000/svg";
inline constexpr Rgb kPolylineDefault{106, 167, 255};
inline constexpr Rgb kPlaceholder{42, 44, 50};

// Raster formats by their leading bytes, else the bytes as SVG.
std::optional<PageBitmap> decode_bytes_img(std::string_view bytes);
std::optional<PageBitmap> decode_bytes_img(std::string_view bytes, ImageBudget& budget);
// Raster formats only (no SVG fallback).
std::optional<PageBitmap> decode_raster(std::string_view bytes, ImageBudget& budget);

// SVG at a scale that brings the shorter side to 128 px (1 to 8), straight alpha.
std::optional<PageBitmap> decode_svg_img(std::string_view bytes);
std::optional<PageBitmap> decode_svg_img(std::string_view bytes, ImageBudget& budget);

// The element serialised as markup, with an xmlns added when none is written.
std::optional<PageBitmap> rasterize_inline_svg(DomNode element);
std::optional<PageBitmap> rasterize_inline_svg(DomNode element, ImageBudget& budget);

// The first "path" with a "d" attribute, depth first, and its stroke colour.
std::optional<std::pair<std::string, Rgb>> find_path(DomNode element);
// Points of path data: letters and commas as spaces, numbers in pairs.
std::vector<std::pair<float, float>> path_points(std::string_view d);

// The HTML fragment serialisation of an element, itself included; U+00A0 is written
// as the character. Nothing for a non-element.
std::optional<std::string> serialize_html(DomNode element, int max_depth = 512);

}  // namespace pagedash
