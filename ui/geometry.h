#pragma once
// Points, bounds, colours and lengths: the small value types of the UI layer.

#include <cstdint>

namespace ui {

struct Point {
  float x = 0, y = 0;
};

struct Size {
  float width = 0, height = 0;
};

struct Bounds {
  float x = 0, y = 0, width = 0, height = 0;
  float right() const { return x + width; }
  float bottom() const { return y + height; }
  Point origin() const { return {x, y}; }
  Point center() const { return {x + width / 2, y + height / 2}; }
  bool contains(Point p) const { return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height; }
  Bounds intersect(const Bounds& o) const;
  bool empty() const { return width <= 0 || height <= 0; }
  bool operator==(const Bounds&) const = default;
};

// Straight (not premultiplied) colour, components in 0..1.
struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba&) const = default;
  Rgba with_alpha(float alpha) const { return {r, g, b, alpha}; }
};

// 0xRRGGBBAA.
constexpr Rgba rgba(uint32_t v) {
  return {static_cast<float>((v >> 24) & 0xff) / 255.0f, static_cast<float>((v >> 16) & 0xff) / 255.0f,
          static_cast<float>((v >> 8) & 0xff) / 255.0f, static_cast<float>(v & 0xff) / 255.0f};
}
// 0xRRGGBB, opaque.
constexpr Rgba rgb(uint32_t v) { return rgba((v << 8) | 0xff); }

// A length of the view description. Rem lengths are resolved at layout time against
// the window's rem size, which the root view sets on each render.
struct Length {
  enum Kind : uint8_t { Auto, Px, Rem, Pct };
  Kind kind = Auto;
  float value = 0;
  bool is_auto() const { return kind == Auto; }
  bool operator==(const Length&) const = default;
};

constexpr Length px(float v) { return {Length::Px, v}; }
constexpr Length rem(float v) { return {Length::Rem, v}; }
constexpr Length pct(float v) { return {Length::Pct, v}; }
constexpr Length auto_length() { return {}; }

}  // namespace ui
