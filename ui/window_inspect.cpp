// Inspection for tests and tools: the element tree as text or JSON, elements found by
// id, scroll positions, and the last frame's pixels (PNG, one pixel, the raw frame).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "base/json.h"
#include "ui/detail/list_inner.h"
#include "ui/detail/window_impl.h"

namespace ui {

using detail::Kind;
using detail::Node;

namespace {

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::Div: return "div";
    case Kind::Text: return "text";
    case Kind::Image: return "img";
    case Kind::Canvas: return "canvas";
  }
  return "?";
}

// Formats as #rrggbbaa. Channels are clamped before scaling, so a value out of range can't spill
// into extra digits; 0.5 becomes 127.5, rounds to 128 and prints as 80.
std::string hex(Rgba c) {
  char buf[16];
  auto b = [](float v) { return static_cast<unsigned>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
  snprintf(buf, sizeof buf, "#%02x%02x%02x%02x", b(c.r), b(c.g), b(c.b), b(c.a));
  return buf;
}

}  // namespace

base::Status Window::save_png(const std::string& path) const {
  if (impl_->surface.empty()) return base::Error("window has not been painted yet");
  return impl_->surface.write_png(path);
}

// Returns 0xRRGGBBAA with straight alpha. A result of 0 can mean a fully transparent pixel, a
// point outside the surface or a window not painted yet.
uint32_t Window::pixel(int x, int y) const {
  const detail::Surface& s = impl_->surface;
  if (s.empty() || x < 0 || y < 0 || x >= s.width() || y >= s.height()) return 0;
  const uint8_t* d = s.data();
  // Rows are stepped by the stride, which Cairo chooses and which may exceed width * 4. Each
  // ARGB32 pixel is one native-endian word with alpha in its top byte.
  uint32_t v = *reinterpret_cast<const uint32_t*>(d + y * s.stride() + x * 4);
  uint32_t a = v >> 24, r = (v >> 16) & 0xff, g = (v >> 8) & 0xff, b = v & 0xff;
  // Cairo stores colours premultiplied by alpha, so this divides it back out: a stored red of 64
  // at alpha 128 gives 64 * 255 / 128 = 127. Alpha 0 would divide by zero, and 255 needs no
  // change.
  if (a > 0 && a < 255) {
    r = r * 255 / a;
    g = g * 255 / a;
    b = b * 255 / a;
  }
  return (r << 24) | (g << 16) | (b << 8) | a;
}

// The pixels stay premultiplied, unlike those from pixel(). The surface keeps ownership, and a
// paint at another window size destroys it, so the pointer must not be held across paints. On
// nullptr the out parameters are left untouched.
const uint8_t* Window::frame_data(int* width, int* height, int* stride) const {
  const detail::Surface& s = impl_->surface;
  if (s.empty()) return nullptr;
  *width = s.width();
  *height = s.height();
  *stride = s.stride();
  return s.data();
}

namespace {

// Collects ids from the node up to the root, then joins them in reverse, as in "dialog>save".
// Ancestors without an id leave no gap, and a node without one yields its ancestors' path.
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
  // The node's baseline counts from its own top; adding bounds.y puts it in window coordinates, so
  // 12 in a box at y 20 gives 32.
  i.baseline = n->bounds.y + n->baseline;
  return i;
}

// Visits parents before their children. List items aren't linked through first, so they come from
// the painted set that record_list fills.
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
  // %g drops trailing zeros and keeps six significant digits: 12.0 prints as 12.
  snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
  return buf;
}

}  // namespace

std::string Window::dump_tree() const {
  std::ostringstream out;
  walk(impl_->root, 0, [&](const Node* n, int depth) {
    // Skips only this node's line; walk still goes on to its children.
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
    // An unpainted child is dropped here with its whole subtree, unlike in dump_tree.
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
    // Matches the node's own id or its complete path; part of a path finds nothing.
    if (n->id->to_string() == id || id_path(n) == id) out.push_back(info_of(n));
  });
  return out;
}

std::optional<ElementInfo> Window::find(const std::string& id) const {
  auto all = find_all(id);
  if (all.empty()) return std::nullopt;
  // With several matches, the last in tree order wins.
  return all.back();
}

void Window::set_scroll_offset(const std::string& id, Point offset) {
  walk(impl_->root, 0, [&](const Node* n, int) {
    if (!n->painted || !n->id || n->id->to_string() != id) return;
    if (n->list) {
      // A list's scrollbar offset runs negative as it scrolls down, so 40 is stored as -40;
      // scroll_offset_y flips it back.
      n->list->state.set_scrollbar_offset({0, -offset.y});
      needs_paint_ = true;
      return;
    }
    auto it = impl_->states.find(n->key);
    if (it == impl_->states.end()) return;
    it->second.scroll = offset;  // clamped to the content at the next paint
    needs_paint_ = true;
  });
}

float Window::scroll_offset_y(const std::string& id) const {
  float v = 0;
  walk(impl_->root, 0, [&](const Node* n, int) {
    if (!n->painted || !n->id || n->id->to_string() != id) return;
    // A box reports the offset its last paint settled on, so a value just set shows only after the
    // next paint.
    v = n->list ? -n->list->state.scrollbar_offset().y : n->scroll.y;
  });
  return v;
}

}  // namespace ui
