#pragma once
// The page renderer's entry and its pipeline: parse, choose the root, build the rule
// list, build the paint and layout trees, lay out at the page width, paint.
//
//   pagedash::PageBitmap bmp = pagedash::render_html_opts(html, 1040, 0);
//
// Every call owns all of its state (document, font map, layout tree, caches); calls on
// different threads share nothing but the fetcher's TLS configuration.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "layout/layout.h"
#include "pagedash/dom.h"
#include "pagedash/style.h"

namespace pagedash {

// RGBA8, straight alpha, rows top to bottom without padding.
struct PageBitmap {
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
};

inline constexpr Rgb kBackground{12, 13, 16};
inline constexpr Rgb kDefaultTextColor{230, 230, 230};
inline constexpr uint32_t kOptNetwork = 1u;

// Bounds on what one render may allocate. The defaults are what the application uses;
// tests lower them.
struct Limits {
  uint32_t max_width = 16384;                    // wider pages are laid out at this width
  uint32_t max_rows = 32768;                     // also at most max_canvas_pixels / width rows
  uint64_t max_canvas_pixels = 64ull << 20;
  uint32_t max_image_side = 16384;               // decoded images and SVG rasters
  uint64_t max_image_pixels = 32ull << 20;
  uint64_t image_budget_pixels = 64ull << 20;    // all images and SVG rasters of one render
  size_t max_svg_bytes = 8u << 20;
  int max_depth = 512;                           // nesting levels below the root that are built
};

// What image decoding may still spend; shared by every image of one render.
struct ImageBudget {
  Limits limits;
  uint64_t used_pixels = 0;
  // Reserves w × h pixels; false (and nothing reserved) when the image is over a side
  // or area cap or the render's budget.
  bool take(uint64_t w, uint64_t h);
  // When set, every SVG rasterisation fails (the path fallback then takes over).
  bool fail_svg = false;
};

// --- Trees built from the document.

struct TextCtx {
  std::string text;
  float font_size = 16;
  float line_height = 1.25f;
  bool bold = false;
  bool monospace = false;
};

struct Inl {
  std::string text;
  std::optional<float> bg_alpha;
  std::optional<Rgb> bg;
  std::optional<Rgb> border;  // pills only
  float font_size = 16;
  float line_height = 1.25f;
  bool bold = false;
  bool underline = false;
  bool monospace = false;
  bool br = false;
  Rgb color;
};

struct Paint {
  // Text.
  std::optional<std::string> text;
  float font_size = 0;
  Rgb color;
  bool bold = false;
  float line_height = 0;
  bool underline = false;
  bool monospace = false;
  // Inline SVG fallback line, in view-box units.
  std::optional<std::vector<std::pair<float, float>>> polyline;
  Rgb polyline_color;
  float view_w = 0, view_h = 0;
  // Picture: RGBA, straight alpha.
  std::optional<std::vector<uint8_t>> image;
  uint32_t image_w = 0, image_h = 0;
  // Box.
  std::optional<Rgb> bg;
  std::optional<float> bg_alpha;
  std::optional<float> opacity;
  std::optional<Shadow> shadow;
  std::optional<BorderSide> border_top, border_right, border_bottom, border_left;
  std::optional<Rgb> border_color;
  float radius = 0;
  bool hidden = false;
};

struct Node {
  std::vector<Node> children;
  Paint paint;
  layout::NodeId layout_id = layout::kNoNode;
};

class TextSystem;  // the call's font map, shaper and glyph cache (detail/text.h)

// What building needs besides the element: the call's text system for the leaves'
// measure callbacks, the image budget, and the options word.
struct BuildEnv {
  TextSystem* text = nullptr;
  ImageBudget* images = nullptr;
  uint32_t opts = 0;
  // When set, every built element is recorded with its layout node.
  std::vector<std::pair<DomNode, layout::NodeId>>* built = nullptr;
  int depth = 0;  // nesting below the root, for the depth bound
};

Node build(DomNode element, layout::Tree& tree, const Rules& rules, Rgb color, float font_size, BuildEnv& env);
std::vector<Inl> inline_items(DomNode element, const Rules& rules, Rgb color, bool bold, bool underline,
                              bool monospace, float font_size, float line_height, int depth_left = 512);
bool is_inline_tag(std::string_view name);
std::string inner_text(DomNode node, int depth_left = 512);
std::string raw_text(DomNode node, int depth_left = 512);
DomNode find_body(DomNode node);
DomNode find_first_div(DomNode node);

// --- Painting.

// Blends every pixel of the primitive's rectangle (with rounded corners when radius > 0).
void fill_rect_blend(PageBitmap& canvas, Rgb color, float x, float y, float w, float h, float alpha, float radius);
// Paints `node` and its descendants; `text` may be null for trees without text.
void render(const Node& node, const layout::Tree& tree, TextSystem* text, PageBitmap& canvas, float parent_x,
            float parent_y, float opacity);

// --- Entry.

// Renders a page; never fails (fallback bitmaps of #0c0d10). Bit 0 of `opts` allows
// network access.
PageBitmap render_html_opts(std::string_view html, uint32_t width, uint32_t opts);
PageBitmap render_html_opts(std::string_view html, uint32_t width, uint32_t opts, const Limits& limits);

// A box in page pixels.
struct PageBox {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const PageBox&) const = default;
};

// A page after layout, before painting: the entry's steps 1 to 8 with their state kept,
// so callers can read boxes and the trees. paint() runs the rest.
class LaidOutPage {
 public:
  static LaidOutPage lay_out(std::string_view html, uint32_t width, uint32_t opts, const Limits& limits = {},
                             bool fail_svg = false);
  LaidOutPage(LaidOutPage&&) noexcept;
  LaidOutPage& operator=(LaidOutPage&&) noexcept;
  ~LaidOutPage();

  PageBitmap paint();
  // Width and height of the canvas paint() makes.
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  // The root of the paint tree; null for the fallback bitmaps.
  const Node* root() const;
  const layout::Tree& tree() const;
  // The page box of a paint node.
  PageBox box(const Node& node) const;
  // Boxes of every built element with an id attribute, in document order.
  std::vector<std::pair<std::string, PageBox>> id_boxes() const;
  // The paint node of the element with this id.
  const Node* find_id(std::string_view id) const;
  TextSystem* text() const;

 private:
  LaidOutPage();
  struct State;
  std::unique_ptr<State> s_;
  uint32_t width_ = 1, height_ = 1;
};

}  // namespace pagedash
