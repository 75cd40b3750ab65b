// Raster decoders. Each reads the declared size first and asks the budget before any
// pixel memory is allocated. libjpeg's error exits jump only within the C-style
// function that set them up, which owns nothing that needs a destructor.

#include <gif_lib.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "pagedash/image.h"

namespace pagedash {

// Both sides are checked before they are multiplied, and the pixels are charged only when all
// limits hold. A decoder that fails after this call does not give its pixels back, so the total in
// a shared budget only grows.
bool ImageBudget::take(uint64_t w, uint64_t h) {
  if (w == 0 || h == 0 || w > limits.max_image_side || h > limits.max_image_side) return false;
  uint64_t px = w * h;
  if (px > limits.max_image_pixels || used_pixels + px > limits.image_budget_pixels) return false;
  used_pixels += px;
  return true;
}

namespace {

// The zero fill makes a transparent black canvas, which the GIF decoder relies on for pixels it
// skips. Widening w first keeps the byte count out of 32-bit arithmetic.
PageBitmap blank(uint32_t w, uint32_t h) {
  PageBitmap b;
  b.width = w;
  b.height = h;
  b.pixels.assign(static_cast<size_t>(w) * h * 4, 0);
  return b;
}

// substr clamps to the view's length, so input shorter than the signature compares unequal instead
// of being read past its end.
bool starts(std::string_view b, std::string_view sig) { return b.substr(0, sig.size()) == sig; }

// The caller must have checked that at + 1 is inside the view. Going through uint8_t stops a
// signed char from spreading its sign bits: bytes 34 12 (hex) give 0x1234.
uint16_t le16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}
uint32_t le32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) | (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24);
}

// PNG stores its chunk lengths with the high byte first, unlike the BMP and ICO fields read by
// le16 and le32.
uint32_t be32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 24 | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 8 | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3]));
}

// libpng allocates a text chunk's declared length before it reads the data, so a few
// hundred bytes claiming a 2 GiB chunk cost a 2 GiB allocation. A chunk that runs past
// the end of the data makes libpng fail when it gets there in any case; ending the data
// just before that chunk's header fails the same way without the allocation.
std::string_view png_within_its_data(std::string_view bytes) {
  size_t at = 8;  // past the signature
  if (bytes.size() < at) return bytes;
  // `at` never passes the end, because a step is taken only after the whole chunk was found to
  // fit, so this subtraction cannot wrap.
  while (bytes.size() - at >= 8) {
    // Held in 64 bits so that adding 12 to a length near 4 GiB cannot wrap round to a small
    // number.
    const uint64_t length = be32(bytes, at);
    // The 12 bytes are the length, type and checksum fields around the data. A first chunk with 13
    // data bytes moves `at` from 8 to 33.
    if (length + 12 > bytes.size() - at) return bytes.substr(0, at);
    if (bytes.substr(at + 4, 4) == "IEND") break;
    at += 12 + length;
  }
  return bytes;
}

// --- PNG, through the simplified API (its own error handling; no jumps reach us).
std::optional<PageBitmap> decode_png(std::string_view bytes, ImageBudget& budget) {
  bytes = png_within_its_data(bytes);
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return std::nullopt;
  // The begin call has read only the header, so the size is known here while no pixel buffer
  // exists yet.
  if (!budget.take(img.width, img.height)) {
    png_image_free(&img);
    return std::nullopt;
  }
  // The begin call filled in the file's own format; overwriting it makes libpng convert palette,
  // grey and 16-bit images to 8-bit RGBA, which matches the four bytes per pixel of the output.
  img.format = PNG_FORMAT_RGBA;
  PageBitmap out = blank(img.width, img.height);
  // A row stride of 0 means tightly packed rows, the layout that blank() allocates.
  if (!png_image_finish_read(&img, nullptr, out.pixels.data(), 0, nullptr)) {
    png_image_free(&img);
    return std::nullopt;
  }
  png_image_free(&img);
  return out;
}

// --- JPEG.
struct JpegErr {
  // Must stay the first member: jpeg_fail turns libjpeg's pointer to the manager back into a
  // pointer to the whole struct.
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

// libjpeg requires that its error_exit does not return, so this jumps back to the setjmp in
// decode_jpeg_into.
void jpeg_fail(j_common_ptr c) { longjmp(reinterpret_cast<JpegErr*>(c->err)->jump, 1); }
// Warnings arrive here as well and are dropped, so damage that libjpeg can recover from still
// gives a picture.
void jpeg_quiet(j_common_ptr, int) {}
void jpeg_no_message(j_common_ptr) {}

// Plain C-style body: the only locals are C structs; `out` and `budget` live with the
// caller. Returns false on any error.
bool decode_jpeg_into(const unsigned char* data, size_t size, ImageBudget* budget, PageBitmap* out) {
  jpeg_decompress_struct cinfo;
  JpegErr err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_quiet;
  err.mgr.output_message = jpeg_no_message;
  // Set before the decompressor is created, so that an error in any later libjpeg call lands here
  // and releases what the library holds.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  if (!budget->take(cinfo.image_width, cinfo.image_height)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // libjpeg turns YCCK into CMYK but neither of them into RGB, so these files are read as CMYK and
  // converted row by row below. The rest come out as RGBA directly.
  bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  uint32_t w = cinfo.output_width, h = cinfo.output_height;
  out->width = w;
  out->height = h;
  out->pixels.assign(static_cast<size_t>(w) * h * 4, 255);
  // Files with an Adobe marker are taken to store CMYK inverted, with 255 meaning no ink.
  bool inverted = cinfo.saw_Adobe_marker;
  while (cinfo.output_scanline < h) {
    // The row address is taken before the read, which advances output_scanline. CMYK and RGBA both
    // use four bytes per pixel, so the conversion can work in place.
    unsigned char* row = out->pixels.data() + static_cast<size_t>(cinfo.output_scanline) * w * 4;
    JSAMPROW rows[1] = {row};
    jpeg_read_scanlines(&cinfo, rows, 1);
    if (cmyk) {
      for (uint32_t x = 0; x < w; ++x) {
        unsigned char* p = row + x * 4;
        unsigned c = p[0], m = p[1], y = p[2], k = p[3];
        // Brings plain values to the inverted form, after which a channel is ink times black over
        // 255. Stored c = 55 and k = 128 become 200 and 127, giving red 200 * 127 / 255 = 99.
        if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        p[0] = static_cast<unsigned char>(c * k / 255);
        p[1] = static_cast<unsigned char>(m * k / 255);
        p[2] = static_cast<unsigned char>(y * k / 255);
        p[3] = 255;
      }
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// Owns the bitmap outside the function that jumps, so a partly filled one is still destroyed
// normally when decoding fails.
std::optional<PageBitmap> decode_jpeg(std::string_view bytes, ImageBudget& budget) {
  PageBitmap out;
  if (!decode_jpeg_into(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &budget, &out)) {
    return std::nullopt;
  }
  return out;
}

// --- GIF: the first frame only, on the logical screen.
struct GifSource {
  std::string_view bytes;
  size_t at = 0;
};

// giflib's read callback. It hands out at most what is left and returns that count; a short count
// is how giflib learns that the data has ended. `at` therefore stays within the view.
int gif_read(GifFileType* gif, GifByteType* buf, int len) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  size_t n = std::min(static_cast<size_t>(std::max(len, 0)), src->bytes.size() - src->at);
  std::memcpy(buf, src->bytes.data() + src->at, n);
  src->at += n;
  return static_cast<int>(n);
}

std::optional<PageBitmap> decode_gif(std::string_view bytes, ImageBudget& budget) {
  GifSource src{bytes};
  int error = 0;
  GifFileType* gif = DGifOpen(&src, gif_read, &error);
  if (gif == nullptr) return std::nullopt;
  // Closes the decoder on all the returns below, including those in the middle of a frame.
  struct Close {
    GifFileType* g;
    ~Close() {
      int e = 0;
      DGifCloseFile(g, &e);
    }
  } close{gif};
  // Palette indices are not negative, so -1 matches no pixel.
  int transparent = -1;
  while (true) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return std::nullopt;
    if (type == TERMINATE_RECORD_TYPE) return std::nullopt;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return std::nullopt;
      // ext[0] is the block's length, bit 0 of ext[1] says whether a transparent index is given,
      // and ext[4] is that index. A later block before the image replaces an earlier one, also
      // back to "none".
      if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= 4) transparent = (ext[1] & 1) ? ext[4] : -1;
      // The remaining sub-blocks have to be read through, or the next record type would be taken
      // from the middle of the extension.
      while (ext != nullptr) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return std::nullopt;
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return std::nullopt;
    const GifImageDesc& d = gif->Image;
    // A screen side of zero falls back to the frame's own side.
    uint32_t sw = gif->SWidth > 0 ? static_cast<uint32_t>(gif->SWidth) : static_cast<uint32_t>(d.Width);
    uint32_t sh = gif->SHeight > 0 ? static_cast<uint32_t>(gif->SHeight) : static_cast<uint32_t>(d.Height);
    // The frame may be larger than the screen, and the budget is asked about the screen alone. The
    // frame's sides need their own limit because the line buffer is sized from its width.
    if (d.Width <= 0 || d.Height <= 0 || d.Width > static_cast<int>(budget.limits.max_image_side) ||
        d.Height > static_cast<int>(budget.limits.max_image_side)) {
      return std::nullopt;
    }
    if (!budget.take(sw, sh)) return std::nullopt;
    // The frame's own palette wins over the global one. With neither, put_row writes nothing and
    // the picture stays transparent.
    const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : gif->SColorMap;
    PageBitmap out = blank(sw, sh);
    std::vector<GifPixelType> line(static_cast<size_t>(d.Width));
    // Places a decoded line at the frame's offset and clips it to the screen. Transparent pixels
    // and indices beyond the palette leave the canvas as it was.
    auto put_row = [&](int y) {
      int64_t cy = static_cast<int64_t>(d.Top) + y;
      if (cy < 0 || cy >= static_cast<int64_t>(sh)) return;
      for (int x = 0; x < d.Width; ++x) {
        int64_t cx = static_cast<int64_t>(d.Left) + x;
        if (cx < 0 || cx >= static_cast<int64_t>(sw)) continue;
        int idx = line[static_cast<size_t>(x)];
        if (idx == transparent || map == nullptr || idx >= map->ColorCount) continue;
        uint8_t* p = out.pixels.data() + (static_cast<size_t>(cy) * sw + static_cast<size_t>(cx)) * 4;
        p[0] = map->Colors[idx].Red;
        p[1] = map->Colors[idx].Green;
        p[2] = map->Colors[idx].Blue;
        p[3] = 255;
      }
    };
    if (d.Interlace) {
      // Interlaced lines arrive in four passes. For a height of 10 the rows come as 0, 8, then 4,
      // then 2, 6, then 1, 3, 5, 7, 9.
      static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int y = kStart[pass]; y < d.Height; y += kStep[pass]) {
          // Lines outside the screen are still read, since the compressed data is one continuous
          // stream.
          if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) return std::nullopt;
          put_row(y);
        }
      }
    } else {
      for (int y = 0; y < d.Height; ++y) {
        if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) return std::nullopt;
        put_row(y);
      }
    }
    return out;
  }
}

// --- WebP: still images directly, animations through the demuxer (first frame).
std::optional<PageBitmap> decode_webp(std::string_view bytes, ImageBudget& budget) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  WebPBitstreamFeatures f;
  if (WebPGetFeatures(data, bytes.size(), &f) != VP8_STATUS_OK) return std::nullopt;
  if (!f.has_animation) {
    int w = 0, h = 0;
    if (!WebPGetInfo(data, bytes.size(), &w, &h)) return std::nullopt;
    if (w <= 0 || h <= 0 || !budget.take(static_cast<uint64_t>(w), static_cast<uint64_t>(h))) return std::nullopt;
    PageBitmap out = blank(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    if (WebPDecodeRGBAInto(data, bytes.size(), out.pixels.data(), out.pixels.size(), w * 4) == nullptr) {
      return std::nullopt;
    }
    return out;
  }
  // Only points at the input, which has to outlive both the demuxer and the animation decoder.
  WebPData wd{data, bytes.size()};
  WebPAnimDecoderOptions opts;
  if (!WebPAnimDecoderOptionsInit(&opts)) return std::nullopt;
  opts.color_mode = MODE_RGBA;
  opts.use_threads = 0;
  // The canvas size is read before the decoder allocates its canvas.
  WebPDemuxer* demux = WebPDemux(&wd);
  if (demux == nullptr) return std::nullopt;
  uint32_t cw = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH), ch = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
  WebPDemuxDelete(demux);
  if (!budget.take(cw, ch)) return std::nullopt;
  WebPAnimDecoder* dec = WebPAnimDecoderNew(&wd, &opts);
  if (dec == nullptr) return std::nullopt;
  std::optional<PageBitmap> out;
  uint8_t* buf = nullptr;
  int ts = 0;
  if (WebPAnimDecoderGetNext(dec, &buf, &ts) && buf != nullptr) {
    PageBitmap b = blank(cw, ch);
    // buf belongs to the decoder and holds a full canvas, so it is copied out before the decoder
    // is deleted.
    std::memcpy(b.pixels.data(), buf, b.pixels.size());
    out = std::move(b);
  }
  WebPAnimDecoderDelete(dec);
  return out;
}

// --- BMP: the DIB reader, shared with ICO (where the height covers image and mask).
struct Dib {
  int32_t width = 0, height = 0;  // height as stored (negative: top-down)
  uint16_t bpp = 0;
  uint32_t compression = 0;
  uint32_t masks[4] = {0, 0, 0, 0};  // r, g, b, a
  // Size of the header in bytes, which also tells its layout: 12 for the old short form, 40 or
  // more for the others.
  size_t header = 0;
  uint32_t colors = 0;
};

std::optional<Dib> read_dib_header(std::string_view b, size_t at) {
  if (at + 4 > b.size()) return std::nullopt;
  Dib d;
  d.header = le32(b, at);
  if (d.header == 12) {
    if (at + 12 > b.size()) return std::nullopt;
    d.width = le16(b, at + 4);
    // Goes through int16_t so that a negative height keeps its sign and still marks a top-down
    // image.
    d.height = static_cast<int16_t>(le16(b, at + 6));
    d.bpp = le16(b, at + 10);
    return d;
  }
  if (d.header < 40 || at + d.header > b.size()) return std::nullopt;
  d.width = static_cast<int32_t>(le32(b, at + 4));
  d.height = static_cast<int32_t>(le32(b, at + 8));
  d.bpp = le16(b, at + 14);
  d.compression = le32(b, at + 16);
  d.colors = le32(b, at + 32);
  if (d.compression == 3 || d.compression == 6) {
    // Masks follow a 40-byte header or sit inside a larger one.
    size_t m = at + 40;
    // Compression 3 stores masks for red, green and blue; 6 adds one for alpha.
    size_t count = d.compression == 6 ? 4 : 3;
    if (m + count * 4 > b.size()) return std::nullopt;
    for (size_t i = 0; i < count; ++i) d.masks[i] = le32(b, m + i * 4);
    // Headers of 56 bytes or more have room for an alpha mask at offset 52, which the header size
    // check above has already covered.
    if (d.header >= 56) d.masks[3] = le32(b, m + 12);
  }
  return d;
}

// Scales the masked bits to 0..255. With mask 0x7c00 and pixel 0x4000 the shift is 10, the value
// 16 of at most 31, and the result 16 * 255 / 31 = 131.
uint8_t mask_value(uint32_t px, uint32_t mask) {
  // Without this return the search for the lowest set bit would not end.
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  uint32_t bits = mask >> shift;
  uint64_t max = bits;
  uint64_t v = (px & mask) >> shift;
  return static_cast<uint8_t>(v * 255 / max);
}

// Pixels of a DIB whose header starts at `at`; `rows` is the image height (for ICO,
// half the stored one). `and_mask` applies the 1-bit mask that follows (ICO).
std::optional<PageBitmap> decode_dib(std::string_view b, size_t at, std::optional<size_t> pixel_offset, bool ico,
                                     ImageBudget& budget) {
  auto d = read_dib_header(b, at);
  if (!d || d->width <= 0 || d->height == 0 || d->height == INT32_MIN) return std::nullopt;
  // Uncompressed and bit-field images are read; run-length and embedded formats are refused.
  if (d->compression != 0 && d->compression != 3 && d->compression != 6) return std::nullopt;
  bool top_down = d->height < 0;
  uint64_t stored_h = static_cast<uint64_t>(top_down ? -static_cast<int64_t>(d->height) : d->height);
  // An icon that stores height 64 has 32 image rows, the other half being the mask.
  uint64_t h = ico ? stored_h / 2 : stored_h;
  uint64_t w = static_cast<uint64_t>(d->width);
  uint16_t bpp = d->bpp;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return std::nullopt;
  if (h == 0 || w > budget.limits.max_image_side || h > budget.limits.max_image_side) return std::nullopt;

  // Masks that follow a 40-byte header push the palette back by 12 or 16 bytes; in larger headers
  // they are already counted in the header size.
  size_t palette_at = at + d->header + ((d->compression == 3 && d->header == 40) ? 12 : 0) +
                      ((d->compression == 6 && d->header == 40) ? 16 : 0);
  size_t entry = d->header == 12 ? 3 : 4;
  uint32_t ncolors = 0;
  // Zero means a full palette. A larger count is capped at what the pixel bits can address, for
  // example 16 at 4 bits.
  if (bpp <= 8) ncolors = d->colors != 0 ? std::min<uint32_t>(d->colors, 1u << bpp) : (1u << bpp);
  if (palette_at + static_cast<size_t>(ncolors) * entry > b.size()) return std::nullopt;
  // Rows are padded to four bytes: 5 pixels at 24 bits are 120 bits, which take 16 bytes and not
  // 15.
  size_t row_bytes = ((w * bpp + 31) / 32) * 4;
  // The BMP file header names the pixel position; in an icon the pixels follow the palette
  // directly.
  size_t pix = pixel_offset.value_or(palette_at + static_cast<size_t>(ncolors) * entry);
  // Dividing the remaining bytes by the row size avoids a product that could overflow. From here
  // on the pixel loop reads without further bounds checks.
  if (pix > b.size() || (b.size() - pix) / row_bytes < h) return std::nullopt;
  size_t mask_row = ((w + 31) / 32) * 4;
  size_t mask_at = pix + row_bytes * h;
  // An icon whose mask is cut short is still decoded, just without the mask.
  bool has_mask = ico && mask_at <= b.size() && (b.size() - mask_at) / mask_row >= h;
  // Charged only now, after the data for all rows was found to be present, so a truncated file
  // costs no budget.
  if (!budget.take(w, h)) return std::nullopt;

  uint32_t rm = d->masks[0], gm = d->masks[1], bm = d->masks[2], am = d->masks[3];
  // Without stored masks, 16-bit pixels hold five bits per colour and the top bit is ignored.
  if (d->compression == 0 && bpp == 16) rm = 0x7c00, gm = 0x03e0, bm = 0x001f, am = 0;
  if (d->compression == 0 && bpp == 32) rm = 0xff0000, gm = 0xff00, bm = 0xff, am = 0xff000000u;

  PageBitmap out = blank(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
  bool any_alpha = false;
  for (uint64_t y = 0; y < h; ++y) {
    // Rows are stored bottom-up unless the height was negative, while the output runs from the
    // top.
    uint64_t src_row = top_down ? y : h - 1 - y;
    const auto* row = reinterpret_cast<const uint8_t*>(b.data() + pix + src_row * row_bytes);
    for (uint64_t x = 0; x < w; ++x) {
      uint8_t* o = out.pixels.data() + (y * w + x) * 4;
      if (bpp <= 8) {
        uint64_t bit = x * bpp;
        // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 starts at bit 12, so it is
        // the low half of byte 1.
        uint32_t idx = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        // An index beyond a shortened palette shows the first colour instead of reading past the
        // entries.
        if (idx >= ncolors) idx = 0;
        const auto* c = reinterpret_cast<const uint8_t*>(b.data() + palette_at + idx * entry);
        // Palette entries store blue, green, red, so the outer two are swapped.
        o[0] = c[2], o[1] = c[1], o[2] = c[0], o[3] = 255;
      } else if (bpp == 24) {
        const uint8_t* c = row + x * 3;
        o[0] = c[2], o[1] = c[1], o[2] = c[0], o[3] = 255;
      } else {
        uint32_t px = bpp == 16 ? static_cast<uint32_t>(row[x * 2] | (row[x * 2 + 1] << 8)) : le32(
                                      std::string_view(reinterpret_cast<const char*>(row), row_bytes), x * 4);
        o[0] = mask_value(px, rm), o[1] = mask_value(px, gm), o[2] = mask_value(px, bm);
        o[3] = am != 0 ? mask_value(px, am) : 255;
        if (am != 0 && o[3] != 0) any_alpha = true;
      }
    }
  }
  // A 32-bit image whose alpha bytes are all zero stores no alpha at all.
  if (bpp == 32 && am != 0 && !any_alpha) {
    for (size_t i = 3; i < out.pixels.size(); i += 4) out.pixels[i] = 255;
  }
  // Real alpha in a 32-bit icon takes precedence over the mask. When the alpha was all zero, the
  // loop above has made the pixels opaque and the mask now cuts out the shape.
  if (has_mask && !(bpp == 32 && any_alpha)) {
    for (uint64_t y = 0; y < h; ++y) {
      uint64_t src_row = top_down ? y : h - 1 - y;
      const auto* row = reinterpret_cast<const uint8_t*>(b.data() + mask_at + src_row * mask_row);
      for (uint64_t x = 0; x < w; ++x) {
        // A set bit means transparent. Only alpha is cleared; the colour stays.
        if ((row[x / 8] >> (7 - x % 8)) & 1) out.pixels[(y * w + x) * 4 + 3] = 0;
      }
    }
  }
  return out;
}

std::optional<PageBitmap> decode_bmp(std::string_view b, ImageBudget& budget) {
  // 14 bytes of file header and the shortest DIB header, which also covers the pixel offset read
  // at byte 10.
  if (b.size() < 14 + 12) return std::nullopt;
  return decode_dib(b, 14, static_cast<size_t>(le32(b, 10)), false, budget);
}

// --- ICO: the largest entry, PNG or DIB.
std::optional<PageBitmap> decode_ico(std::string_view b, ImageBudget& budget) {
  if (b.size() < 6) return std::nullopt;
  uint16_t count = le16(b, 4);
  if (count == 0 || 6 + static_cast<size_t>(count) * 16 > b.size()) return std::nullopt;
  int best = -1;
  uint64_t best_area = 0;
  for (uint16_t i = 0; i < count; ++i) {
    size_t e = 6 + static_cast<size_t>(i) * 16;
    uint64_t w = static_cast<uint8_t>(b[e]), h = static_cast<uint8_t>(b[e + 1]);
    // The directory has one byte per side and writes 256 as 0.
    if (w == 0) w = 256;
    if (h == 0) h = 256;
    // Among entries of equal area the first one stays. An area is at least 1, so the first entry
    // is taken and `best` is a valid index after the loop.
    if (w * h > best_area) {
      best_area = w * h;
      best = i;
    }
  }
  size_t e = 6 + static_cast<size_t>(best) * 16;
  uint32_t size = le32(b, e + 8), offset = le32(b, e + 12);
  // Subtracting only after the offset was checked keeps the comparison from wrapping.
  if (offset > b.size() || size > b.size() - offset) return std::nullopt;
  std::string_view data = b.substr(offset, size);
  // An embedded PNG brings its own size, which the decoder checks against the budget; the
  // directory's size served just to choose the entry.
  if (starts(data, "\x89PNG")) return decode_png(data, budget);
  return decode_dib(data, 0, std::nullopt, true, budget);
}

}  // namespace

// The leading bytes alone choose the decoder, and its result is final: when it fails, no other
// raster format is tried.
std::optional<PageBitmap> decode_raster(std::string_view bytes, ImageBudget& budget) {
  if (starts(bytes, "\x89PNG\r\n\x1a\n")) return decode_png(bytes, budget);
  if (starts(bytes, "\xff\xd8\xff")) return decode_jpeg(bytes, budget);
  if (starts(bytes, "GIF87a") || starts(bytes, "GIF89a")) return decode_gif(bytes, budget);
  // Bytes 4 to 7 hold the RIFF length and are skipped; other RIFF files differ at byte 8.
  if (bytes.size() >= 12 && starts(bytes, "RIFF") && bytes.substr(8, 4) == "WEBP") return decode_webp(bytes, budget);
  if (starts(bytes, "BM")) return decode_bmp(bytes, budget);
  // The explicit length is needed because the signature begins with a zero byte, where a plain C
  // string would end.
  if (starts(bytes, std::string_view("\0\0\1\0", 4))) return decode_ico(bytes, budget);
  return std::nullopt;
}

// Uses a fresh budget with its default limits, so separate calls do not add up.
std::optional<PageBitmap> decode_bytes_img(std::string_view bytes) {
  ImageBudget budget;
  return decode_bytes_img(bytes, budget);
}

// SVG is also tried when a known raster format failed to decode. Pixels which that attempt had
// charged remain spent.
std::optional<PageBitmap> decode_bytes_img(std::string_view bytes, ImageBudget& budget) {
  if (auto img = decode_raster(bytes, budget)) return img;
  return decode_svg_img(bytes, budget);
}

}  // namespace pagedash
