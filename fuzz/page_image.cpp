// Image decoding for pages: PNG, JPEG, GIF and WebP through their libraries, BMP and
// ICO through our own decoders, with a small budget. No image comes out above the
// injected caps, and the budget is never overspent.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/page_limits.h"
#include "pagedash/image.h"

namespace {

uint32_t crc32_of(std::string_view bytes) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (char ch : bytes) c = table[(c ^ static_cast<uint8_t>(ch)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// libpng refuses a critical chunk whose checksum is wrong, and a mutation almost always
// breaks it; with the checksums made right again, mutated sizes and data reach the
// decoder and our checks after its header.
std::string with_png_checksums(std::string_view bytes) {
  std::string out(bytes);
  if (!out.starts_with("\x89PNG\r\n\x1a\n")) return out;
  std::size_t at = 8;
  while (at + 12 <= out.size()) {
    const auto byte_at = [&](std::size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(out[i])); };
    const uint32_t length = byte_at(at) << 24 | byte_at(at + 1) << 16 | byte_at(at + 2) << 8 | byte_at(at + 3);
    if (length > out.size() - at - 12) break;
    const uint32_t crc = crc32_of(std::string_view(out).substr(at + 4, length + 4));
    for (int i = 0; i < 4; ++i) out[at + 8 + length + i] = static_cast<char>(crc >> (24 - 8 * i));
    at += 12 + length;
  }
  return out;
}

}  // namespace

void fuzz_page_image(const uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  const uint8_t mode = in.byte();
  const bool with_fallback = (mode & 1) != 0;
  std::string fixed;
  std::string_view bytes = in.rest();
  if ((mode & 2) != 0) {
    fixed = with_png_checksums(bytes);
    bytes = fixed;
  }
  pagedash::ImageBudget budget;
  budget.limits = fuzz::small_page_limits();
  budget.fail_svg = true;  // the SVG path has its own harness
  auto image = with_fallback ? pagedash::decode_bytes_img(bytes, budget) : pagedash::decode_raster(bytes, budget);
  FUZZ_CHECK(budget.used_pixels <= budget.limits.image_budget_pixels);
  if (image) FUZZ_CHECK(fuzz::within(*image, budget.limits.max_image_side, budget.limits.max_image_pixels));
}
