// Painting: the laid-out element tree into the window's surface with Cairo (boxes,
// borders, shadows, text, images, canvases, virtual lists, scroll clipping and
// scrollbars). The only file of ui/ besides the text system that sees Cairo.

#include <cairo.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <unordered_map>

#include "braklog/braklog.h"
#include "ui/detail/frame_builder.h"
#include "ui/detail/list_inner.h"
#include "ui/detail/window_impl.h"
#include "ui/keep_in_view.h"

namespace ui {

using detail::CanvasOp;
using detail::Kind;
using detail::Node;
using detail::resolve_px;
using detail::text_for_width;
using detail::text_params;

namespace detail {

namespace {
cairo_surface_t* cairo_of(void* handle) { return static_cast<cairo_surface_t*>(handle); }

// The frame's pixels (5 MB for a window of 1440 x 900) in memory of their own, asked for
// in huge pages: the first frame writes every pixel, and touching that many fresh small
// pages one by one cost the first frame over ten milliseconds (several times that on a
// virtual machine), against a few for a handful of huge ones. Where the kernel gives no
// huge pages the memory is the same as before.
struct FramePixels {
  void* base = nullptr;
  size_t length = 0;
};
constexpr size_t kFrameHugePage = size_t{2} << 20;
const cairo_user_data_key_t kFramePixelsKey{};

void release_frame_pixels(void* data) {
  auto* pixels = static_cast<FramePixels*>(data);
  munmap(pixels->base, pixels->length);
  delete pixels;
}

cairo_surface_t* create_frame_surface(int width, int height) {
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
  const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(height);
  if (stride <= 0 || bytes < kFrameHugePage) return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  // One huge page more than needed, so that the pixels can start on a boundary of one.
  const size_t length = bytes + kFrameHugePage;
  void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  const uintptr_t aligned = (reinterpret_cast<uintptr_t>(base) + kFrameHugePage - 1) & ~(kFrameHugePage - 1);
  auto* pixels = reinterpret_cast<unsigned char*>(aligned);
  // Only advice: where it is refused, small pages serve as before.
  if (madvise(pixels, bytes, MADV_HUGEPAGE) != 0) BRAKLOG_DEBUG("ui", "frame pixels without huge pages");
  cairo_surface_t* s = cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, width, height, stride);
  auto* owned = new FramePixels{base, length};
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_set_user_data(s, &kFramePixelsKey, owned, release_frame_pixels) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    release_frame_pixels(owned);
    return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  }
  return s;
}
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

const cairo_user_data_key_t kBitmapHashKey{};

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
  // The pixels' hash tells a changed picture from the same one in a new bitmap.
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t byte : bm.pixels) h = (h ^ byte) * 0x100000001b3ull;
  cairo_surface_set_user_data(s, &kBitmapHashKey, new uint64_t(h), [](void* p) { delete static_cast<uint64_t*>(p); });
  bm.paint_cache = std::shared_ptr<void>(s, [](void* p) { cairo_surface_destroy(static_cast<cairo_surface_t*>(p)); });
  return s;
}

uint64_t bitmap_hash(const Bitmap& bm) {
  auto* h = static_cast<uint64_t*>(cairo_surface_get_user_data(bitmap_surface(bm), &kBitmapHashKey));
  return h ? *h : 0;
}

void paint_box(cairo_t* cr, const Style& s, float rem, Bounds b) {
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

// A canvas draws into a list of calls: the drawing pass replays them where the frame
// changed, and their hash tells whether the canvas drew something else.
class RecordingPainter : public Painter {
 public:
  explicit RecordingPainter(std::vector<CanvasOp>& ops) : ops_(ops) {}
  void fill_rect(Bounds b, Rgba c) override { ops_.push_back({CanvasOp::FillRect, b, 0, c}); }
  void fill_rounded(Bounds b, float r, Rgba c) override { ops_.push_back({CanvasOp::FillRounded, b, r, c}); }
  void move_to(Point p) override { ops_.push_back({CanvasOp::MoveTo, {p.x, p.y, 0, 0}, 0, {}}); }
  void line_to(Point p) override { ops_.push_back({CanvasOp::LineTo, {p.x, p.y, 0, 0}, 0, {}}); }
  void close_path() override { ops_.push_back({CanvasOp::ClosePath, {}, 0, {}}); }
  void stroke(float width, Rgba c) override { ops_.push_back({CanvasOp::Stroke, {}, width, c}); }
  void fill(Rgba c) override { ops_.push_back({CanvasOp::Fill, {}, 0, c}); }

 private:
  std::vector<CanvasOp>& ops_;
};

void replay(cairo_t* cr, const std::vector<CanvasOp>& ops) {
  CairoPainter p(cr);
  for (const CanvasOp& op : ops) {
    switch (op.kind) {
      case CanvasOp::FillRect: p.fill_rect(op.b, op.colour); break;
      case CanvasOp::FillRounded: p.fill_rounded(op.b, op.f, op.colour); break;
      case CanvasOp::MoveTo: p.move_to(op.b.origin()); break;
      case CanvasOp::LineTo: p.line_to(op.b.origin()); break;
      case CanvasOp::ClosePath: p.close_path(); break;
      case CanvasOp::Stroke: p.stroke(op.f, op.colour); break;
      case CanvasOp::Fill: p.fill(op.colour); break;
    }
  }
}

// The smallest box holding both (an empty box holds nothing).
Bounds unite(Bounds a, Bounds b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  const float x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  return {x0, y0, std::max(a.right(), b.right()) - x0, std::max(a.bottom(), b.bottom()) - y0};
}

Bounds canvas_extent(const std::vector<CanvasOp>& ops) {
  Bounds out, path;
  for (const CanvasOp& op : ops) {
    switch (op.kind) {
      case CanvasOp::FillRect:
      case CanvasOp::FillRounded: out = unite(out, unite(path, op.b)); path = {}; break;
      case CanvasOp::MoveTo:
      case CanvasOp::LineTo: path = unite(path, {op.b.x, op.b.y, 0.001f, 0.001f}); break;
      case CanvasOp::ClosePath: break;
      case CanvasOp::Stroke: {
        // Round joins and caps reach half the width past the path.
        const float e = op.f / 2 + 1;
        out = unite(out, {path.x - e, path.y - e, path.width + 2 * e, path.height + 2 * e});
        path = {};
        break;
      }
      case CanvasOp::Fill: out = unite(out, path); path = {}; break;
    }
  }
  return out;
}

// What decides an element's own pixels, folded into one number per element.
struct PaintHash {
  uint64_t h = 0xcbf29ce484222325ull;
  void u64(uint64_t v) { h = (h ^ v) * 0x100000001b3ull; }
  void f(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    u64(bits);
  }
  void bounds(Bounds b) {
    f(b.x);
    f(b.y);
    f(b.width);
    f(b.height);
  }
  void colour(Rgba c) {
    f(c.r);
    f(c.g);
    f(c.b);
    f(c.a);
  }
  void colour(const std::optional<Rgba>& c) {
    u64(c ? 1 : 0);
    if (c) colour(*c);
  }
};

uint64_t mix(uint64_t a, uint64_t b) {
  a ^= b + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2);
  return a;
}

// The first pass of a frame: every element gets its place, its text layout, its
// canvas calls and its hit box, and tells what it paints (where, and a hash of how).
// Nothing is drawn: the second pass draws only where something differs from the frame
// before.
struct RecordCtx {
  App& app;
  Window::Impl& w;
  float rem;
  Window* win;
  std::unordered_map<uint64_t, Window::Impl::PaintRecord>& now;
  std::vector<Bounds>& damage;
  bool compare;  // false: the whole window is painted anyway

  // Returns the key the record went under.
  uint64_t record(uint64_t key, uint64_t sig, Bounds extent) {
    while (!now.try_emplace(key, Window::Impl::PaintRecord{sig, extent}).second) key = mix(key, 0x6b79);
    if (!compare) return key;
    auto it = w.last_paint.find(key);
    if (it == w.last_paint.end()) {
      damage.push_back(extent);
    } else if (it->second.sig != sig || !(it->second.extent == extent)) {
      damage.push_back(extent);
      damage.push_back(it->second.extent);
    }
    return key;
  }
};

void record_node(RecordCtx& rc, Node* n, Point offset, Bounds clip, bool in_deferred, uint64_t ctx);

// Lays out and records the items of a virtual list that cover its viewport and the
// overdraw margin, starting from the anchor (or from the end while following it).
// Returns what the items paint.
Bounds record_list(RecordCtx& pc, Node* n, Bounds b, Bounds clip, uint64_t ctx, PaintHash& own_hash) {
  detail::ListElement& L = *n->list;
  detail::ListInner& s = *L.state.inner();
  const float H = b.height, W = b.width, O = s.overdraw;
  if (std::fabs(W - s.width) > 0.01f) {
    s.width = W;
    std::fill(s.measured.begin(), s.measured.end(), 0);
  }
  s.viewport = b;
  L.painted.clear();
  L.scrollbar = false;
  if (s.count == 0) {
    s.laid_out = true;
    return {};
  }
  detail::ArenaScope arena(&pc.w.arenas[pc.w.cur]);
  detail::Builder bld{pc.app, pc.w, pc.rem, pc.app.now_ms(), {}, {}};
  std::unordered_map<size_t, float> laid;  // item -> height, laid out in this paint
  if (L.built_generation != pc.w.layout_generation) {
    L.built.clear();
    L.built_generation = pc.w.layout_generation;
  }
  auto measure = [&](size_t i) -> float {
    auto done = laid.find(i);
    if (done != laid.end()) return done->second;
    // Laid out under the layout the window keeps (nothing it depends on changed).
    if (auto kept = L.built.find(i); kept != L.built.end()) {
      const float h = pc.w.tree.layout(kept->second).snapped.height;
      s.set_height(i, h);  // the list's heights may have been reset meanwhile
      laid[i] = h;
      return h;
    }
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
    L.built[i] = id;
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
  Bounds extent;
  for (auto& [i, y] : pos) {
    Node* item = L.rendered[i];
    L.painted.emplace_back(i, item);
    record_node(pc, item, {b.x, std::round(b.y + y)}, child_clip, false, ctx);
    if (item->drawn) extent = unite(extent, item->extent);
  }
  // Measured items and the estimate for the others give the content's height.
  if (n->used.overflow_y == layout::Overflow::Scroll) {
    L.scrollbar = true;
    L.bar_range = static_cast<float>(s.total()) - H;
    L.bar_scrolled = -L.state.scrollbar_offset().y;
    own_hash.u64(0x5c);
    own_hash.f(L.bar_range);
    own_hash.f(L.bar_scrolled);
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
  return extent;
}


// Where a box's own painting reaches: its shadow rings spill past it.
Bounds box_reach(const Style& s, Bounds b) {
  if (s.shadow == Shadow::None) return b;
  const float e = s.shadow == Shadow::Small ? 3 : s.shadow == Shadow::Medium ? 6 : 12;
  const float dy = s.shadow == Shadow::Small ? 1 : s.shadow == Shadow::Medium ? 4 : 8;
  return {b.x - e, b.y - e + dy, b.width + 2 * e, b.height + 2 * e};
}

}  // namespace

void keep_in_view(Div& element) { element.node()->keep_in_view = true; }

namespace {

// The first descendant marked to be kept in view, without looking into nested
// scrolling boxes or lists (those keep their own).
Node* marked_in_view(Node* n) {
  for (Node* c = n->first; c; c = c->next) {
    if (c->keep_in_view) return c;
    if (c->list || c->used.overflow_y == layout::Overflow::Scroll) continue;
    if (Node* d = marked_in_view(c)) return d;
  }
  return nullptr;
}

// Scrolls a box vertically just enough to show its marked descendant whole (its top
// first when it is taller than the box), once per newly marked element: the wheel
// moves the box freely until the mark moves to another element.
void reveal_marked(layout::Tree& tree, Node* n, ElementState& st) {
  Node* k = marked_in_view(n);
  if (!k || k->lnode == layout::kNoNode || tree.layout(k->lnode).hidden) {
    st.kept_in_view = 0;
    return;
  }
  if (k->key == st.kept_in_view) return;
  st.kept_in_view = k->key;
  const layout::NodeLayout& box = tree.layout(n->lnode);
  const layout::NodeLayout& row = tree.layout(k->lnode);
  const layout::Style& bs = tree.style(n->lnode);
  const float inner_top = bs.border.top + bs.padding.top.resolve_or_zero(box.rect.width);
  const float inner_bottom = box.snapped.height - bs.border.bottom - bs.padding.bottom.resolve_or_zero(box.rect.width);
  // The row's place in the box's content (the box's snapped top holds no scroll).
  const float top = row.snapped.y - box.snapped.y;
  const float bottom = top + row.snapped.height;
  float y = st.scroll.y;
  if (bottom - y > inner_bottom) y = bottom - inner_bottom;
  if (top - y < inner_top) y = top - inner_top;
  st.scroll.y = y;
}

void record_node(RecordCtx& pc, Node* n, Point offset, Bounds clip, bool in_deferred, uint64_t ctx) {
  n->drawn = false;
  n->extent = {};
  n->text_entry = nullptr;
  n->canvas_ops = nullptr;
  n->paint_key = 0;
  n->scrollbar = false;
  const layout::NodeLayout& L = pc.w.tree.layout(n->lnode);
  if (L.hidden) return;
  if (n->deferred && !in_deferred) {
    pc.w.deferred.push_back({n, offset});
    return;
  }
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
  n->drawn = true;

  const float rem = pc.rem;
  PaintHash h;
  h.u64(ctx);
  h.bounds(b);
  h.bounds(clip);
  Bounds own;
  // The box.
  const float tl = resolve_px(s.radius_tl, rem), tr = resolve_px(s.radius_tr, rem);
  const float br = resolve_px(s.radius_br, rem), bl = resolve_px(s.radius_bl, rem);
  const float bw_l = resolve_px(s.border_left, rem), bw_t = resolve_px(s.border_top, rem);
  const float bw_r = resolve_px(s.border_right, rem), bw_b = resolve_px(s.border_bottom, rem);
  const bool has_bg = s.background && s.background->a > 0;
  const bool has_border = (bw_l > 0 || bw_t > 0 || bw_r > 0 || bw_b > 0) && s.border_colour && s.border_colour->a > 0;
  if (has_bg || has_border || s.shadow != Shadow::None) {
    own = box_reach(s, b);
    h.u64(static_cast<uint64_t>(s.shadow));
    h.colour(s.background);
    h.colour(s.border_colour);
    for (float v : {tl, tr, br, bl, bw_l, bw_t, bw_r, bw_b}) h.f(v);
  }
  // An element painted as a translucent group changes every pixel of its children.
  uint64_t child_ctx = ctx;
  if (s.opacity_level < 1) {
    h.f(s.opacity_level);
    child_ctx = mix(mix(ctx, n->key), static_cast<uint64_t>(s.opacity_level * 65536));
  }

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
    n->text_entry = &e;
    n->text_x = x;
    if (n->text_layout) n->text_layout->inner()->set(e, {x, b.y});
    Bounds reach{x + e.paint_extent.x, b.y + e.paint_extent.y, e.paint_extent.width, e.paint_extent.height};
    if (p.overflow == TextOverflow::Clip) reach = reach.intersect(b);
    own = unite(own, reach);
    h.u64(e.key_hash);
    h.f(x);
    h.colour(*n->text_used.color);
  } else if (n->kind == Kind::Image && n->image && n->image->width > 0 && n->image->height > 0) {
    own = unite(own, b);
    h.u64(bitmap_hash(*n->image));
  } else if (n->kind == Kind::Canvas && n->paint) {
    auto* ops = pc.w.arenas[pc.w.cur].make<std::vector<CanvasOp>>();
    RecordingPainter painter(*ops);
    pc.app.guarded("canvas paint", [&] { n->paint(b, painter); });
    n->canvas_ops = ops;
    own = unite(own, canvas_extent(*ops));
    for (const CanvasOp& op : *ops) {
      h.u64(op.kind);
      h.bounds(op.b);
      h.f(op.f);
      h.colour(op.colour);
    }
  }
  Bounds children;
  if (n->list) {
    children = record_list(pc, n, b, n->clip, child_ctx, h);
    if (n->list->scrollbar) own = unite(own, b);
  }

  if (n->first) {
    const bool clip_x = s.overflow_x != layout::Overflow::Visible;
    const bool clip_y = s.overflow_y != layout::Overflow::Visible;
    Bounds child_clip = clip;
    Point child_offset = offset;
    uint64_t inner_ctx = child_ctx;
    if (clip_x || clip_y) {
      constexpr float kFar = 1e7f;
      Bounds c{clip_x ? b.x : -kFar, clip_y ? b.y : -kFar, clip_x ? b.width : 2 * kFar, clip_y ? b.height : 2 * kFar};
      child_clip = clip.intersect(c);
      // A rounded clip cuts the children's corners.
      if (clip_x && clip_y && (tl > 0 || tr > 0 || br > 0 || bl > 0)) {
        PaintHash rounded;
        rounded.u64(inner_ctx);
        rounded.bounds(b);
        for (float v : {tl, tr, br, bl}) rounded.f(v);
        inner_ctx = rounded.h;
      }
      auto it = pc.w.states.find(n->key);
      if (it != pc.w.states.end()) {
        // Keep offsets inside the range the content allows now.
        ElementState& st = it->second;
        if (clip_y && s.overflow_y == layout::Overflow::Scroll) reveal_marked(pc.w.tree, n, st);
        st.scroll.x = std::clamp(st.scroll.x, 0.0f, pc.w.tree.scroll_range_x(n->lnode));
        st.scroll.y = std::clamp(st.scroll.y, 0.0f, pc.w.tree.scroll_range_y(n->lnode));
        n->scroll = st.scroll;
        child_offset.x -= std::round(st.scroll.x);
        child_offset.y -= std::round(st.scroll.y);
      }
    }
    for (Node* c = n->first; c; c = c->next) {
      record_node(pc, c, child_offset, child_clip, false, inner_ctx);
      if (c->drawn) children = unite(children, c->extent);
    }
    if (s.overflow_y == layout::Overflow::Scroll) {
      n->scrollbar = true;
      n->bar_range = pc.w.tree.scroll_range_y(n->lnode);
      n->bar_scrolled = n->scroll.y;
      h.u64(0x5b);
      h.f(n->bar_range);
      h.f(n->bar_scrolled);
      own = unite(own, b);
    }
  }
  own = own.intersect(clip);
  if (!own.empty()) n->paint_key = pc.record(n->key, h.h, own);
  n->extent = unite(own, children);
  if (n->live && n->canvas_ops) {
    n->paint_clip = clip;
    pc.w.live_canvases.push_back(n);
  }
}

// The second pass: draws what the first pass recorded, skipping every element that
// paints nothing inside the damaged area (the cairo clip keeps the rest untouched).
struct DrawCtx {
  Window::Impl& w;
  cairo_t* cr;
  float rem;
  const std::vector<Bounds>& damage;

  bool touches(Bounds b) const {
    for (const Bounds& d : damage)
      if (!b.intersect(d).empty()) return true;
    return false;
  }
};

void draw_node(DrawCtx& dc, Node* n, bool in_deferred) {
  if (!n->drawn || (n->deferred && !in_deferred) || !dc.touches(n->extent)) return;
  cairo_t* cr = dc.cr;
  const Style& s = n->used;
  const Bounds b = n->bounds;
  const float rem = dc.rem;
  const bool group = s.opacity_level < 1;
  if (group) {
    // A group is as large as the clip: without this one around what the element paints
    // (on whole pixels, so that no edge is blended), a small translucent button would
    // cost a window-sized surface and its blending.
    const double x0 = std::floor(n->extent.x), y0 = std::floor(n->extent.y);
    const double x1 = std::ceil(n->extent.x + n->extent.width), y1 = std::ceil(n->extent.y + n->extent.height);
    cairo_save(cr);
    cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
    cairo_clip(cr);
    cairo_push_group(cr);
  }
  paint_box(cr, s, rem, b);

  if (n->text_entry) {
    const bool clip_text = *n->text_used.overflow == TextOverflow::Clip;
    if (clip_text) {
      cairo_save(cr);
      cairo_rectangle(cr, b.x, b.y, b.width, b.height);
      cairo_clip(cr);
    }
    dc.w.text.paint(cr, *n->text_entry, n->text_x, b.y, *n->text_used.color);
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
  } else if (n->canvas_ops) {
    cairo_save(cr);
    replay(cr, *n->canvas_ops);
    cairo_new_path(cr);
    cairo_restore(cr);
  }
  if (n->list) {
    detail::ListElement& L = *n->list;
    if (!L.painted.empty()) {
      cairo_save(cr);
      cairo_rectangle(cr, b.x, b.y, b.width, b.height);
      cairo_clip(cr);
      for (auto& [i, item] : L.painted) draw_node(dc, item, false);
      cairo_restore(cr);
    }
    if (L.scrollbar) paint_scrollbar(cr, b, L.bar_range, L.bar_scrolled);
  }

  if (n->first) {
    const bool clip_x = s.overflow_x != layout::Overflow::Visible;
    const bool clip_y = s.overflow_y != layout::Overflow::Visible;
    if (clip_x || clip_y) {
      constexpr float kFar = 1e7f;
      Bounds c{clip_x ? b.x : -kFar, clip_y ? b.y : -kFar, clip_x ? b.width : 2 * kFar, clip_y ? b.height : 2 * kFar};
      cairo_save(cr);
      if (clip_x && clip_y)
        rounded_path(cr, b, resolve_px(s.radius_tl, rem), resolve_px(s.radius_tr, rem), resolve_px(s.radius_br, rem),
                     resolve_px(s.radius_bl, rem));
      else
        cairo_rectangle(cr, c.x, c.y, c.width, c.height);
      cairo_clip(cr);
    }
    for (Node* c = n->first; c; c = c->next) draw_node(dc, c, false);
    if (clip_x || clip_y) cairo_restore(cr);
    if (n->scrollbar) paint_scrollbar(cr, b, n->bar_range, n->bar_scrolled);
  }
  if (group) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, s.opacity_level);
    cairo_restore(cr);
  }
}

// Whole pixels covering each damaged box, inside the surface, overlapping boxes
// merged, and at most a few boxes (cairo clips and the platform uploads them one by
// one; past a handful their bounding box costs less).
std::vector<Bounds> pixel_damage(std::vector<Bounds> raw, int pw, int ph) {
  constexpr size_t kMaxRects = 8;
  std::vector<Bounds> out;
  const Bounds surface{0, 0, static_cast<float>(pw), static_cast<float>(ph)};
  for (Bounds d : raw) {
    // Antialiased edges reach into the next pixel.
    const float x0 = std::floor(d.x) - 1, y0 = std::floor(d.y) - 1;
    Bounds r = Bounds{x0, y0, std::ceil(d.right()) + 1 - x0, std::ceil(d.bottom()) + 1 - y0}.intersect(surface);
    if (r.empty()) continue;
    // Fold into any box it touches, until none does.
    for (bool merged = true; merged;) {
      merged = false;
      for (size_t i = 0; i < out.size(); ++i) {
        const Bounds& o = out[i];
        if (r.x <= o.right() && o.x <= r.right() && r.y <= o.bottom() && o.y <= r.bottom()) {
          r = unite(r, o);
          out.erase(out.begin() + static_cast<std::ptrdiff_t>(i));
          merged = true;
          break;
        }
      }
    }
    out.push_back(r);
  }
  while (out.size() > kMaxRects) {
    // Merge the pair whose bounding box adds the least area.
    size_t bi = 0, bj = 1;
    float best = std::numeric_limits<float>::max();
    for (size_t i = 0; i < out.size(); ++i) {
      for (size_t j = i + 1; j < out.size(); ++j) {
        const Bounds u = unite(out[i], out[j]);
        const float cost = u.width * u.height - out[i].width * out[i].height - out[j].width * out[j].height;
        if (cost < best) {
          best = cost;
          bi = i;
          bj = j;
        }
      }
    }
    out[bi] = unite(out[bi], out[bj]);
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(bj));
  }
  return out;
}

}  // namespace

void Window::Impl::paint(Window& win) {
  // Surface at the window's pixel size.
  int pw = std::max(1, static_cast<int>(std::lround(win.size_.width)));
  int ph = std::max(1, static_cast<int>(std::lround(win.size_.height)));
  cairo_surface_t* target = static_cast<cairo_surface_t*>(surface.handle_);
  if (!target || cairo_image_surface_get_width(target) != pw || cairo_image_surface_get_height(target) != ph) {
    if (target) cairo_surface_destroy(target);
    target = detail::create_frame_surface(pw, ph);
    surface.handle_ = target;
    repaint_all = true;
  }

  // 1. Record: places, layouts, hit boxes, and what each element paints.
  live_canvases.clear();
  std::unordered_map<uint64_t, PaintRecord> now;
  now.reserve(last_paint.size() + 16);
  std::vector<Bounds> raw;
  const Bounds all{0, 0, win.size_.width, win.size_.height};
  if (root) {
    RecordCtx rc{*win.app_, *this, win.rem_size_, &win, now, raw, !repaint_all};
    record_node(rc, root, {0, 0}, all, false, 0);
    for (size_t i = 0; i < deferred.size(); ++i) {
      auto d = deferred[i];
      size_t hits = hitboxes.size();
      // Drawn above everything before them: their own context.
      record_node(rc, d.node, d.offset, all, true, mix(0xdef, i));
      // The drag preview follows the pointer and is never a target.
      if (d.node == drag_preview) hitboxes.resize(hits);
    }
  }
  // 2. Damage: what changed, appeared or went away since the last frame.
  if (repaint_all) {
    raw.assign(1, Bounds{0, 0, static_cast<float>(pw), static_cast<float>(ph)});
  } else {
    for (const auto& [key, rec] : last_paint)
      if (!now.count(key)) raw.push_back(rec.extent);
  }
  last_paint.swap(now);
  repaint_all = false;
  damage = pixel_damage(std::move(raw), pw, ph);
  if (damage.empty()) return;

  // 3. Draw inside the damage only.
  draw_damage(win);
}

void Window::Impl::draw_damage(Window& win) {
  cairo_surface_t* target = static_cast<cairo_surface_t*>(surface.handle_);
  cairo_t* cr = cairo_create(target);
  for (const Bounds& d : damage) cairo_rectangle(cr, d.x, d.y, d.width, d.height);
  cairo_clip(cr);
  // A root that fills the window with an opaque colour paints every pixel anyway: the
  // clear under it would only fill the damage twice.
  const bool covered = root && root->drawn && root->used.opacity_level >= 1 && root->used.background &&
                       root->used.background->a >= 1 && root->used.radius_tl.value == 0 &&
                       root->used.radius_tr.value == 0 && root->used.radius_br.value == 0 &&
                       root->used.radius_bl.value == 0 && root->bounds.x <= 0 && root->bounds.y <= 0 &&
                       root->bounds.x + root->bounds.width >= win.size_.width &&
                       root->bounds.y + root->bounds.height >= win.size_.height;
  if (!covered) {
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    if (win.options_.opaque) cairo_set_source_rgba(cr, 1, 1, 1, 1);
    else cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  }
  if (root) {
    DrawCtx dc{*this, cr, win.rem_size_, damage};
    draw_node(dc, root, false);
    for (const auto& d : deferred) draw_node(dc, d.node, true);
  }
  cairo_destroy(cr);
  cairo_surface_flush(target);
}

bool Window::Impl::repaint_live(Window& win) {
  cairo_surface_t* target = static_cast<cairo_surface_t*>(surface.handle_);
  const int pw = std::max(1, static_cast<int>(std::lround(win.size_.width)));
  const int ph = std::max(1, static_cast<int>(std::lround(win.size_.height)));
  if (!root || repaint_all || !target || cairo_image_surface_get_width(target) != pw ||
      cairo_image_surface_get_height(target) != ph)
    return false;
  std::vector<Bounds> raw;
  for (Node* n : live_canvases) {
    std::vector<CanvasOp> ops;
    RecordingPainter painter(ops);
    win.app_->guarded("canvas paint", [&] { n->paint(n->bounds, painter); });
    if (ops == *n->canvas_ops) continue;
    raw.push_back(unite(canvas_extent(*n->canvas_ops), canvas_extent(ops)).intersect(n->paint_clip));
    *n->canvas_ops = std::move(ops);
    // The record no longer says what is on screen: the next full paint draws it again.
    if (auto it = last_paint.find(n->paint_key); n->paint_key && it != last_paint.end()) {
      it->second.sig = mix(it->second.sig, 0x11fe);
    }
  }
  damage = pixel_damage(std::move(raw), pw, ph);
  if (!damage.empty()) draw_damage(win);
  return true;
}

}  // namespace ui
