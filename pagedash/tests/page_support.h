#pragma once
// Helpers of the renderer's tests: pinned fonts, pixel reads and encoders that make
// small pictures in memory.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "pagedash/render.h"

namespace pagedash::test {

// Points fontconfig at the tests' own configuration; call before the first render.
void use_test_fonts();

std::array<uint8_t, 4> px(const PageBitmap& b, uint32_t x, uint32_t y);
bool all_opaque(const PageBitmap& b);
PageBitmap canvas(uint32_t w, uint32_t h, Rgb fill = kBackground);
// Pixel positions whose bytes differ between the two bitmaps (same size).
std::vector<std::pair<int, int>> diff(const PageBitmap& a, const PageBitmap& b);

// RGBA pixels of one colour.
PageBitmap solid(uint32_t w, uint32_t h, std::array<uint8_t, 4> rgba);
std::string encode_png(const PageBitmap& b);
std::string base64(const std::string& bytes);

}  // namespace pagedash::test
