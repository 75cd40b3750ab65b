// A window's frame: render the root view into an element tree, resolve styles, lay
// out, paint with Cairo, then hit-test and dispatch pointer input on the result.

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "base/json.h"
#include "ui/app.h"
#include "braklog/braklog.h"
#include "ui/detail/node.h"
#include "ui/detail/text_system.h"
#include "ui/detail/list_inner.h"

namespace ui {

using detail::Kind;
using detail::Node;

namespace {

uint64_t mix(uint64_t a, uint64_t b) {
  a ^= b + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2);
  return a;
}

constexpr float kDefaultTextRem = 1.0f;
constexpr float kPixelsPerWheelLine = 20.0f;
constexpr double kDoubleClickMs = 500;

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::Div: return "div";
    case Kind::Text: return "text";
    case Kind::Image: return "img";
    case Kind::Canvas: return "canvas";
  }
  return "?";
}

std::string hex(Rgba c) {
  char buf[16];
  auto b = [](float v) { return static_cast<unsigned>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
  snprintf(buf, sizeof buf, "#%02x%02x%02x%02x", b(c.r), b(c.g), b(c.b), b(c.a));
  return buf;
}

void rounded_path(cairo_t* cr, Bounds b, float tl, float tr, float br, float bl) {
  float lim = std::max(0.0f, std::min(b.width, b.height) / 2);
  tl = std::clamp(tl, 0.0f, lim);
  tr = std::clamp(tr, 0.0f, lim);
  br = std::clamp(br, 0.0f, lim);
  bl = std::clamp(bl, 0.0f, lim);
  if (tl == 0 && tr == 0 && br == 0 && bl == 0) {
    cairo_rectangle(cr, b.x, b.y, b.width, b.height);
    return;
  }
  const double pi = M_PI;
  cairo_new_sub_path(cr);
  cairo_arc(cr, b.right() - tr, b.y + tr, tr, -pi / 2, 0);
  cairo_arc(cr, b.right() - br, b.bottom() - br, br, 0, pi / 2);
  cairo_arc(cr, b.x + bl, b.bottom() - bl, bl, pi / 2, pi);
  cairo_arc(cr, b.x + tl, b.y + tl, tl, pi, 3 * pi / 2);
  cairo_close_path(cr);
}

class CairoPainter : public Painter {
 public:
  explicit CairoPainter(cairo_t* cr) : cr_(cr) {}
  void fill_rect(Bounds b, Rgba c) override {
    cairo_rectangle(cr_, b.x, b.y, b.width, b.height);
    fill(c);
  }
  void fill_rounded(Bounds b, float r, Rgba c) override {
    rounded_path(cr_, b, r, r, r, r);
    fill(c);
  }
  void move_to(Point p) override { cairo_move_to(cr_, p.x, p.y); }
  void line_to(Point p) override { cairo_line_to(cr_, p.x, p.y); }
  void close_path() override { cairo_close_path(cr_); }
  void stroke(float width, Rgba c) override {
    cairo_set_source_rgba(cr_, c.r, c.g, c.b, c.a);
    cairo_set_line_width(cr_, width);
    cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
    cairo_stroke(cr_);
  }
  void fill(Rgba c) override {
    cairo_set_source_rgba(cr_, c.r, c.g, c.b, c.a);
    cairo_fill(cr_);
  }

 private:
  cairo_t* cr_;
};

cairo_surface_t* bitmap_surface(const Bitmap& bm) {
  if (bm.paint_cache) return static_cast<cairo_surface_t*>(bm.paint_cache.get());
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, bm.width, bm.height);
  cairo_surface_flush(s);
  uint8_t* dst = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  const bool bgra = bm.format == Bitmap::Format::Bgra;
  for (int y = 0; y < bm.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(dst + y * stride);
    for (int x = 0; x < bm.width; ++x) {
      size_t i = (static_cast<size_t>(y) * bm.width + x) * 4;
      if (i + 3 >= bm.pixels.size()) break;
      uint32_t r = bm.pixels[i + (bgra ? 2 : 0)], g = bm.pixels[i + 1], b = bm.pixels[i + (bgra ? 0 : 2)];
      uint32_t a = bm.pixels[i + 3];
      r = r * a / 255;
      g = g * a / 255;
      b = b * a / 255;
      row[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  cairo_surface_mark_dirty(s);
  bm.paint_cache = std::shared_ptr<void>(s, [](void* p) { cairo_surface_destroy(static_cast<cairo_surface_t*>(p)); });
  return s;
}

}  // namespace

struct ElementState {
  Point scroll;
  std::optional<double> anim_start;
  uint64_t last_frame = 0;
};

struct Hitbox {
  Node* node;
  Bounds rect;
};

struct Window::Impl {
  detail::FrameArena arenas[2];
  int cur = 0;
  Node* root = nullptr;
  layout::Tree tree;
  detail::TextSystem text;
  cairo_surface_t* surface = nullptr;
  std::unordered_map<uint64_t, ElementState> states;
  std::vector<Hitbox> hitboxes;
  std::vector<Node*> up_anywhere;
  std::unordered_set<uint64_t> hovered;
  std::unordered_set<uint64_t> hover_sensitive;  // keys whose look depends on hover
  std::unordered_set<uint64_t> pressed;
  ButtonSet held = 0;
  uint64_t frame = 0;
  bool animating = false;
  bool stop = false;
  struct Deferred {
    Node* node;
    Point offset;
  };
  std::vector<Deferred> deferred;
  double last_click_time = -1e9;
  Point last_click_pos;
  int last_click_count = 0;
  MouseEvent down_event;

  // Keyboard focus and the text input handler registered in the last frame.
  uint64_t focused = 0;
  std::unordered_map<uint64_t, Node*> focus_nodes;
  struct InputRegistration {
    uint64_t focus;
    Bounds bounds;
    std::shared_ptr<InputHandler> handler;
  };
  std::optional<InputRegistration> input;
  std::optional<Bounds> text_rect;
  bool menu_open = false;
  Point menu_at;
  // Drag and drop: a press on a draggable element, and the drag once it moved.
  std::optional<detail::Handlers::Drag> drag_candidate;
  Point drag_start;
  bool dragging = false;
  Node* drag_preview = nullptr;

  ~Impl() {
    arenas[0].reset();
    arenas[1].reset();
    if (surface) cairo_surface_destroy(surface);
  }
};

Window::Window(App& app, WindowId id, WindowOptions options, Size size)
    : impl_(std::make_unique<Impl>()), app_(&app), id_(id), options_(std::move(options)), size_(size) {}

Window::~Window() = default;

Bounds Window::bounds() const {
  Bounds b = options_.bounds.value_or(Bounds{0, 0, size_.width, size_.height});
  b.width = size_.width;
  b.height = size_.height;
  return b;
}

void Window::set_title(const std::string& title) {
  options_.title = title;
  if (platform_) platform_->set_title(title);
}

void Window::activate() {
  if (platform_) platform_->activate();
}

void Window::request_close() { app_->platform_close_request(id_); }

bool Window::animating() const { return impl_->animating; }

uint64_t Window::text_layouts_created() const { return impl_->text.created(); }
size_t Window::text_cache_size() const { return impl_->text.size(); }
size_t Window::frame_arena_bytes() const { return impl_->arenas[impl_->cur].bytes_used(); }

void Window::resize(Size s) {
  if (s.width == size_.width && s.height == size_.height) return;
  size_ = s;
  needs_paint_ = true;
}

namespace {

struct Frame {
  Window::Impl* w;
  float rem;
  double now;
};

float resolve_px(Length l, float rem, float base = 0) {
  switch (l.kind) {
    case Length::Px: return l.value;
    case Length::Rem: return l.value * rem;
    case Length::Pct: return base * l.value / 100;
    case Length::Auto: return 0;
  }
  return 0;
}

layout::Dimension dim(Length l, float rem) {
  switch (l.kind) {
    case Length::Px: return layout::px(l.value);
    case Length::Rem: return layout::px(l.value * rem);
    case Length::Pct: return layout::pct(l.value);
    case Length::Auto: return layout::auto_dim();
  }
  return {};
}

layout::Style to_layout(const Style& s, float rem) {
  layout::Style o;
  o.display = s.display;
  o.position = s.position;
  o.direction = s.direction;
  o.wrap = s.flex_wrap_mode;
  o.justify = s.justify;
  o.align_items = s.align_items;
  o.align_self = s.align_self;
  o.align_content = s.align_content;
  o.grow = s.grow;
  o.shrink = s.shrink;
  o.basis = dim(s.basis, rem);
  o.width = dim(s.width, rem);
  o.height = dim(s.height, rem);
  o.min_width = dim(s.min_width, rem);
  o.min_height = dim(s.min_height, rem);
  o.max_width = dim(s.max_width, rem);
  o.max_height = dim(s.max_height, rem);
  o.margin = {dim(s.margin_left, rem), dim(s.margin_top, rem), dim(s.margin_right, rem), dim(s.margin_bottom, rem)};
  auto pad = [&](Length l) { return l.is_auto() ? layout::px(0) : dim(l, rem); };
  o.padding = {pad(s.padding_left), pad(s.padding_top), pad(s.padding_right), pad(s.padding_bottom)};
  o.border = {resolve_px(s.border_left, rem), resolve_px(s.border_top, rem), resolve_px(s.border_right, rem),
              resolve_px(s.border_bottom, rem)};
  o.inset = {dim(s.inset_left, rem), dim(s.inset_top, rem), dim(s.inset_right, rem), dim(s.inset_bottom, rem)};
  o.gap_row = dim(s.gap_rows, rem);
  o.gap_column = dim(s.gap_columns, rem);
  o.overflow_x = s.overflow_x;
  o.overflow_y = s.overflow_y;
  return o;
}

struct GroupState {
  const std::string* name;
  bool hovered;
};

detail::TextParams text_params(const Node* n, float rem) {
  const TextStyle& t = n->text_used;
  detail::TextParams p;
  p.text = n->text;
  p.family = *t.family;
  p.size = resolve_px(*t.size, rem);
  p.weight = *t.weight;
  p.line_height = t.line_height ? resolve_px(*t.line_height, rem, p.size) : 0;
  p.italic = *t.italic;
  p.strikethrough = *t.strikethrough;
  p.align = *t.align;
  p.overflow = *t.overflow;
  p.runs = n->runs.empty() ? nullptr : &n->runs;
  return p;
}

// The layout of a text box of the given width: the natural (unwrapped) layout when it
// fits, which keeps one cache entry per text in the common case.
detail::TextEntry& text_for_width(detail::TextSystem& ts, Node* n, detail::TextParams p, float width) {
  p.width = -1;
  // Measure asks several times per frame: the unwrapped layout is looked up once.
  if (!n->natural_text) n->natural_text = &ts.get(p);
  detail::TextEntry& natural = *static_cast<detail::TextEntry*>(n->natural_text);
  ts.touch(natural);
  if (width < 0) return natural;
  bool fits = natural.width <= width + 0.01f;
  if (p.overflow == TextOverflow::Wrap) {
    if (fits && p.align == TextAlign::Left) return natural;
    p.width = width;
    return ts.get(p);
  }
  if (p.overflow == TextOverflow::Ellipsis && !fits) {
    p.width = width;
    return ts.get(p);
  }
  return natural;
}

}  // namespace

// ---- frame building -----------------------------------------------------------

namespace {

struct Builder {
  App& app;
  Window::Impl& w;
  float rem;
  double now;
  std::vector<GroupState> groups;
  std::unordered_set<uint64_t> seen;

  void prepare(Node* n, Node* parent, size_t index) {
    n->parent = parent;
    uint64_t parent_scope = parent ? parent->scope : 0;
    if (n->id) {
      n->key = mix(parent_scope, n->id->hash());
      n->scope = n->key;
      // Tolerated: both share one state, the later one wins.
      if (!seen.insert(n->key).second) BRAKLOG_DEBUG("ui", "duplicate element id {} in one frame", n->id->to_string());
    } else {
      n->key = mix(parent ? parent->key : 0x51ed27, index + 1) ^ 0x8000000000000000ull;
      n->scope = parent_scope;
    }
    n->hovered = w.hovered.count(n->key) > 0;
    n->pressed = n->hovered && w.held != 0 && w.pressed.count(n->key) > 0;
    n->used = n->style;
    n->painted = false;
    n->natural_text = nullptr;
    ElementState* st = nullptr;
    if (n->id || n->style.overflow_x == layout::Overflow::Scroll || n->style.overflow_y == layout::Overflow::Scroll) {
      st = &w.states[n->key];
      st->last_frame = w.frame;
    }
    if (n->extras) {
      auto& e = *n->extras;
      if (e.hover || e.active || !e.group.empty()) w.hover_sensitive.insert(n->key);
      // Refinements are view code: one that throws leaves the style as it was.
      auto refine = [&](const StyleRefine& f) {
        Style copy = n->used;
        if (app.guarded("style refinement of " + (n->id ? n->id->to_string() : std::string("(element)")),
                        [&] { f(copy); }))
          n->used = std::move(copy);
      };
      if (n->hovered && e.hover) refine(e.hover);
      if (n->pressed && e.active) refine(e.active);
      for (auto& [g, f] : e.group_hover) {
        for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
          if (*it->name == g) {
            if (it->hovered) refine(f);
            break;
          }
        }
      }
      if (e.animation && e.animate && st) {
        if (!st->anim_start) st->anim_start = now;
        float dur = std::max(1.0f, e.animation->duration_ms);
        float t = static_cast<float>(std::clamp((now - *st->anim_start) / dur, 0.0, 1.0));
        float v = e.animation->easing ? e.animation->easing(t) : t;
        refine([&](Style& st) { e.animate(st, v); });
        if (t < 1) w.animating = true;
      }
    }
    n->text_used = n->used.text;
    if (parent) {
      n->text_used.inherit(parent->text_used);
    } else {
      TextStyle root;
      root.size = rem_len(kDefaultTextRem);
      root.color = rgb(0x000000);
      root.weight = 400;
      root.family = std::string(kSansFamily);
      root.strikethrough = false;
      root.italic = false;
      root.align = TextAlign::Left;
      root.overflow = TextOverflow::Wrap;
      n->text_used.inherit(root);
    }
    bool pushed = false;
    if (n->extras && !n->extras->group.empty()) {
      groups.push_back({&n->extras->group, n->hovered});
      pushed = true;
    }
    size_t i = 0;
    for (Node* c = n->first; c; c = c->next) prepare(c, n, i++);
    if (pushed) groups.pop_back();
  }

  static Length rem_len(float v) { return ui::rem(v); }

  layout::NodeId build(Node* n) {
    layout::NodeId id = w.tree.add(to_layout(n->used, rem));
    n->lnode = id;
    if (n->kind == Kind::Text) {
      detail::TextSystem* ts = &w.text;
      float r = rem;
      w.tree.set_measure(id, [ts, n, r](const layout::MeasureInput& in) -> layout::Measured {
        detail::TextParams p = text_params(n, r);
        if (p.overflow != TextOverflow::Wrap) {
          detail::TextEntry& e = text_for_width(*ts, n, p, -1);
          float wdt = e.width;
          if (in.known_width) wdt = *in.known_width;
          else if (in.available_width.kind == layout::AvailableSpace::MinContent) wdt = 0;
          return {wdt, e.height, e.baseline};
        }
        if (in.known_width) {
          detail::TextEntry& e = text_for_width(*ts, n, p, *in.known_width);
          return {*in.known_width, e.height, e.baseline};
        }
        if (in.available_width.kind == layout::AvailableSpace::MinContent) {
          p.width = 1;
          p.min_content = true;
          detail::TextEntry& e = ts->get(p);
          return {e.width, e.height, e.baseline};
        }
        float avail = in.available_width.is_definite() ? in.available_width.value : -1;
        detail::TextEntry& e = text_for_width(*ts, n, p, avail);
        return {avail >= 0 ? std::min(e.width, avail) : e.width, e.height, e.baseline};
      });
    } else if (n->kind == Kind::Image && n->image) {
      float iw = static_cast<float>(n->image->width), ih = static_cast<float>(n->image->height);
      w.tree.set_measure(id, [iw, ih](const layout::MeasureInput& in) -> layout::Measured {
        float width = in.known_width.value_or(iw), height = in.known_height.value_or(ih);
        if (in.known_width && !in.known_height && iw > 0) height = ih * width / iw;
        if (in.known_height && !in.known_width && ih > 0) width = iw * height / ih;
        return {width, height, std::nullopt};
      });
    }
    for (Node* c = n->first; c; c = c->next) w.tree.append_child(id, build(c));
    return id;
  }
};

struct PaintCtx {
  App& app;
  Window::Impl& w;
  cairo_t* cr;
  float rem;
  Window* win;
};

void paint_box(PaintCtx& pc, Node* n, Bounds b) {
  cairo_t* cr = pc.cr;
  const Style& s = n->used;
  float rem = pc.rem;
  float tl = resolve_px(s.radius_tl, rem), tr = resolve_px(s.radius_tr, rem);
  float br = resolve_px(s.radius_br, rem), bl = resolve_px(s.radius_bl, rem);
  if (s.shadow != Shadow::None) {
    int rings = s.shadow == Shadow::Small ? 3 : s.shadow == Shadow::Medium ? 6 : 12;
    float dy = s.shadow == Shadow::Small ? 1 : s.shadow == Shadow::Medium ? 4 : 8;
    float alpha = 0.12f / static_cast<float>(rings);
    for (int i = rings; i >= 1; --i) {
      float e = static_cast<float>(i);
      Bounds sb{b.x - e, b.y - e + dy, b.width + 2 * e, b.height + 2 * e};
      rounded_path(cr, sb, tl + e, tr + e, br + e, bl + e);
      cairo_set_source_rgba(cr, 0, 0, 0, alpha);
      cairo_fill(cr);
    }
  }
  if (s.background && s.background->a > 0) {
    rounded_path(cr, b, tl, tr, br, bl);
    cairo_set_source_rgba(cr, s.background->r, s.background->g, s.background->b, s.background->a);
    cairo_fill(cr);
  }
  float bw_l = resolve_px(s.border_left, rem), bw_t = resolve_px(s.border_top, rem);
  float bw_r = resolve_px(s.border_right, rem), bw_b = resolve_px(s.border_bottom, rem);
  if ((bw_l > 0 || bw_t > 0 || bw_r > 0 || bw_b > 0) && s.border_colour && s.border_colour->a > 0) {
    Bounds inner{b.x + bw_l, b.y + bw_t, std::max(0.0f, b.width - bw_l - bw_r), std::max(0.0f, b.height - bw_t - bw_b)};
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    rounded_path(cr, b, tl, tr, br, bl);
    rounded_path(cr, inner, std::max(0.0f, tl - std::max(bw_l, bw_t)), std::max(0.0f, tr - std::max(bw_r, bw_t)),
                 std::max(0.0f, br - std::max(bw_r, bw_b)), std::max(0.0f, bl - std::max(bw_l, bw_b)));
    const Rgba& c = *s.border_colour;
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
    cairo_fill(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  }
}

void paint_node(PaintCtx& pc, Node* n, Point offset, Bounds clip, bool in_deferred);

// Lays out and paints the items of a virtual list that cover its viewport and the
// overdraw margin, starting from the anchor (or from the end while following it).
void paint_list(PaintCtx& pc, Node* n, Bounds b, Bounds clip) {
  detail::ListElement& L = *n->list;
  detail::ListInner& s = *L.state.inner();
  const float H = b.height, W = b.width, O = s.overdraw;
  if (std::fabs(W - s.width) > 0.01f) {
    s.width = W;
    std::fill(s.measured.begin(), s.measured.end(), 0);
  }
  s.viewport = b;
  L.painted.clear();
  if (s.count == 0) {
    s.laid_out = true;
    return;
  }
  detail::ArenaScope arena(&pc.w.arenas[pc.w.cur]);
  Builder bld{pc.app, pc.w, pc.rem, pc.app.now_ms(), {}, {}};
  std::unordered_map<size_t, float> laid;  // item -> height, laid out in this paint
  auto measure = [&](size_t i) -> float {
    auto done = laid.find(i);
    if (done != laid.end()) return done->second;
    Node* item = nullptr;
    auto it = L.rendered.find(i);
    if (it != L.rendered.end()) {
      item = it->second;
    } else {
      AnyElement e;
      pc.app.guarded("list item " + std::to_string(i), [&] { e = L.renderer(i, *pc.win, pc.app); });
      item = e.node();
      if (!item) item = div().node();  // an index the renderer cannot serve
      L.rendered[i] = item;
    }
    bld.prepare(item, n, i);
    layout::NodeId id = bld.build(item);
    pc.w.tree.compute(id, W, 1e7f, false);
    float h = pc.w.tree.layout(id).snapped.height;
    s.set_height(i, h);
    laid[i] = h;
    return h;
  };
  std::map<size_t, float> pos;  // item -> top, relative to the viewport
  auto from_end = [&]() {
    pos.clear();
    float y = H;
    size_t i = s.count;
    while (i > 0 && y > -O) {
      --i;
      y -= measure(i);
      pos[i] = y;
    }
    if (pos.begin()->first == 0 && pos.begin()->second > 0 && s.alignment == ListAlignment::Top) {
      float shift = pos.begin()->second;
      for (auto& [k, v] : pos) v -= shift;
    }
  };
  if (s.reveal) {
    size_t r = std::min(*s.reveal, s.count - 1);
    s.reveal.reset();
    float hr = measure(r);
    double top_r = s.prefix(r), cur = s.top();
    if (top_r < cur) {
      s.anchor = {r, 0};
    } else if (top_r + hr > cur + H) {
      float acc = hr;
      size_t i = r;
      while (acc < H && i > 0) acc += measure(--i);
      s.anchor = {i, std::max(0.0f, acc - H)};
    }
    s.follow_end = false;
  }
  if (s.follow_end) {
    from_end();
  } else {
    size_t ix = std::min(s.anchor.item, s.count - 1);
    float y = -s.anchor.offset;
    size_t i = ix;
    while (i < s.count && y < H + O) {
      pos[i] = y;
      y += measure(i);
      ++i;
    }
    if (i == s.count && y < H && !(ix == 0 && y - pos[0] <= H && s.alignment == ListAlignment::Top)) {
      // A gap below the last item: rest at the end.
      from_end();
    } else {
      float yt = pos[ix];
      size_t j = ix;
      while (j > 0 && yt > -O) {
        yt -= measure(--j);
        pos[j] = yt;
      }
      if (pos.begin()->first == 0 && pos.begin()->second > 0) {
        float shift = pos.begin()->second;
        for (auto& [k, v] : pos) v -= shift;
      }
    }
  }
  // The anchor becomes the first item showing at the top.
  size_t first_visible = s.count, last_visible = 0;
  for (auto& [i, y] : pos) {
    float h = laid[i];
    if (y + h > 0 && y < H) {
      first_visible = std::min(first_visible, i);
      last_visible = std::max(last_visible, i + 1);
    }
  }
  if (first_visible < s.count && !(s.follow_end && s.total() <= H)) s.anchor = {first_visible, -pos[first_visible]};
  if (first_visible == s.count) first_visible = last_visible = 0;
  s.laid_out = true;
  Bounds child_clip = clip.intersect(b);
  cairo_save(pc.cr);
  cairo_rectangle(pc.cr, b.x, b.y, b.width, b.height);
  cairo_clip(pc.cr);
  for (auto& [i, y] : pos) {
    Node* item = L.rendered[i];
    L.painted.emplace_back(i, item);
    paint_node(pc, item, {b.x, std::round(b.y + y)}, child_clip, false);
  }
  cairo_restore(pc.cr);
  if (s.scrolled) {
    s.scrolled = false;
    if (s.on_scroll) {
      ListScrollEvent ev{first_visible, last_visible, s.count, !s.follow_end};
      if (ev.is_scrolled && s.alignment == ListAlignment::Top) ev.is_scrolled = s.top() > 0.5;
      auto f = s.on_scroll;
      pc.app.defer([f, ev, win = pc.win](App& app) { f(ev, *win, app); });
    }
  }
}

void paint_node(PaintCtx& pc, Node* n, Point offset, Bounds clip, bool in_deferred) {
  const layout::NodeLayout& L = pc.w.tree.layout(n->lnode);
  if (L.hidden) return;
  if (n->deferred && !in_deferred) {
    pc.w.deferred.push_back({n, offset});
    return;
  }
  cairo_t* cr = pc.cr;
  Bounds b{L.snapped.x + offset.x, L.snapped.y + offset.y, L.snapped.width, L.snapped.height};
  n->bounds = b;
  n->baseline = L.baseline;
  n->clip = b.intersect(clip);
  n->painted = true;
  pc.w.hitboxes.push_back({n, n->clip});
  if (n->focus_id) pc.w.focus_nodes[n->focus_id] = n;
  if (n->handlers && !n->handlers->up_anywhere.empty()) pc.w.up_anywhere.push_back(n);
  const Style& s = n->used;
  if (s.opacity_level <= 0) return;
  // Leaves outside the visible area (scrolled or clipped away) cost nothing to skip.
  if (!n->first && n->clip.empty()) return;
  const bool group = s.opacity_level < 1;
  if (group) cairo_push_group(cr);
  paint_box(pc, n, b);

  const float rem = pc.rem;
  if (n->kind == Kind::Text && !n->text.empty()) {
    detail::TextParams p = text_params(n, rem);
    float width = L.rect.width;
    detail::TextEntry& e = text_for_width(pc.w.text, n, p, width);
    n->unknown_glyphs = e.unknown_glyphs;
    float x = b.x;
    if (p.overflow != TextOverflow::Wrap && e.width < width) {
      if (p.align == TextAlign::Center) x += std::round((width - e.width) / 2);
      else if (p.align == TextAlign::Right) x += std::round(width - e.width);
    }
    bool clip_text = p.overflow == TextOverflow::Clip;
    if (clip_text) {
      cairo_save(cr);
      cairo_rectangle(cr, b.x, b.y, b.width, b.height);
      cairo_clip(cr);
    }
    pc.w.text.paint(cr, e, x, b.y, *n->text_used.color);
    if (n->text_layout) n->text_layout->inner()->set(e.layout, {x, b.y});
    if (clip_text) cairo_restore(cr);
  } else if (n->kind == Kind::Image && n->image && n->image->width > 0 && n->image->height > 0) {
    cairo_surface_t* img = bitmap_surface(*n->image);
    cairo_save(cr);
    cairo_translate(cr, b.x, b.y);
    cairo_scale(cr, b.width / static_cast<float>(n->image->width), b.height / static_cast<float>(n->image->height));
    cairo_set_source_surface(cr, img, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_restore(cr);
  } else if (n->kind == Kind::Canvas && n->paint) {
    cairo_save(cr);
    CairoPainter painter(cr);
    pc.app.guarded("canvas paint", [&] { n->paint(b, painter); });
    cairo_new_path(cr);
    cairo_restore(cr);
  }
  if (n->list) paint_list(pc, n, b, n->clip);

  if (n->first) {
    const bool clip_x = s.overflow_x != layout::Overflow::Visible;
    const bool clip_y = s.overflow_y != layout::Overflow::Visible;
    Bounds child_clip = clip;
    Point child_offset = offset;
    if (clip_x || clip_y) {
      constexpr float kFar = 1e7f;
      Bounds c{clip_x ? b.x : -kFar, clip_y ? b.y : -kFar, clip_x ? b.width : 2 * kFar, clip_y ? b.height : 2 * kFar};
      child_clip = clip.intersect(c);
      cairo_save(cr);
      if (clip_x && clip_y)
        rounded_path(cr, b, resolve_px(s.radius_tl, rem), resolve_px(s.radius_tr, rem), resolve_px(s.radius_br, rem),
                     resolve_px(s.radius_bl, rem));
      else
        cairo_rectangle(cr, c.x, c.y, c.width, c.height);
      cairo_clip(cr);
      auto it = pc.w.states.find(n->key);
      if (it != pc.w.states.end()) {
        // Keep offsets inside the range the content allows now.
        ElementState& st = it->second;
        st.scroll.x = std::clamp(st.scroll.x, 0.0f, pc.w.tree.scroll_range_x(n->lnode));
        st.scroll.y = std::clamp(st.scroll.y, 0.0f, pc.w.tree.scroll_range_y(n->lnode));
        n->scroll = st.scroll;
        child_offset.x -= std::round(st.scroll.x);
        child_offset.y -= std::round(st.scroll.y);
      }
    }
    for (Node* c = n->first; c; c = c->next) paint_node(pc, c, child_offset, child_clip, false);
    if (clip_x || clip_y) cairo_restore(cr);
    // A thin scrollbar shows where a vertical scroll container is.
    if (s.overflow_y == layout::Overflow::Scroll && b.height > 0) {
      float range = pc.w.tree.scroll_range_y(n->lnode);
      if (range > 0.5f) {
        constexpr float kBarWidth = 4, kBarInset = 2, kMinThumb = 20;
        float thumb = std::max(kMinThumb, b.height * b.height / (b.height + range));
        thumb = std::min(thumb, b.height);
        float y = b.y + (b.height - thumb) * std::clamp(n->scroll.y / range, 0.0f, 1.0f);
        rounded_path(cr, {b.right() - kBarWidth - kBarInset, y, kBarWidth, thumb}, 2, 2, 2, 2);
        cairo_set_source_rgba(cr, 0.5, 0.5, 0.5, 0.6);
        cairo_fill(cr);
      }
    }
  }
  if (group) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, s.opacity_level);
  }
}

}  // namespace

namespace {

// Whether an element whose look depends on hover entered or left the hovered set; an
// idle window does not repaint for pointer moves that change nothing visible.
bool hover_changes_look(const Window::Impl& w, const std::unordered_set<uint64_t>& next) {
  for (uint64_t k : next)
    if (!w.hovered.count(k) && w.hover_sensitive.count(k)) return true;
  for (uint64_t k : w.hovered)
    if (!next.count(k) && w.hover_sensitive.count(k)) return true;
  return false;
}

}  // namespace

namespace {

void append_child(Node* parent, Node* c) {
  c->parent = parent;
  c->next = nullptr;
  if (!parent->last) {
    parent->first = parent->last = c;
  } else {
    parent->last->next = c;
    parent->last = c;
  }
}

// The application menu popup: a backdrop that takes the click outside, and the
// items of every menu (separators between menus and where the model has them).
Node* app_menu_node(Window& win, App& app, Point at) {
  (void)win;
  Div layer = div();
  layer.id("app-menu-layer").absolute().inset(px(0)).deferred().occlude();
  layer.on_mouse_down(MouseButton::Left, [](const MouseEvent&, Window& w, App&) { w.close_app_menu(); });
  layer.on_mouse_down(MouseButton::Right, [](const MouseEvent&, Window& w, App&) { w.close_app_menu(); });
  Div menu = div();
  menu.id("app-menu").absolute().left(px(at.x)).top(px(at.y)).flex().flex_col().min_w(px(200)).p_y(px(4))
      .bg(rgb(0x2b2b2b)).rounded(px(6)).border().border_color(rgb(0x444444)).shadow_md().occlude();
  menu.on_mouse_down(MouseButton::Left, [](const MouseEvent&, Window& w, App&) { w.stop_propagation(); });
  int index = 0;
  bool first_menu = true;
  for (const auto& m : app.menus()) {
    if (!first_menu) menu.child(div().id(ElementId("app-menu-separator", index++)).h(px(1)).m_y(px(4)).bg(rgb(0x444444)));
    first_menu = false;
    for (const auto& item : m.items) {
      if (item.separator()) {
        menu.child(div().id(ElementId("app-menu-separator", index++)).h(px(1)).m_y(px(4)).bg(rgb(0x444444)));
        continue;
      }
      std::string action = item.action;
      menu.child(div()
                     .id(ElementId("app-menu-item", index++))
                     .p_x(px(12))
                     .p_y(px(4))
                     .text_color(rgb(0xe6e6e6))
                     .text_size(px(13))
                     .hover([](Style& s) { s.bg(rgb(0x3d5a80)); })
                     .on_click([action](const ClickEvent&, Window& w, App&) {
                       w.close_app_menu();
                       auto a = build_action(action);
                       if (a.ok()) w.dispatch_action(*a);
                     })
                     .child(item.label));
    }
  }
  layer.child(menu);
  return layer.node();
}

}  // namespace

void Window::draw(bool rerender) {
  Impl& w = *impl_;
  if (rerender && render_root_) {
    int next = 1 - w.cur;
    w.arenas[next].reset();
    AnyElement root;
    bool ok = true;
    {
      detail::ArenaScope scope(&w.arenas[next]);
      ok = app_->guarded("render of window " + std::to_string(id_), [&] { root = render_root_(*this, *app_); });
    }
    dirty_ = false;
    ++render_count_;
    if (ok && w.dragging && w.drag_candidate && root.node()) {
      detail::ArenaScope scope(&w.arenas[next]);
      AnyElement content;
      app_->guarded("drag preview", [&] { content = w.drag_candidate->preview(*this, *app_); });
      Div holder = div();
      holder.absolute().left(px(mouse_.x)).top(px(mouse_.y)).deferred();
      if (content.node()) holder.child(content);
      w.drag_preview = holder.node();
      append_child(root.node(), w.drag_preview);
    } else if (ok) {
      w.drag_preview = nullptr;
    }
    if (ok && w.menu_open && root.node()) {
      detail::ArenaScope scope(&w.arenas[next]);
      append_child(root.node(), app_menu_node(*this, *app_, w.menu_at));
    }
    if (ok) {
      w.cur = next;
      w.root = root.node();
      w.arenas[1 - w.cur].reset();
    } else {
      // A failed render keeps the previous frame.
      w.arenas[next].reset();
    }
  }
  needs_paint_ = false;
  ++w.frame;
  w.animating = false;
  const double now = app_->now_ms();

  // Surface at the window's pixel size.
  int pw = std::max(1, static_cast<int>(std::lround(size_.width)));
  int ph = std::max(1, static_cast<int>(std::lround(size_.height)));
  if (!w.surface || cairo_image_surface_get_width(w.surface) != pw || cairo_image_surface_get_height(w.surface) != ph) {
    if (w.surface) cairo_surface_destroy(w.surface);
    w.surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
  }
  cairo_t* cr = cairo_create(w.surface);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  if (options_.opaque) cairo_set_source_rgba(cr, 1, 1, 1, 1);
  else cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);

  w.hitboxes.clear();
  w.up_anywhere.clear();
  w.deferred.clear();
  w.hover_sensitive.clear();
  w.focus_nodes.clear();
  w.input.reset();
  if (w.root) {
    Builder b{*app_, w, rem_size_, now, {}, {}};
    b.prepare(w.root, nullptr, 0);
    w.tree.clear();
    layout::NodeId lroot = b.build(w.root);
    w.tree.compute(lroot, size_.width, size_.height, true);
    PaintCtx pc{*app_, w, cr, rem_size_, this};
    Bounds all{0, 0, size_.width, size_.height};
    paint_node(pc, w.root, {0, 0}, all, false);
    for (size_t i = 0; i < w.deferred.size(); ++i) {
      auto d = w.deferred[i];
      size_t hits = w.hitboxes.size();
      paint_node(pc, d.node, d.offset, all, true);
      // The drag preview follows the pointer and is never a target.
      if (d.node == w.drag_preview) w.hitboxes.resize(hits);
    }
  }
  cairo_destroy(cr);
  cairo_surface_flush(w.surface);

  if (rerender) {
    // Element state of ids not drawn in this frame is dropped.
    for (auto it = w.states.begin(); it != w.states.end();) {
      if (it->second.last_frame != w.frame) it = w.states.erase(it);
      else ++it;
    }
  }
  w.text.end_frame();
  ++paint_count_;
  // A focused handle whose element was not drawn loses the focus.
  if (rerender && w.focused && !w.focus_nodes.count(w.focused)) w.focused = 0;
  if (InputHandler* h = active_input_handler()) {
    Bounds rect = w.input->bounds;
    std::optional<Utf16Range> r = h->marked_text_range();
    if (!r) {
      if (auto sel = h->selected_text_range()) r = sel->range;
    }
    if (r) {
      if (auto b = h->bounds_for_range(*r, w.input->bounds)) rect = *b;
    }
    if (!w.text_rect || !(w.text_rect->x == rect.x && w.text_rect->y == rect.y && w.text_rect->width == rect.width &&
                          w.text_rect->height == rect.height)) {
      w.text_rect = rect;
      if (platform_) platform_->set_text_input_rect(rect);
    }
  }

  // The hovered set may change with the new geometry.
  if (mouse_.x >= 0) {
    std::unordered_set<uint64_t> now_hovered;
    Cursor cur = Cursor::Arrow;
    bool have_cursor = false;
    for (auto it = w.hitboxes.rbegin(); it != w.hitboxes.rend(); ++it) {
      if (!it->rect.contains(mouse_)) continue;
      now_hovered.insert(it->node->key);
      if (!have_cursor && it->node->used.cursor_style) {
        cur = *it->node->used.cursor_style;
        have_cursor = true;
      }
      if (it->node->occlude) break;
    }
    if (now_hovered != w.hovered) {
      if (hover_changes_look(w, now_hovered)) needs_paint_ = true;
      w.hovered = std::move(now_hovered);
    }
    if (cur != cursor_) {
      cursor_ = cur;
      if (platform_) platform_->set_cursor(cur);
    }
  }
  if (w.animating) needs_paint_ = true;
  if (platform_) {
    platform_->present(cairo_image_surface_get_data(w.surface), pw, ph, cairo_image_surface_get_stride(w.surface));
  }
  if (present_hook_) app_->guarded("present hook", [&] { present_hook_(*this); });
}

// ---- input --------------------------------------------------------------------

namespace {

std::vector<Node*> hit_path(Window::Impl& w, Point p) {
  std::vector<Node*> out;
  for (auto it = w.hitboxes.rbegin(); it != w.hitboxes.rend(); ++it) {
    if (!it->rect.contains(p)) continue;
    out.push_back(it->node);
    if (it->node->occlude) break;
  }
  return out;
}

std::string describe(const Node* n) {
  for (; n; n = n->parent)
    if (n->id) return n->id->to_string();
  return "(element)";
}

}  // namespace

void Window::dispatch_mouse_move(Point p, ButtonSet held, Modifiers m) {
  Impl& w = *impl_;
  mouse_ = p;
  w.held = held;
  if (w.drag_candidate && (held & button_bit(MouseButton::Left))) {
    constexpr float kDragThreshold = 4;
    if (!w.dragging && std::hypot(p.x - w.drag_start.x, p.y - w.drag_start.y) > kDragThreshold) w.dragging = true;
    if (w.dragging) dirty_ = true;  // the preview follows the pointer
  }
  auto path = hit_path(w, p);
  std::unordered_set<uint64_t> hovered;
  Cursor cur = Cursor::Arrow;
  bool have_cursor = false;
  for (Node* n : path) {
    hovered.insert(n->key);
    if (!have_cursor && n->used.cursor_style) {
      cur = *n->used.cursor_style;
      have_cursor = true;
    }
  }
  if (hovered != w.hovered) {
    if (hover_changes_look(w, hovered)) needs_paint_ = true;
    w.hovered = std::move(hovered);
  }
  if (cur != cursor_) {
    cursor_ = cur;
    if (platform_) platform_->set_cursor(cur);
  }
  w.stop = false;
  for (Node* n : path) {
    if (!n->handlers) continue;
    for (auto& h : n->handlers->move) {
      MouseEvent e;
      e.position = p;
      e.local = {p.x - n->bounds.x, p.y - n->bounds.y};
      e.held = held;
      e.modifiers = m;
      app_->guarded("mouse move on " + describe(n), [&] { h(e, *this, *app_); });
    }
  }
  app_->flush();
}

void Window::dispatch_mouse_leave() {
  Impl& w = *impl_;
  mouse_ = {-1, -1};
  if (!w.hovered.empty()) {
    if (hover_changes_look(w, {})) needs_paint_ = true;
    w.hovered.clear();
  }
  app_->flush();
}

void Window::dispatch_mouse_down(Point p, MouseButton b, Modifiers m, int click_count) {
  Impl& w = *impl_;
  mouse_ = p;
  w.held |= button_bit(b);
  double now = app_->now_ms();
  if (click_count <= 0) {
    bool near = std::fabs(p.x - w.last_click_pos.x) < 4 && std::fabs(p.y - w.last_click_pos.y) < 4;
    click_count = (near && now - w.last_click_time < kDoubleClickMs) ? w.last_click_count + 1 : 1;
  }
  w.last_click_time = now;
  w.last_click_pos = p;
  w.last_click_count = click_count;
  auto path = hit_path(w, p);
  w.pressed.clear();
  for (Node* n : path) w.pressed.insert(n->key);
  MouseEvent e;
  e.position = p;
  e.button = b;
  e.held = w.held;
  e.click_count = click_count;
  e.modifiers = m;
  w.down_event = e;
  w.drag_candidate.reset();
  w.dragging = false;
  if (b == MouseButton::Left) {
    for (Node* n : path) {
      if (n->handlers && n->handlers->drag) {
        w.drag_candidate = *n->handlers->drag;
        w.drag_start = p;
        break;
      }
    }
  }
  for (uint64_t k : w.pressed)
    if (w.hover_sensitive.count(k)) needs_paint_ = true;  // active styles
  w.stop = false;
  for (Node* n : path) {
    if (n->handlers) {
      for (auto& [btn, h] : n->handlers->down) {
        if (btn != b) continue;
        e.local = {p.x - n->bounds.x, p.y - n->bounds.y};
        app_->guarded("mouse down on " + describe(n), [&] { h(e, *this, *app_); });
      }
    }
    if (w.stop || n->stop) break;
  }
  app_->flush();
}

void Window::dispatch_mouse_up(Point p, MouseButton b, Modifiers m) {
  Impl& w = *impl_;
  mouse_ = p;
  w.held &= static_cast<ButtonSet>(~button_bit(b));
  MouseEvent e;
  e.position = p;
  e.button = b;
  e.held = w.held;
  e.click_count = w.last_click_count;
  e.modifiers = m;
  // Window-wide listeners first: a drag ends wherever the pointer is.
  std::vector<Node*> anywhere = w.up_anywhere;
  for (Node* n : anywhere) {
    for (auto& h : n->handlers->up_anywhere) {
      e.local = {p.x - n->bounds.x, p.y - n->bounds.y};
      app_->guarded("mouse up on " + describe(n), [&] { h(e, *this, *app_); });
    }
  }
  auto path = hit_path(w, p);
  if (b == MouseButton::Left && w.dragging && w.drag_candidate) {
    auto drag = std::move(*w.drag_candidate);
    w.drag_candidate.reset();
    w.dragging = false;
    w.pressed.clear();  // no click after a drag
    dirty_ = true;
    for (Node* n : path) {
      if (!n->handlers) continue;
      bool taken = false;
      for (auto& [type, h] : n->handlers->drops) {
        if (type != drag.type) continue;
        app_->guarded("drop on " + describe(n), [&] { h(drag.payload.get(), *this, *app_); });
        taken = true;
        break;
      }
      if (taken) break;
    }
  }
  if (b == MouseButton::Left) w.drag_candidate.reset();
  w.stop = false;
  for (Node* n : path) {
    if (n->handlers) {
      for (auto& [btn, h] : n->handlers->up) {
        if (btn != b) continue;
        e.local = {p.x - n->bounds.x, p.y - n->bounds.y};
        app_->guarded("mouse up on " + describe(n), [&] { h(e, *this, *app_); });
      }
    }
    if (w.stop || n->stop) break;
  }
  if (b == MouseButton::Left) {
    w.stop = false;
    for (Node* n : path) {
      if (!w.pressed.count(n->key)) continue;
      if (n->handlers && !n->handlers->click.empty()) {
        ClickEvent c;
        c.down = w.down_event;
        c.down.local = {c.down.position.x - n->bounds.x, c.down.position.y - n->bounds.y};
        c.up = e;
        c.up.local = {p.x - n->bounds.x, p.y - n->bounds.y};
        c.click_count = w.down_event.click_count;
        c.modifiers = m;
        for (auto& h : n->handlers->click)
          app_->guarded("click on " + describe(n), [&] { h(c, *this, *app_); });
      }
      if (w.stop || n->stop) break;
    }
  }
  for (uint64_t k : w.pressed)
    if (w.hover_sensitive.count(k)) needs_paint_ = true;
  w.pressed.clear();
  app_->flush();
}

void Window::dispatch_wheel(Point p, float dx, float dy, bool pixels, Modifiers m) {
  Impl& w = *impl_;
  mouse_ = p;
  auto path = hit_path(w, p);
  ScrollWheelEvent e;
  e.position = p;
  e.delta_x = dx;
  e.delta_y = dy;
  e.pixels = pixels;
  e.modifiers = m;
  w.stop = false;
  for (Node* n : path) {
    if (n->handlers) {
      for (auto& h : n->handlers->wheel) {
        e.local = {p.x - n->bounds.x, p.y - n->bounds.y};
        app_->guarded("wheel on " + describe(n), [&] { h(e, *this, *app_); });
      }
    }
    if (w.stop || n->stop) break;
  }
  if (!w.stop) {
    // Default: the innermost scroll container under the pointer scrolls.
    float px_x = pixels ? dx : dx * kPixelsPerWheelLine, px_y = pixels ? dy : dy * kPixelsPerWheelLine;
    for (Node* n : path) {
      if (n->list) {
        if (px_y != 0 && n->list->state.scroll_by(px_y)) {
          dirty_ = true;
          break;
        }
        continue;
      }
      bool sx = n->used.overflow_x == layout::Overflow::Scroll, sy = n->used.overflow_y == layout::Overflow::Scroll;
      if (!sx && !sy) continue;
      auto it = w.states.find(n->key);
      if (it == w.states.end()) continue;
      float rx = w.tree.scroll_range_x(n->lnode), ry = w.tree.scroll_range_y(n->lnode);
      // Positive deltas go toward older content: up, so the offset shrinks. A container
      // already at its limit passes the wheel to the next outer one.
      Point& sc = it->second.scroll;
      float ny = sy ? std::clamp(sc.y - px_y, 0.0f, ry) : sc.y;
      float nx = sx ? std::clamp(sc.x - px_x, 0.0f, rx) : sc.x;
      if (ny != sc.y || nx != sc.x) {
        sc = {nx, ny};
        needs_paint_ = true;
        break;
      }
    }
  }
  app_->flush();
}

void Window::stop_propagation() { impl_->stop = true; }

// ---- keyboard, text and actions ------------------------------------------------

namespace {

// The focused element and its ancestors up to the root; the root alone when nothing
// is focused (or the focused element is not drawn).
std::vector<Node*> focus_path(Window::Impl& w) {
  std::vector<Node*> path;
  Node* n = nullptr;
  if (w.focused) {
    auto it = w.focus_nodes.find(w.focused);
    if (it != w.focus_nodes.end()) n = it->second;
  }
  if (!n) n = w.root;
  for (; n; n = n->parent) path.push_back(n);
  return path;
}

}  // namespace

void Window::focus(const FocusHandle& handle) {
  if (impl_->focused == handle.id()) return;
  impl_->focused = handle.id();
  needs_paint_ = true;
}

void Window::blur() { impl_->focused = 0; }

uint64_t Window::focused_id() const { return impl_->focused; }

void Window::dispatch_key_down(const KeyDownEvent& e) {
  Impl& w = *impl_;
  if (w.menu_open && e.key == "escape") {
    close_app_menu();
    app_->flush();
    return;
  }
  auto path = focus_path(w);
  w.stop = false;
  for (auto it = path.rbegin(); it != path.rend() && !w.stop; ++it) {
    Node* n = *it;
    if (!n->handlers) continue;
    for (auto& h : n->handlers->key_capture) {
      app_->guarded("key capture on " + describe(n), [&] { h(e, DispatchPhase::Capture, *this, *app_); });
      if (w.stop) break;
    }
  }
  for (size_t i = 0; i < path.size() && !w.stop; ++i) {
    Node* n = path[i];
    if (!n->handlers) continue;
    for (auto& h : n->handlers->key_down) {
      app_->guarded("key down on " + describe(n), [&] { h(e, DispatchPhase::Bubble, *this, *app_); });
      if (w.stop) break;
    }
  }
  // Super+S must not type "s": text of a chord never reaches the field.
  if (e.key_char && !e.modifiers.cmd && !e.modifiers.ctrl) {
    if (InputHandler* h = active_input_handler())
      app_->guarded("text input", [&] { h->replace_text_in_range(std::nullopt, *e.key_char); });
  }
  app_->flush();
}

void Window::dispatch_text_input(const std::string& text) {
  if (text.empty()) return;
  if (InputHandler* h = active_input_handler()) {
    app_->guarded("text input", [&] { h->replace_text_in_range(std::nullopt, text); });
    app_->flush();
    return;
  }
  KeyDownEvent e;
  e.key_char = text;
  dispatch_key_down(e);
}

void Window::dispatch_composition(const std::string& text, std::optional<Utf16Range> selected) {
  InputHandler* h = active_input_handler();
  if (!h) return;
  app_->guarded("input method composition", [&] {
    if (text.empty()) {
      // Ending a composition removes the composing text, never the selection.
      if (auto marked = h->marked_text_range()) h->replace_text_in_range(*marked, "");
      return;
    }
    h->replace_and_mark_text_in_range(std::nullopt, text, selected);
  });
  app_->flush();
}

void Window::handle_input(const FocusHandle& handle, Bounds bounds, std::shared_ptr<InputHandler> handler) {
  if (!handle || !handler) return;
  impl_->input = Impl::InputRegistration{handle.id(), bounds, std::move(handler)};
}

InputHandler* Window::active_input_handler() const {
  const Impl& w = *impl_;
  if (!w.input || !w.focused || w.input->focus != w.focused) return nullptr;
  InputHandler* h = w.input->handler.get();
  return h->accepts_text_input() ? h : nullptr;
}

std::optional<Bounds> Window::text_input_rect() const { return impl_->text_rect; }

void Window::dispatch_action(const Action& action) {
  Impl& w = *impl_;
  auto path = focus_path(w);
  w.stop = false;
  auto run = [&](Node* n, DispatchPhase phase) {
    if (!n->handlers) return;
    for (auto& [name, h] : n->handlers->actions) {
      if (name != action.name) continue;
      app_->guarded("action " + name + " on " + describe(n), [&] { h(action, phase, *this, *app_); });
      if (w.stop) return;
    }
  };
  for (auto it = path.rbegin(); it != path.rend() && !w.stop; ++it) run(*it, DispatchPhase::Capture);
  for (size_t i = 0; i < path.size() && !w.stop; ++i) run(path[i], DispatchPhase::Bubble);
  if (!w.stop) {
    auto it = app_->action_handlers_.find(action.name);
    if (it != app_->action_handlers_.end()) {
      auto f = it->second;
      app_->guarded("action " + action.name, [&] { f(action, *this, *app_); });
    }
  }
  app_->flush();
}

void Window::show_app_menu(Point at) {
  impl_->menu_open = true;
  impl_->menu_at = at;
  dirty_ = true;
}

void Window::close_app_menu() {
  if (!impl_->menu_open) return;
  impl_->menu_open = false;
  dirty_ = true;
}

bool Window::app_menu_open() const { return impl_->menu_open; }

// ---- inspection -----------------------------------------------------------------

base::Status Window::save_png(const std::string& path) const {
  if (!impl_->surface) return base::Error("window has not been painted yet");
  cairo_status_t st = cairo_surface_write_to_png(impl_->surface, path.c_str());
  if (st != CAIRO_STATUS_SUCCESS)
    return base::Error(std::string("writing ") + path + ": " + cairo_status_to_string(st), base::ErrorKind::Io);
  return {};
}

uint32_t Window::pixel(int x, int y) const {
  cairo_surface_t* s = impl_->surface;
  if (!s || x < 0 || y < 0 || x >= cairo_image_surface_get_width(s) || y >= cairo_image_surface_get_height(s))
    return 0;
  const uint8_t* d = cairo_image_surface_get_data(s);
  uint32_t v = *reinterpret_cast<const uint32_t*>(d + y * cairo_image_surface_get_stride(s) + x * 4);
  uint32_t a = v >> 24, r = (v >> 16) & 0xff, g = (v >> 8) & 0xff, b = v & 0xff;
  if (a > 0 && a < 255) {
    r = r * 255 / a;
    g = g * 255 / a;
    b = b * 255 / a;
  }
  return (r << 24) | (g << 16) | (b << 8) | a;
}

const uint8_t* Window::frame_data(int* width, int* height, int* stride) const {
  cairo_surface_t* s = impl_->surface;
  if (!s) return nullptr;
  *width = cairo_image_surface_get_width(s);
  *height = cairo_image_surface_get_height(s);
  *stride = cairo_image_surface_get_stride(s);
  return cairo_image_surface_get_data(s);
}

namespace {

std::string id_path(const Node* n) {
  std::vector<std::string> parts;
  for (; n; n = n->parent)
    if (n->id) parts.push_back(n->id->to_string());
  std::string s;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (!s.empty()) s += ">";
    s += *it;
  }
  return s;
}

ElementInfo info_of(const Node* n) {
  ElementInfo i;
  i.kind = kind_name(n->kind);
  i.id_path = id_path(n);
  i.bounds = n->bounds;
  i.text = n->text;
  i.style = n->used;
  i.text_style = n->text_used;
  i.hovered = n->hovered;
  i.unknown_glyphs = n->unknown_glyphs;
  i.baseline = n->bounds.y + n->baseline;
  return i;
}

template <typename F>
void walk(const Node* n, int depth, F&& f) {
  if (!n) return;
  f(n, depth);
  for (const Node* c = n->first; c; c = c->next) walk(c, depth + 1, f);
  if (n->list)
    for (auto& [i, c] : n->list->painted) walk(c, depth + 1, f);
}

std::string fmt_num(float v) {
  char buf[32];
  snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
  return buf;
}

}  // namespace

std::string Window::dump_tree() const {
  std::ostringstream out;
  walk(impl_->root, 0, [&](const Node* n, int depth) {
    if (!n->painted) return;
    out << std::string(static_cast<size_t>(depth) * 2, ' ') << kind_name(n->kind);
    std::string p = n->id ? id_path(n) : "";
    if (!p.empty()) out << " #" << p;
    const Bounds& b = n->bounds;
    out << " [" << fmt_num(b.x) << "," << fmt_num(b.y) << "," << fmt_num(b.width) << "," << fmt_num(b.height) << "]";
    if (n->kind == Kind::Text) out << " text=\"" << n->text << "\"";
    if (n->used.background) out << " bg=" << hex(*n->used.background);
    if (n->kind == Kind::Text) out << " color=" << hex(*n->text_used.color);
    if (n->used.opacity_level < 1) out << " opacity=" << fmt_num(n->used.opacity_level);
    if (n->used.overflow_x != layout::Overflow::Visible || n->used.overflow_y != layout::Overflow::Visible)
      out << " clip";
    if (n->hovered) out << " hovered";
    out << "\n";
  });
  return out.str();
}

std::string Window::dump_json() const {
  using base::json::Json;
  std::function<Json(const Node*)> to_json = [&](const Node* n) -> Json {
    Json j = Json::object();
    j["kind"] = kind_name(n->kind);
    if (n->id) j["id"] = id_path(n);
    j["bounds"] = Json::array({n->bounds.x, n->bounds.y, n->bounds.width, n->bounds.height});
    if (n->kind == Kind::Text) {
      j["text"] = n->text;
      j["color"] = hex(*n->text_used.color);
    }
    if (n->used.background) j["bg"] = hex(*n->used.background);
    if (n->used.opacity_level < 1) j["opacity"] = n->used.opacity_level;
    if (n->used.overflow_x != layout::Overflow::Visible || n->used.overflow_y != layout::Overflow::Visible)
      j["clip"] = true;
    if (n->hovered) j["hovered"] = true;
    Json kids = Json::array();
    for (const Node* c = n->first; c; c = c->next)
      if (c->painted) kids.push_back(to_json(c));
    if (!kids.empty()) j["children"] = std::move(kids);
    return j;
  };
  if (!impl_->root || !impl_->root->painted) return "null";
  return base::json::pretty(to_json(impl_->root));
}

std::vector<ElementInfo> Window::find_all(const std::string& id) const {
  std::vector<ElementInfo> out;
  walk(impl_->root, 0, [&](const Node* n, int) {
    if (!n->painted || !n->id) return;
    if (n->id->to_string() == id || id_path(n) == id) out.push_back(info_of(n));
  });
  return out;
}

std::optional<ElementInfo> Window::find(const std::string& id) const {
  auto all = find_all(id);
  if (all.empty()) return std::nullopt;
  return all.back();
}

void Window::set_scroll_offset(const std::string& id, Point offset) {
  walk(impl_->root, 0, [&](const Node* n, int) {
    if (!n->painted || !n->id || n->id->to_string() != id) return;
    auto it = impl_->states.find(n->key);
    if (it == impl_->states.end()) return;
    it->second.scroll = offset;  // clamped to the content at the next paint
    needs_paint_ = true;
  });
}

float Window::scroll_offset_y(const std::string& id) const {
  float v = 0;
  walk(impl_->root, 0, [&](const Node* n, int) {
    if (n->painted && n->id && n->id->to_string() == id) v = n->scroll.y;
  });
  return v;
}

}  // namespace ui
