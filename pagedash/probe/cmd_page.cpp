// page FILE.html WIDTH OUT.png [--network] [--boxes]: renders a page to PNG; with
// --boxes also prints, as JSON, the box of every element that has an id attribute.

#include <png.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "pagedash/render.h"
#include "tools/bwprobe/probe.h"

namespace {

std::string json_escape(const std::string& s) {
  std::string out;
  for (char ch : s) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (static_cast<unsigned char>(ch) < 0x20) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(ch));
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace

// Exit codes: 2 for a missing or non-numeric argument, 1 for a file that cannot be read or
// written, 0 on success.
BWPROBE_COMMAND(page, "FILE.html WIDTH OUT.png [--network] [--boxes]") {
  if (args.size() < 3) return 2;
  std::ifstream in(args[0], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", args[0].c_str());
    return 1;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  uint32_t width = 0;
  try {
    // stoul throws on text without a leading number, which the catch turns into a usage error. It
    // stops at the first non-digit, so "800px" gives 800.
    width = static_cast<uint32_t>(std::stoul(args[1]));
  } catch (...) {
    std::fprintf(stderr, "WIDTH must be a number\n");
    return 2;
  }
  bool network = false, boxes = false;
  for (size_t i = 3; i < args.size(); ++i) {
    if (args[i] == "--network") network = true;
    if (args[i] == "--boxes") boxes = true;
  }
  auto page = pagedash::LaidOutPage::lay_out(ss.str(), width, network ? pagedash::kOptNetwork : 0);
  pagedash::PageBitmap bmp = page.paint();
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = bmp.width;
  img.height = bmp.height;
  img.format = PNG_FORMAT_RGBA;
  // The row stride of 0 tells libpng that rows are packed without padding, which is how PageBitmap
  // stores them.
  if (!png_image_write_to_file(&img, args[2].c_str(), 0, bmp.pixels.data(), 0, nullptr)) {
    std::fprintf(stderr, "cannot write %s\n", args[2].c_str());
    return 1;
  }
  if (boxes) {
    std::string out = "[";
    bool first = true;
    for (const auto& [id, b] : page.id_boxes()) {
      if (!first) out += ",";
      first = false;
      out += fmt::format("\n  {{\"id\": \"{}\", \"x\": {}, \"y\": {}, \"w\": {}, \"h\": {}}}", json_escape(id), b.x, b.y,
                         b.w, b.h);
    }
    // With no boxes the output is "[]"; otherwise the bracket closes on its own line.
    out += first ? "]" : "\n]";
    std::puts(out.c_str());
  }
  return 0;
}
