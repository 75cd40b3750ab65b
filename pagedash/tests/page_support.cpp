/*
 * Builds, reads and encodes the RGBA bitmaps that the renderer's tests compare, and pins the fonts
 * they use. Pixels lie row by row at four bytes each, so px() turns a position into a byte offset
 * and diff() compares two bitmaps through it. A picture from solid() can pass through encode_png()
 * and base64() to become the body of a data URL.
 */
#include "pagedash/tests/page_support.h"

#include <png.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include "testsupport/testsupport.h"

namespace pagedash::test {

void use_test_fonts() {
  static const bool once = [] {
    std::string conf = (testsupport::source_dir() / "pagedash" / "tests" / "fonts.conf").string();
    setenv("FONTCONFIG_FILE", conf.c_str(), 1);
    return true;
  }();
  (void)once;
}

std::array<uint8_t, 4> px(const PageBitmap& b, uint32_t x, uint32_t y) {
  // Widening y before the product keeps the offset from wrapping at 32 bits. x and y must lie
  // inside the bitmap.
  size_t at = (static_cast<size_t>(y) * b.width + x) * 4;
  return {b.pixels[at], b.pixels[at + 1], b.pixels[at + 2], b.pixels[at + 3]};
}

bool all_opaque(const PageBitmap& b) {
  for (size_t i = 3; i < b.pixels.size(); i += 4) {
    if (b.pixels[i] != 255) return false;
  }
  return b.pixels.size() == static_cast<size_t>(b.width) * b.height * 4;
}

PageBitmap canvas(uint32_t w, uint32_t h, Rgb fill) { return solid(w, h, {fill.r, fill.g, fill.b, 255}); }

PageBitmap solid(uint32_t w, uint32_t h, std::array<uint8_t, 4> rgba) {
  PageBitmap b;
  b.width = w;
  b.height = h;
  b.pixels.resize(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < b.pixels.size(); i += 4) {
    for (int k = 0; k < 4; ++k) b.pixels[i + k] = rgba[k];
  }
  return b;
}

std::vector<std::pair<int, int>> diff(const PageBitmap& a, const PageBitmap& b) {
  std::vector<std::pair<int, int>> out;
  for (uint32_t y = 0; y < a.height; ++y) {
    for (uint32_t x = 0; x < a.width; ++x) {
      if (px(a, x, y) != px(b, x, y)) out.emplace_back(static_cast<int>(x), static_cast<int>(y));
    }
  }
  return out;
}

std::string encode_png(const PageBitmap& b) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = b.width;
  img.height = b.height;
  img.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // Without a buffer this call only computes the size; the second call writes the bytes.
  EXPECT_TRUE(png_image_write_to_memory(&img, nullptr, &size, 0, b.pixels.data(), 0, nullptr));
  std::string out(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&img, out.data(), &size, 0, b.pixels.data(), 0, nullptr));
  out.resize(size);
  return out;
}

std::string base64(const std::string& bytes) {
  static const char* kAlpha = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlpha[(acc >> bits) & 63];
    }
  }
  // Left-over bits are filled with zeros on the right: the single byte 97 gives 24, then 1 << 4 =
  // 16, so "YQ==".
  if (bits > 0) out += kAlpha[(acc << (6 - bits)) & 63];
  while (out.size() % 4 != 0) out += '=';
  return out;
}

}  // namespace pagedash::test
