// Pictures: every fixture is encoded here, in memory, with the formats' own reference
// encoders (libpng, libjpeg, giflib, libwebp) or, for BMP and ICO, byte by byte.

#include <gif_lib.h>
#include <png.h>
#include <sys/resource.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/process.h"
#include "pagedash/detail/pixels.h"
#include "pagedash/image.h"
#include "pagedash/render.h"
#include "pagedash/tests/page_support.h"
#include "testsupport/testsupport.h"

namespace pagedash {
namespace {

using test::px;
using Px = std::array<uint8_t, 4>;

// --- Encoders.

std::string png_with(uint32_t w, uint32_t h, uint32_t format, const void* pixels, const void* colormap = nullptr,
                     int colormap_entries = 0) {
  // The simplified libpng interface expects a zeroed structure with the version set before any
  // call. The number of colour map entries stays 0 for formats without a palette.
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = w;
  img.height = h;
  img.format = format;
  img.colormap_entries = static_cast<png_uint_32>(colormap_entries);
  png_alloc_size_t size = 0;
  // The first call has no buffer and only reports the size needed, and the second one writes. That
  // size may be larger than what is written, so the string is cut to the size the second call
  // returns. A row stride of 0 means tightly packed rows.
  EXPECT_TRUE(png_image_write_to_memory(&img, nullptr, &size, 0, pixels, 0, colormap));
  std::string out(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&img, out.data(), &size, 0, pixels, 0, colormap));
  out.resize(size);
  return out;
}

std::string jpeg(uint32_t w, uint32_t h, J_COLOR_SPACE space, int comps, const std::vector<uint8_t>& data,
                 bool progressive) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // The error handler has to be in place before the compressor is created, because creation can
  // already report errors through it.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  // With a null buffer libjpeg allocates the output itself and stores the pointer and size in
  // these two variables. The buffer belongs to the caller and outlives jpeg_destroy_compress,
  // hence the copy and the free at the end.
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = comps;
  c.in_color_space = space;
  // The defaults are derived from the input colour space, so that must be set first; quality and
  // the progressive script then adjust them.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 100, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < h) {
    // The library advances next_scanline itself, so the row address is computed afresh each time.
    // Row 3 of a 16 pixel wide RGB picture starts at byte 3 × 16 × 3 = 144.
    JSAMPROW row = const_cast<uint8_t*>(data.data()) + static_cast<size_t>(c.next_scanline) * w * comps;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<char*>(buf), size);
  free(buf);
  return out;
}

// Output callback for giflib: it appends each piece to the string that was handed to EGifOpen as
// user data. Returning the full length reports that everything was written.
int gif_write(GifFileType* g, const GifByteType* data, int len) {
  static_cast<std::string*>(g->UserData)->append(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
  return len;
}

// A w × h GIF of `frames` frames; frame k is filled with palette index k % 2; index 1
// is transparent when `transparent`.
std::string gif(int w, int h, int frames, bool transparent) {
  std::string out;
  int err = 0;
  GifFileType* g = EGifOpen(&out, gif_write, &err);
  // Index 0 is a red and index 1 pure blue, so a pixel tells which index it came from.
  GifColorType colors[2] = {{200, 10, 20}, {0, 0, 255}};
  ColorMapObject* map = GifMakeMapObject(2, colors);
  // Graphic control extensions belong to the 89a version of the format, so it is chosen before the
  // header is written.
  EGifSetGifVersion(g, true);
  EGifPutScreenDesc(g, w, h, 1, 0, map);
  std::vector<GifPixelType> line(static_cast<size_t>(w));
  for (int f = 0; f < frames; ++f) {
    // The four bytes are the flags, whose lowest bit turns transparency on, a delay of two bytes,
    // and the transparent index 1. The extension must come right before the image it applies to.
    GifByteType gce[4] = {static_cast<GifByteType>(transparent ? 1 : 0), 0, 0, 1};
    EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, gce);
    EGifPutImageDesc(g, 0, 0, w, h, false, nullptr);
    std::fill(line.begin(), line.end(), static_cast<GifPixelType>(f % 2));
    // In the first frame the left column is index 1 and the rest index 0. One picture thus holds
    // both a transparent or blue pixel at x 0 and a red one at x 1.
    if (f == 0) line[0] = 1;
    for (int y = 0; y < h; ++y) EGifPutLine(g, line.data(), w);
  }
  // Closing also releases the GIF handle. The colour map is freed separately, because giflib made
  // its own copy for the screen descriptor.
  EGifCloseFile(g, &err);
  GifFreeMapObject(map);
  return out;
}

std::string webp_animated(int w, int h, const std::vector<Px>& frames) {
  WebPAnimEncoderOptions eo;
  WebPAnimEncoderOptionsInit(&eo);
  WebPAnimEncoder* enc = WebPAnimEncoderNew(w, h, &eo);
  WebPConfig cfg;
  WebPConfigInit(&cfg);
  // Lossless coding lets the test compare the decoded colour exactly.
  cfg.lossless = 1;
  int ts = 0;
  for (const Px& c : frames) {
    WebPPicture pic;
    WebPPictureInit(&pic);
    pic.width = w;
    pic.height = h;
    // The lossless coder works on ARGB samples, so the picture must hold those rather than YUV.
    pic.use_argb = 1;
    PageBitmap b = test::solid(static_cast<uint32_t>(w), static_cast<uint32_t>(h), c);
    WebPPictureImportRGBA(&pic, b.pixels.data(), w * 4);
    WebPAnimEncoderAdd(enc, &pic, ts, &cfg);
    ts += 100;
    WebPPictureFree(&pic);
  }
  // A null frame ends the animation, and its timestamp is when the last frame stops. Two frames
  // are added at 0 and 100 ms, and this call passes 200.
  WebPAnimEncoderAdd(enc, nullptr, ts, nullptr);
  WebPData data;
  WebPDataInit(&data);
  WebPAnimEncoderAssemble(enc, &data);
  // The bytes are copied into the string before WebPDataClear releases them.
  std::string out(reinterpret_cast<const char*>(data.bytes), data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(enc);
  return out;
}

// Writes the low byte first, as BMP and ICO store their numbers: 0x1234 becomes 34 12. The 32-bit
// version writes its low half first for the same reason.
void put16(std::string& s, uint32_t v) { s += static_cast<char>(v & 0xff), s += static_cast<char>((v >> 8) & 0xff); }
void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}

// A DIB (40-byte header) of the 2 × 2 picture red, green / blue, white (top row first),
// with alpha 128 on the top-left pixel at 32 bits.
std::string dib(int bpp, bool top_down, bool ico_mask) {
  const Px pix[2][2] = {{{255, 0, 0, 128}, {0, 255, 0, 255}}, {{0, 0, 255, 255}, {255, 255, 255, 255}}};
  std::string s;
  put32(s, 40);
  put32(s, 2);
  // Inside an icon the header's height counts the colour rows and the mask rows together, so 2
  // rows are declared as 4. A negative height says that the top row is stored first.
  int32_t h = (ico_mask ? 4 : 2) * (top_down ? -1 : 1);
  put32(s, static_cast<uint32_t>(h));
  put16(s, 1);
  put16(s, static_cast<uint32_t>(bpp));
  put32(s, 0);
  put32(s, 0);
  put32(s, 2835), put32(s, 2835);
  // The palette has one entry per pixel of the picture and is present only at 8 bits.
  put32(s, bpp == 8 ? 4 : 0);
  put32(s, 0);
  if (bpp == 8) {
    for (int y = 0; y < 2; ++y) {
      // Palette entries are stored as blue, green, red and a zero byte, in reading order of the
      // pixels.
      for (int x = 0; x < 2; ++x) s += {static_cast<char>(pix[y][x][2]), static_cast<char>(pix[y][x][1]),
                                        static_cast<char>(pix[y][x][0]), 0};
    }
  }
  for (int r = 0; r < 2; ++r) {
    // Bottom-up files begin with the last row: for r = 0 this picks picture row 1.
    int y = top_down ? r : 1 - r;
    // Each row is built apart so that it can be padded to a multiple of 4 bytes, as the format
    // demands. Two pixels take 2 bytes at 8 bits, padded to 4, and 6 bytes at 24 bits, padded to
    // 8; at 32 bits the 8 bytes need nothing.
    std::string row;
    for (int x = 0; x < 2; ++x) {
      const Px& p = pix[y][x];
      // This index matches the palette order above, so the bottom right pixel gets 1 × 2 + 1 = 3,
      // which is white.
      if (bpp == 8) row += static_cast<char>(y * 2 + x);
      if (bpp >= 24) row += {static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0])};
      if (bpp == 32) row += static_cast<char>(p[3]);
    }
    while (row.size() % 4 != 0) row += '\0';
    s += row;
  }
  if (ico_mask) {
    // Mask bit set (transparent) on the bottom-right pixel.
    for (int r = 0; r < 2; ++r) {
      // The mask follows the same row order as the colours.
      int y = top_down ? r : 1 - r;
      // One bit stands for one pixel, the highest bit of the first byte being x = 0, so 0x40 marks
      // x = 1. Writing 32 bits puts that byte first and fills the row to its 4 byte multiple.
      put32(s, y == 1 ? 0x40 : 0);
    }
  }
  return s;
}

std::string bmp(int bpp, bool top_down) {
  std::string d = dib(bpp, top_down, false);
  std::string s = "BM";
  // The file header takes 14 bytes, and its size field covers the whole file.
  put32(s, static_cast<uint32_t>(14 + d.size()));
  put32(s, 0);
  // Offset of the pixels: 14 + 40 = 54, or 70 at 8 bits, where four palette entries of 4 bytes lie
  // in between.
  put32(s, 14 + 40 + (bpp == 8 ? 16 : 0));
  return s + d;
}

std::string ico(const std::vector<std::pair<int, std::string>>& entries) {
  std::string s;
  put16(s, 0), put16(s, 1), put16(s, static_cast<uint32_t>(entries.size()));
  // The pictures start after the 6 byte header and one 16 byte directory entry each, so with two
  // entries the first lies at byte 38.
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(entries.size());
  for (const auto& [size, data] : entries) {
    // The size byte serves as both width and height in the directory. It is what the caller claims
    // and need not match the picture inside; likewise 32 bits are declared below whatever the data
    // holds.
    s += static_cast<char>(size), s += static_cast<char>(size), s += '\0', s += '\0';
    put16(s, 1), put16(s, 32);
    put32(s, static_cast<uint32_t>(data.size()));
    put32(s, offset);
    offset += static_cast<uint32_t>(data.size());
  }
  // The data must follow in directory order, since the offsets were added up in that order.
  for (const auto& e : entries) s += e.second;
  return s;
}

// --- Decoding.

TEST(Decode, RasterFormats) {
  std::vector<uint8_t> rgb;
  for (int i = 0; i < 16 * 16; ++i) rgb.insert(rgb.end(), {200, 100, 50});
  std::vector<uint8_t> grey(16 * 16, 90);
  std::vector<uint8_t> cmyk;
  for (int i = 0; i < 16 * 16; ++i) cmyk.insert(cmyk.end(), {255, 255, 255, 255});  // inverted CMYK: white
  // The indices put palette entry 0 on one diagonal and entry 1 on the other, so (0, 0) is
  // transparent red and (1, 0) opaque green.
  uint8_t palette_px[4] = {0, 1, 1, 0};
  uint8_t palette[2 * 4] = {255, 0, 0, 0, 0, 255, 0, 255};  // RGBA entries; entry 0 transparent
  // This format takes linear light samples. Only 0 and 65535 are used, because the ends of the
  // scale stay 0 and 255 whatever transfer curve the decoder applies.
  uint16_t deep[2 * 2 * 4] = {65535, 0, 0, 65535, 0, 65535, 0, 65535, 0, 0, 65535, 65535, 65535, 65535, 65535, 0};
  uint8_t greys[4] = {0, 80, 160, 255};
  PageBitmap rgba = test::solid(3, 2, {10, 20, 30, 255});

  // Each case checks the size and the top left pixel. The tolerance is above 0 only for JPEG,
  // which loses precision. In the first icon case the PNG is really 3 × 2 but listed as 1, and the
  // 2 × 2 bitmap listed as 2 wins: the size in the directory counts, not the size of the picture
  // inside.
  struct Case {
    const char* name;
    std::string bytes;
    uint32_t w, h;
    Px first;
    int tolerance;
  } cases[] = {
      {"png rgba", test::encode_png(rgba), 3, 2, {10, 20, 30, 255}, 0},
      {"png palette tRNS", png_with(2, 2, PNG_FORMAT_RGBA_COLORMAP, palette_px, palette, 2), 2, 2, {255, 0, 0, 0}, 0},
      {"png 16-bit", png_with(2, 2, PNG_FORMAT_LINEAR_RGB_ALPHA, deep), 2, 2, {255, 0, 0, 255}, 0},
      {"png grey", png_with(2, 2, PNG_FORMAT_GRAY, greys), 2, 2, {0, 0, 0, 255}, 0},
      {"jpeg baseline", jpeg(16, 16, JCS_RGB, 3, rgb, false), 16, 16, {200, 100, 50, 255}, 3},
      {"jpeg progressive", jpeg(16, 16, JCS_RGB, 3, rgb, true), 16, 16, {200, 100, 50, 255}, 3},
      {"jpeg grey", jpeg(16, 16, JCS_GRAYSCALE, 1, grey, false), 16, 16, {90, 90, 90, 255}, 2},
      {"jpeg cmyk", jpeg(16, 16, JCS_CMYK, 4, cmyk, false), 16, 16, {255, 255, 255, 255}, 3},
      {"gif transparent index", gif(3, 2, 1, true), 3, 2, {0, 0, 0, 0}, 0},
      {"gif animated", gif(3, 2, 3, false), 3, 2, {0, 0, 255, 255}, 0},
      {"webp animated", webp_animated(4, 4, {{0, 200, 0, 255}, {200, 0, 0, 255}}), 4, 4, {0, 200, 0, 255}, 0},
      {"bmp 8 bottom-up", bmp(8, false), 2, 2, {255, 0, 0, 255}, 0},
      {"bmp 24 top-down", bmp(24, true), 2, 2, {255, 0, 0, 255}, 0},
      {"bmp 24 bottom-up", bmp(24, false), 2, 2, {255, 0, 0, 255}, 0},
      {"bmp 32 bottom-up", bmp(32, false), 2, 2, {255, 0, 0, 128}, 0},
      {"ico bmp entry beats smaller png", ico({{1, test::encode_png(rgba)}, {2, dib(24, false, true)}}), 2, 2,
       {255, 0, 0, 255}, 0},
      {"ico png entry beats smaller bmp", ico({{2, dib(24, false, true)}, {3, test::encode_png(rgba)}}), 3, 2,
       {10, 20, 30, 255}, 0},
  };
  for (const Case& c : cases) {
    auto img = decode_bytes_img(c.bytes);
    ASSERT_TRUE(img) << c.name;
    EXPECT_EQ(img->width, c.w) << c.name;
    EXPECT_EQ(img->height, c.h) << c.name;
    Px got = px(*img, 0, 0);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], c.first[k], c.tolerance) << c.name << " channel " << k;
  }
  // Second pixels that tell the layouts apart.
  EXPECT_EQ(px(*decode_bytes_img(bmp(24, false)), 0, 1), (Px{0, 0, 255, 255}));
  EXPECT_EQ(px(*decode_bytes_img(bmp(8, true)), 1, 0), (Px{0, 255, 0, 255}));
  auto icon = decode_bytes_img(ico({{2, dib(24, false, true)}}));
  EXPECT_EQ(px(*icon, 1, 1)[3], 0);    // the mask
  // A 24-bit entry has no alpha of its own, so outside the mask the pixel is opaque.
  EXPECT_EQ(px(*icon, 0, 1)[3], 255);
  EXPECT_EQ(px(*decode_bytes_img(png_with(2, 2, PNG_FORMAT_RGBA_COLORMAP, palette_px, palette, 2)), 1, 0),
            (Px{0, 255, 0, 255}));
  // Index 0 stays opaque next to the transparent column at x 0.
  EXPECT_EQ(px(*decode_bytes_img(gif(3, 2, 1, true)), 1, 0), (Px{200, 10, 20, 255}));
  // Still WebP, lossy and lossless with alpha.
  PageBitmap half = test::solid(8, 8, {40, 80, 120, 100});
  uint8_t* out = nullptr;
  // The stride is 8 pixels × 4 bytes = 32. The encoder allocates the output, which therefore goes
  // back through WebPFree once the string has copied it.
  size_t n = WebPEncodeLosslessRGBA(half.pixels.data(), 8, 8, 32, &out);
  auto lossless = decode_bytes_img(std::string(reinterpret_cast<char*>(out), n));
  WebPFree(out);
  ASSERT_TRUE(lossless);
  // Colour and alpha come back exactly, which means the decoder returns straight alpha and does
  // not multiply the colour by it.
  EXPECT_EQ(px(*lossless, 3, 3), (Px{40, 80, 120, 100}));
  n = WebPEncodeRGBA(test::solid(8, 8, {40, 80, 120, 255}).pixels.data(), 8, 8, 32, 90, &out);
  auto lossy = decode_bytes_img(std::string(reinterpret_cast<char*>(out), n));
  WebPFree(out);
  ASSERT_TRUE(lossy);
  EXPECT_NEAR(px(*lossy, 3, 3)[2], 120, 6);

  // Three of these begin with the signature of a real format but hold no picture. Recognising a
  // signature must therefore not be enough to return one.
  for (std::string junk : {std::string("hello, not a picture"), std::string("\x89PNG\r\n\x1a\n broken", 16),
                           std::string("GIF89a"), std::string("BM")}) {
    EXPECT_FALSE(decode_bytes_img(junk)) << junk;
  }
}

TEST(Decode, Base64IsLenientAboutSpaceAndPaddingOnly) {
  EXPECT_EQ(base::base64::decode("aGVs\nbG8=\r\n", base::base64::kLenient), "hello");
  // Five bytes need a single equals sign at the end. Two are accepted here, and none at all in the
  // next line.
  EXPECT_EQ(base::base64::decode(" a G V s b G 8 = = ", base::base64::kLenient), "hello");
  EXPECT_EQ(base::base64::decode("aGVsbG8", base::base64::kLenient), "hello");
  EXPECT_FALSE(base::base64::decode("aGVs*bG8=", base::base64::kLenient));
  // The minus sign belongs to the URL variant of base64, which this mode refuses like any other
  // foreign character.
  EXPECT_FALSE(base::base64::decode("aGVs-bG8=", base::base64::kLenient));
}

// --- Limits.

std::string png_declaring(uint32_t w, uint32_t h) {
  // Signature, IHDR with the declared size, IEND: no pixel data at all.
  auto crc = [](const std::string& data) {
    uint32_t c = 0xffffffffu;
    for (unsigned char ch : data) {
      c ^= ch;
      // Bitwise CRC-32 as PNG uses it: 0u - (c & 1) is all ones when the lowest bit is set and 0
      // otherwise, so the polynomial is applied without a branch.
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1)));
    }
    return c ^ 0xffffffffu;
  };
  // PNG numbers are stored high byte first, unlike those of BMP and ICO above.
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  // The width, the height and five more bytes make the 13 bytes of an IHDR chunk: 8 bits a
  // channel, RGBA, and default methods. The length 5 is passed because the literal contains zero
  // bytes that would otherwise end it.
  std::string ihdr = "IHDR" + be32(w) + be32(h) + std::string("\x08\x06\x00\x00\x00", 5);
  std::string iend = "IEND";
  // A chunk is its length, type, data and CRC. The CRC covers type and data but not the length,
  // and it is correct here, so a refusal cannot come from a damaged header.
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + ihdr + be32(crc(ihdr)) + be32(0) + iend + be32(crc(iend));
}

// A chunk whose declared length runs past the end of the data. libpng allocates a text
// chunk's declared size before reading it; the decoder keeps such a chunk from libpng,
// which must not change which pictures decode.
TEST(Limits, ChunksLongerThanTheirDataDecodeAsTruncatedPictures) {
  const std::string png = test::encode_png(test::solid(3, 2, {10, 20, 30, 255}));
  // The end chunk has no data, so it takes 12 bytes: length, type and CRC of 4 each.
  const size_t iend = png.size() - 12;
  // The signature is 8 bytes and the IHDR chunk 4 + 4 + 13 + 4 = 25, so the next chunk starts at
  // byte 33.
  const size_t after_ihdr = 8 + 25;
  // The declared length is 2^31 - 1, but only four bytes of data follow the type. The count of 12
  // takes in the zero that ends the literal, which is also the end of the keyword.
  const std::string huge_text = std::string("\x7f\xff\xff\xfftEXtkey", 12);
  // What decides is whether the pixel data can still be reached: damage after it leaves the
  // picture readable, while an overlong chunk before it swallows the pixels.
  struct Case {
    const char* name;
    std::string bytes;
    bool decodes;
  } cases[] = {
      {"junk after the end chunk", png + std::string(100, '\xff'), true},
      {"huge text chunk before the pixels", png.substr(0, after_ihdr) + huge_text + png.substr(after_ihdr), false},
      {"huge text chunk after the pixels", png.substr(0, iend) + huge_text, true},
      {"cut inside the end chunk", png.substr(0, png.size() - 2), true},
      {"signature only", png.substr(0, 8), false},
      {"shorter than a signature", png.substr(0, 5), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImageBudget budget;
    auto image = decode_raster(c.bytes, budget);
    EXPECT_EQ(image.has_value(), c.decodes);
    if (image) {
      // The last pixel of the last row is compared, so a picture that was only partly filled would
      // fail.
      EXPECT_EQ(px(*image, 2, 1), (Px{10, 20, 30, 255}));
    }
  }
}

// Highest resident memory of the process so far, which Linux reports in KiB. It does not fall when
// memory is freed, so even a short-lived allocation that was touched leaves a mark.
long peak_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

TEST(Limits, HugeDeclaredSizesAreRefusedBeforeAllocating) {
  long before = peak_kib();
  EXPECT_FALSE(decode_bytes_img(png_declaring(60000, 60000)));
  EXPECT_FALSE(decode_svg_img(R"(<svg xmlns="http://www.w3.org/2000/svg" width="100000" height="100000"/>)"));
  PageBitmap page = render_html_opts(
      "<body><img src='data:image/png;base64," + test::base64(png_declaring(60000, 60000)) + "'></body>", 100, 0);
  // The refused picture does not stop the page: its place is filled with the placeholder colour.
  EXPECT_EQ(test::px(page, 20, 20), (Px{42, 44, 50, 255}));
  EXPECT_LT(peak_kib() - before, 64 * 1024);  // 60000² pixels would be 13 GiB
}

TEST(Limits, OversizedSvgInputIsNotParsed) {
  std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"><rect width="4" height="4"/>)";
  // The same markup decodes when it is short, so the refusal below is due to the 9 MiB of spaces
  // alone.
  EXPECT_TRUE(decode_svg_img(svg + "</svg>"));
  svg += std::string(9u << 20, ' ') + "</svg>";
  EXPECT_FALSE(decode_svg_img(svg));
}

TEST(Limits, OneGifFrameOfTenThousand) {
  ImageBudget budget;
  auto img = decode_bytes_img(gif(2, 2, 10000, false), budget);
  ASSERT_TRUE(img);
  // Only one frame of 2 × 2 is charged to the budget, whatever the number of frames.
  EXPECT_EQ(budget.used_pixels, 4u);
  // Red is index 0, which fills this pixel in the first frame. The last frame is number 9999, an
  // odd one, and would show blue.
  EXPECT_EQ(px(*img, 1, 1), (Px{200, 10, 20, 255}));
}

TEST(Limits, RenderBudgetLoadsTheImagesThatFit) {
  PageBitmap big = test::solid(2048, 2048, {0, 255, 0, 255});
  std::string src = "data:image/png;base64," + test::base64(test::encode_png(big));
  std::string html = "<body style='margin:0'>";
  for (int i = 0; i < 3; ++i) html += "<img id='i" + std::to_string(i) + "' src='" + src + "' width='10' height='10'>";
  html += "</body>";
  Limits limits;
  // Each picture has 2048 × 2048 = 4 Mi pixels. Two take 8 Mi of the 10 Mi allowed, and a third
  // would need 12 Mi. The decoded size is what counts, not the 10 × 10 box, and each element pays
  // even though all three name the same source.
  limits.image_budget_pixels = 10ull << 20;
  auto page = LaidOutPage::lay_out(html, 50, 0, limits);
  EXPECT_TRUE(page.find_id("i0")->paint.image);
  EXPECT_TRUE(page.find_id("i1")->paint.image);
  EXPECT_FALSE(page.find_id("i2")->paint.image);
}

TEST(Limits, EachCapHoldsAtItsEdge) {
  Limits small;
  small.max_image_side = 100;
  small.max_image_pixels = 5000;
  small.image_budget_pixels = 8000;
  // The rows run in order against one budget, so each result depends on the takes before it.
  struct Take {
    uint64_t w, h;
    bool ok;
  } takes[] = {
      {100, 50, true},   // side and area at their caps: 5000 used
      {101, 1, false},   // one past the side
      {1, 101, false},
      {71, 71, false},   // 5041 pixels: past the area cap
      {0, 10, false},
      {60, 50, true},    // 3000 more: the budget's 8000 exactly
      {1, 1, false},     // the budget is spent
  };
  ImageBudget budget;
  budget.limits = small;
  for (const auto& t : takes) EXPECT_EQ(budget.take(t.w, t.h), t.ok) << t.w << "×" << t.h;
  // Reaching exactly 5000 + 3000 also proves that a refused take charges nothing.
  EXPECT_EQ(budget.used_pixels, 8000u);

  // SVG input: the byte cap itself passes, one byte more is refused unread.
  Limits svg_cap;
  svg_cap.max_svg_bytes = 200;
  const std::string open = R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4">)";
  const std::string close = "</svg>";
  // The spaces between the tags fill the document to exactly 200 bytes.
  const std::string at_cap = open + std::string(200 - open.size() - close.size(), ' ') + close;
  ImageBudget at;
  at.limits = svg_cap;
  EXPECT_TRUE(decode_svg_img(at_cap, at));
  ImageBudget over;
  over.limits = svg_cap;
  EXPECT_FALSE(decode_svg_img(open + std::string(201 - open.size() - close.size(), ' ') + close, over));

  // The page: wider requests are laid out at max_width; the height stops at max_rows and
  // at max_canvas_pixels / width.
  Limits page;
  page.max_width = 100;
  page.max_rows = 300;
  page.max_canvas_pixels = 100 * 200;
  const std::string tall = "<body style='margin:0'><div style='height:5000px'></div></body>";
  // The smaller height cap wins. At width 100 the canvas allows 20000 / 100 = 200 rows, below the
  // cap of 300. At width 50 it would allow 400, so the row cap of 300 applies. A request for 101
  // is laid out as 100.
  struct Lay {
    uint32_t width;
    uint32_t want_w, want_h;
  } lays[] = {{100, 100, 200}, {101, 100, 200}, {50, 50, 300}};
  for (const auto& l : lays) {
    auto laid = LaidOutPage::lay_out(tall, l.width, 0, page);
    EXPECT_EQ(laid.width(), l.want_w) << l.width;
    EXPECT_EQ(laid.height(), l.want_h) << l.width;
  }
}

TEST(Limits, SvgReadsNoFiles) {
  testsupport::TempDir dir;
  std::string png = test::encode_png(test::solid(4, 4, {255, 0, 0, 255}));
  testsupport::write_file(dir / "red.png", png);
  // The file really exists, and it is named as a file URL, as a relative name and as an absolute
  // path, each time through both the plain and the xlink attribute.
  for (std::string href : {"file://" + (dir / "red.png").string(), std::string("red.png"), (dir / "red.png").string()}) {
    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="4" height="4">)"
                      R"(<image href=")" + href + R"(" xlink:href=")" + href + R"(" width="4" height="4"/></svg>)";
    auto img = decode_svg_img(svg);
    // The document itself still decodes; only the picture inside it is left out.
    ASSERT_TRUE(img) << href;
    // Steps through the alpha bytes, every fourth one starting at 3. All must be 0, so nothing at
    // all was drawn.
    for (size_t i = 3; i < img->pixels.size(); i += 4) ASSERT_EQ(img->pixels[i], 0) << href;
  }
  // The same picture by data: URL is drawn.
  std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"><image href="data:image/png;base64,)" +
                    test::base64(png) + R"(" width="4" height="4"/></svg>)";
  auto img = decode_svg_img(svg);
  // This shows that embedded pictures do work, so the empty results above come from the kind of
  // reference.
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 32u);  // 4 px at the largest scale, 8
  EXPECT_EQ(px(*img, 16, 16), (Px{255, 0, 0, 255}));
}

// --- img and svg leaves.

class Leaves : public ::testing::Test {
 protected:
  void SetUp() override { test::use_test_fonts(); }
  // Aligning items to the start keeps the body from stretching a leaf, so its box shows its own
  // size. The flag makes the page treat SVG drawing as failed, which leads to the path fallback.
  static LaidOutPage lay(const std::string& body, bool fail_svg = false) {
    return LaidOutPage::lay_out("<body style='margin:0;align-items:start'>" + body + "</body>", 400, 0, {}, fail_svg);
  }
};

TEST_F(Leaves, ImgSources) {
  std::string b64 = test::base64(test::encode_png(test::solid(300, 100, {1, 2, 3, 255})));
  std::string broken = b64;
  // Breaks the data into lines of 60 characters. The step is 61 because each inserted newline
  // shifts what follows by one.
  for (size_t i = 60; i < broken.size(); i += 61) broken.insert(i, "\n");
  std::string star = b64;
  // A single character outside the alphabet makes the whole source unusable, unlike the line
  // breaks above.
  star.insert(20, "*");
  std::string svg = test::base64(R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="20"><rect width="10" height="20" fill="#0f0"/></svg>)");
  // Without an image the box is 40 × 40 unless attributes give a size, and units and spaces in
  // those are tolerated, so ' 12 px' is 12. Setting only the width does not scale the height: 300
  // × 100 with a width of 150 stays 100 high. Data without the base64 mark is refused, and the
  // https source is not fetched because the options are 0.
  struct Case {
    std::string tag;
    bool image;
    PageBox box;
  } cases[] = {
      {"<img id='x' src='data:image/png;base64," + broken + "'>", true, {0, 0, 300, 100}},
      {"<img id='x' src='data:image/png;base64," + star + "'>", false, {0, 0, 40, 40}},
      {"<img id='x' src='logo.png'>", false, {0, 0, 40, 40}},
      {"<img id='x' src='data:image/png;base64," + b64 + "' width='150px'>", true, {0, 0, 150, 100}},
      {"<img id='x' src='data:image/png," + b64 + "'>", false, {0, 0, 40, 40}},
      {"<img id='x' src='data:image/svg+xml;base64," + svg + "'>", true, {0, 0, 80, 160}},  // 10 × 20 at the largest scale
      {"<img id='x' src='https://127.0.0.1:1/x.png' width=' 12 px' height='7'>", false, {0, 0, 12, 7}},
  };
  for (const Case& c : cases) {
    auto page = lay(c.tag);
    const Node* n = page.find_id("x");
    ASSERT_NE(n, nullptr) << c.tag.substr(0, 60);
    EXPECT_EQ(n->paint.image.has_value(), c.image) << c.tag.substr(0, 60);
    EXPECT_EQ(page.box(*n), c.box) << c.tag.substr(0, 60);
    if (!c.image) {
      EXPECT_EQ(n->paint.bg, kPlaceholder);
    }
  }
  // A background set by the page takes precedence over the placeholder, and its alpha is kept
  // apart from the colour.
  auto own = lay("<img id='x' src='logo.png' style='background:rgba(255,0,0,0.5)'>");
  EXPECT_EQ(own.find_id("x")->paint.bg, (Rgb{255, 0, 0}));
  EXPECT_EQ(own.find_id("x")->paint.bg_alpha, 0.5f);
}

TEST_F(Leaves, InlineSvgSizes) {
  // Box and raster are sized separately. The raster scale brings the shorter side to 128 pixels,
  // within 1 and 8: 20 gives 6.4 and so 640 × 128, 10 would need 12.8 and gets 8, and 1000 stays
  // at 1. With commas in the view box the layout falls back to a height of 40 while the raster
  // still follows it. A CSS width wins over the attribute and does not change the height.
  struct Case {
    std::string attrs;
    PageBox box;
    uint32_t raster_w, raster_h;
  } cases[] = {
      {"viewBox='0 0 100 20'", {0, 0, 100, 20}, 640, 128},
      {"width='10' height='30'", {0, 0, 10, 30}, 80, 240},  // scale 8 at most
      {"viewBox='0,0,100,20'", {0, 0, 100, 40}, 640, 128},  // librsvg itself reads the commas
      {"width='2000' height='1000'", {0, 0, 2000, 1000}, 2000, 1000},
      {"viewBox='0 0 100 20' width='50' style='width:70px'", {0, 0, 70, 20}, 640, 128},
  };
  for (const Case& c : cases) {
    // The page is 3000 wide so that the 2000 pixel drawing keeps its width.
    auto page = LaidOutPage::lay_out("<body style='margin:0;align-items:start'><svg id='s' " + c.attrs +
                                         "><rect width='10' height='10' fill='red'/></svg></body>",
                                     3000, 0);
    const Node* n = page.find_id("s");
    EXPECT_EQ(page.box(*n), c.box) << c.attrs;
    EXPECT_EQ(n->paint.image_w, c.raster_w) << c.attrs;
    EXPECT_EQ(n->paint.image_h, c.raster_h) << c.attrs;
  }
}

TEST_F(Leaves, InlineSvgRendersAsTheStandaloneFile) {
  std::string body =
      R"(<svg width="40" height="20" viewBox="0 0 40 20"><defs><linearGradient id="g" x1="0" x2="1">)"
      R"(<stop offset="0" stop-color="#ff0000"/><stop offset="1" stop-color="#0000ff" stop-opacity="0.5"/>)"
      R"X(</linearGradient></defs><rect x="2.3" y="2.3" width="35" height="15" fill="url(#g)"/></svg>)X";
  auto doc = Document::parse("<body>" + body + "</body>");
  DomNode svg = children(find_body(doc->root())).at(0);
  auto markup = serialize_html(svg);
  ASSERT_TRUE(markup);
  // Inline markup carries no namespace and the serialiser adds none, yet the drawing below must
  // still match a file that declares one.
  EXPECT_EQ(markup->find("xmlns"), std::string::npos);
  EXPECT_NE(markup->find("linearGradient"), std::string::npos);  // SVG's own letter case
  auto inline_img = rasterize_inline_svg(svg);
  std::string file = body;
  // Position 4 is right after "<svg". A standalone file needs the namespace to be read as SVG at
  // all.
  file.insert(4, " xmlns=\"http://www.w3.org/2000/svg\"");
  auto file_img = decode_svg_img(file);
  ASSERT_TRUE(inline_img);
  ASSERT_TRUE(file_img);
  EXPECT_EQ(inline_img->pixels, file_img->pixels);
  // Edge pixels are half covered: straight alpha from the renderer's premultiplied output.
  EXPECT_GT(px(*inline_img, 32, 64)[0], 200);
  Px edge = px(*inline_img, 14, 64);  // x = 2.3 at scale 6.4 is 14.72
  // The gradient is opaque on this side, so an alpha between the two ends can only come from
  // partial coverage.
  EXPECT_GT(edge[3], 0);
  EXPECT_LT(edge[3], 255);
}

// The standalone file drawn by librsvg's own command line tool at the same raster size:
// its PNG holds straight alpha by Cairo's rounding, so each pixel is premultiplied back
// (exact for 8-bit values) and converted with the renderer's formula before comparing.
TEST_F(Leaves, InlineSvgEdgePixelMatchesRsvgConvert) {
  REQUIRE_PEER("rsvg-convert");
  const std::string body =
      R"(<svg width="40" height="20" viewBox="0 0 40 20"><rect x="2.3" y="2.3" width="35" height="15" )"
      R"(fill="#3b82f6" fill-opacity="0.8"/></svg>)";
  auto doc = Document::parse("<body>" + body + "</body>");
  auto inline_img = rasterize_inline_svg(children(find_body(doc->root())).at(0));
  ASSERT_TRUE(inline_img);
  ASSERT_EQ(inline_img->width, 256u);  // scale 6.4 brings the 20 px side to 128
  ASSERT_EQ(inline_img->height, 128u);

  testsupport::TempDir dir;
  std::string file = body;
  file.insert(4, " xmlns=\"http://www.w3.org/2000/svg\"");
  testsupport::write_file(dir / "in.svg", file);
  base::process::Command cmd({"rsvg-convert", "-w", "256", "-h", "128", "-o", (dir / "out.png").string(),
                              (dir / "in.svg").string()});
  auto run = base::process::run(cmd, std::chrono::seconds(60));
  // The output of the command may be read only if it could be started at all; otherwise the
  // message comes from the error.
  ASSERT_TRUE(run.ok() && run->status.success()) << (run.ok() ? run->err : run.error().chain());
  ImageBudget budget;
  auto theirs = decode_raster(testsupport::read_file(dir / "out.png"), budget);
  ASSERT_TRUE(theirs);
  ASSERT_EQ(theirs->width, 256u);
  ASSERT_EQ(theirs->height, 128u);
  auto converted = [&](uint32_t x, uint32_t y) {
    Px s = px(*theirs, x, y);
    Px out{0, 0, 0, s[3]};
    for (int c = 0; c < 3; ++c) {
      // Adding 127 rounds to the nearest value: 246 at alpha 204 gives (50184 + 127) / 255 = 197.
      uint32_t premultiplied = (s[c] * s[3] + 127) / 255;
      out[c] = detail::unpremultiply(premultiplied, s[3]);
    }
    return out;
  };
  Px edge = px(*inline_img, 14, 64);  // x = 2.3 at scale 6.4 is 14.72: a fifth covered
  EXPECT_GT(edge[3], 0);
  // About 0.28 of the pixel is covered at 0.8 opacity, so its alpha lies well under one half.
  EXPECT_LT(edge[3], 128);
  EXPECT_EQ(edge, converted(14, 64));
  EXPECT_EQ(px(*inline_img, 100, 64), converted(100, 64));
  // The pixel lies fully inside the rectangle, so its alpha is 0.8 × 255 = 204.
  EXPECT_EQ(px(*inline_img, 100, 64)[3], 204);  // 0.8 opacity inside
}

TEST_F(Leaves, SerialiserKeepsNoBreakSpaceAsTheCharacter) {
  auto doc = Document::parse("<body><svg viewBox='0 0 10 10'><text x='1' y='5' class='a&amp;b'>a&nbsp;&lt;b</text></svg></body>");
  DomNode svg = nullptr;
  for (DomNode el : elements_below(doc->root())) {
    if (tag(el) == std::optional<std::string>("svg")) svg = el;
  }
  // XML does not define the name nbsp, so an XML parser would reject the entity that HTML
  // serialisers usually write. The ampersand and the less-than sign have to stay escaped in both.
  EXPECT_EQ(serialize_html(svg), "<svg viewBox=\"0 0 10 10\"><text x=\"1\" y=\"5\" class=\"a&amp;b\">a\u00a0&lt;b</text></svg>");
}

TEST_F(Leaves, PathFallback) {
  // The fallback line is not sized by the attributes: CSS gives the box.
  auto page = lay("<svg id='s' viewBox='0 0 20 20' width='99' style='width:20px;height:20px'>"
                  "<path d='M0,10 L5,0 L10,10'/></svg>", true);
  const Node* n = page.find_id("s");
  ASSERT_TRUE(n->paint.polyline);
  // Each command adds one point, in units of the view box.
  EXPECT_EQ(*n->paint.polyline, (std::vector<std::pair<float, float>>{{0, 10}, {5, 0}, {10, 10}}));
  EXPECT_EQ(n->paint.polyline_color, kPolylineDefault);
  PageBitmap bmp = page.paint();
  // The box and the view box are both 20 × 20, so one unit is one pixel and the path's points can
  // be checked directly. Pixel (1, 11) lies beside the line and is reached by its thickness, while
  // (15, 5) lies off the path and shows the page background.
  EXPECT_EQ(px(bmp, 0, 10), (Px{106, 167, 255, 255}));
  EXPECT_EQ(px(bmp, 1, 11), (Px{106, 167, 255, 255}));
  EXPECT_EQ(px(bmp, 5, 0), (Px{106, 167, 255, 255}));
  EXPECT_EQ(px(bmp, 15, 5), (Px{12, 13, 16, 255}));
  // Without a view box the line's view box is the 24 × 24 default.
  auto plain = lay("<svg id='s'><path d='M0,0 L1,1'/></svg>", true);
  EXPECT_EQ(plain.find_id("s")->paint.view_w, 24.0f);
  EXPECT_EQ(plain.find_id("s")->paint.view_h, 24.0f);

  // Exponents are not read: the e only separates the two numbers, giving the point (1, 3) and not
  // 1000.
  EXPECT_EQ(path_points("M1e3"), (std::vector<std::pair<float, float>>{{1, 3}}));
  auto doc = Document::parse(
      "<svg><g><path stroke='red'><path d='M9,9'/></path></g><path d='M1,2 3' stroke='red'/></svg>");
  DomNode svg = nullptr;
  for (DomNode el : elements_below(doc->root())) {
    // Keeps the first svg element and ignores later ones.
    if (!svg && tag(el) == std::optional<std::string>("svg")) svg = el;
  }
  // The pick is neither the first path, which has no data, nor the one nested inside it, but the
  // one directly under the svg. Its data comes back as written, along with the colour of its own
  // stroke.
  auto found = find_path(svg);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, "M1,2 3");
  EXPECT_EQ(found->second, (Rgb{255, 0, 0}));
}

}  // namespace
}  // namespace pagedash
