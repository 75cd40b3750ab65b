// Painting: the laid-out element tree into the window's surface with Cairo (boxes,
// borders, shadows, text, images, canvases, virtual lists, scroll clipping and
// scrollbars). The only file of ui/ besides the text system that sees Cairo.

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "ui/detail/frame_builder.h"
#include "ui/detail/list_inner.h"
#include "ui/detail/window_impl.h"

namespace ui {

using detail::Kind;
using detail::Node;
using detail::resolve_px;
using detail::text_for_width;
using detail::text_params;

namespace detail {

namespace {
cairo_surface_t* cairo_of(void* handle) { return static_cast<cairo_surface_t*>(handle); }
}  // namespace

Surface::~Surface() {
  if (handle_) cairo_surface_destroy(cairo_of(handle_));
}

int Surface::width() const { return cairo_image_surface_get_width(cairo_of(handle_)); }
int Surface::height() const { return cairo_image_surface_get_height(cairo_of(handle_)); }
int Surface::stride() const { return cairo_image_surface_get_stride(cairo_of(handle_)); }
const uint8_t* Surface::data() const { return cairo_image_surface_get_data(cairo_of(handle_)); }

base::Status Surface::write_png(const std::string& path) const {
  cairo_status_t st = cairo_surface_write_to_png(cairo_of(handle_), path.c_str());
  if (st != CAIRO_STATUS_SUCCESS)
    return base::Error(std::string("writing ") + path + ": " + cairo_status_to_string(st), base::ErrorKind::Io);
  return {};
}

}  // namespace detail

namespace {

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

// A thin scrollbar shows where a vertical scroll container (or a list that asked for
// one) is, and how far it is scrolled.
void paint_scrollbar(cairo_t* cr, Bounds b, float range, float scrolled) {
  if (b.height <= 0 || range <= 0.5f) return;
  constexpr float kBarWidth = 4, kBarInset = 2, kMinThumb = 20;
  float thumb = std::max(kMinThumb, b.height * b.height / (b.height + range));
  thumb = std::min(thumb, b.height);
  float y = b.y + (b.height - thumb) * std::clamp(scrolled / range, 0.0f, 1.0f);
  rounded_path(cr, {b.right() - kBarWidth - kBarInset, y, kBarWidth, thumb}, 2, 2, 2, 2);
  cairo_set_source_rgba(cr, 0.5, 0.5, 0.5, 0.6);
  cairo_fill(cr);
}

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
  detail::Builder bld{pc.app, pc.w, pc.rem, pc.app.now_ms(), {}, {}};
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
  // Measured items and the estimate for the others give the content's height.
  if (n->used.overflow_y == layout::Overflow::Scroll) {
    paint_scrollbar(pc.cr, b, static_cast<float>(s.total()) - H, -L.state.scrollbar_offset().y);
  }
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
    if (s.overflow_y == layout::Overflow::Scroll)
      paint_scrollbar(cr, b, pc.w.tree.scroll_range_y(n->lnode), n->scroll.y);
  }
  if (group) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, s.opacity_level);
  }
}

}  // namespace

void Window::Impl::paint(Window& win) {
  // Surface at the window's pixel size.
  int pw = std::max(1, static_cast<int>(std::lround(win.size_.width)));
  int ph = std::max(1, static_cast<int>(std::lround(win.size_.height)));
  cairo_surface_t* target = static_cast<cairo_surface_t*>(surface.handle_);
  if (!target || cairo_image_surface_get_width(target) != pw || cairo_image_surface_get_height(target) != ph) {
    if (target) cairo_surface_destroy(target);
    target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
    surface.handle_ = target;
  }
  cairo_t* cr = cairo_create(target);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  if (win.options_.opaque) cairo_set_source_rgba(cr, 1, 1, 1, 1);
  else cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);

  if (root) {
    PaintCtx pc{*win.app_, *this, cr, win.rem_size_, &win};
    Bounds all{0, 0, win.size_.width, win.size_.height};
    paint_node(pc, root, {0, 0}, all, false);
    for (size_t i = 0; i < deferred.size(); ++i) {
      auto d = deferred[i];
      size_t hits = hitboxes.size();
      paint_node(pc, d.node, d.offset, all, true);
      // The drag preview follows the pointer and is never a target.
      if (d.node == drag_preview) hitboxes.resize(hits);
    }
  }
  cairo_destroy(cr);
  cairo_surface_flush(target);
}

}  // namespace ui
