// dashboard ROOT [--html OUT.html] [--png OUT.png]: runs the dashboard loader on a
// project folder and prints the result's shape, name, message and cards; optionally
// writes the page and its render at 1040 px (network off).

#include <png.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <variant>

#include "brackwin/dashboard/dashboard.h"
#include "brackwin/dashboard/dashboard_html.h"
#include "brackwin/dashboard/refresh.h"
#include "pagedash/render.h"
#include "tools/bwprobe/probe.h"

namespace {

namespace dash = brackwin::dashboard;

// Reads the shape back from the fields, so the order of the tests matters: no message means
// success, and needs_setup then parts a failed request from the two setup results, which differ
// only in their text.
const char* shape_of(const dash::Dashboard& d) {
  if (!d.message) return "success";
  if (!d.needs_setup) return "request failed";
  return d.message == dash::kTokenMissing ? "token missing" : "not configured";
}

const char* kind_of(const dash::Widget& w) {
  if (std::holds_alternative<dash::Line>(w)) return "line";
  if (std::holds_alternative<dash::Bars>(w)) return "bars";
  return "stat";
}

}  // namespace

// Exits with 2 for bad arguments, 1 when an output can't be written, and 0 otherwise, including
// when the result is a failed request; the printed shape tells those apart.
BWPROBE_COMMAND(dashboard, "ROOT [--html OUT.html] [--png OUT.png]") {
  if (args.empty()) return 2;
  std::string html_out, png_out;
  for (size_t i = 1; i < args.size(); ++i) {
    // A flag given last, with no path after it, fails this test and ends as a usage error.
    if (args[i] == "--html" && i + 1 < args.size()) {
      html_out = args[++i];
    } else if (args[i] == "--png" && i + 1 < args.size()) {
      png_out = args[++i];
    } else {
      return 2;
    }
  }
  const dash::Dashboard d = dash::load(args[0]);
  std::printf("shape: %s\n", shape_of(d));
  std::printf("name: %s\n", d.name.c_str());
  if (d.message) std::printf("message: %s\n", d.message->c_str());
  for (const auto& w : d.widgets) {
    // Labels are printed as the result holds them, untranslated, while the page below is drawn in
    // English.
    std::string line = std::string("card: ") + kind_of(w) + " " + dash::label_of(w) + " = " + dash::value_of(w);
    if (const auto* l = std::get_if<dash::Line>(&w); l && l->tag) line += " [" + *l->tag + "]";
    std::printf("%s\n", line.c_str());
  }
  const std::string page = brackwin::dashboard_html::to_html(d, brackwin_core::i18n::Lang::English);
  if (!html_out.empty()) {
    std::ofstream out(html_out, std::ios::binary);
    out << page;
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", html_out.c_str());
      return 1;
    }
  }
  if (!png_out.empty()) {
    // Uses the refresh's own page width, so the PNG is laid out as wide as the window's image.
    const pagedash::PageBitmap bmp = pagedash::render_html_opts(page, dash::kPageWidth, 0);
    // libpng's simplified API expects the structure zeroed before its version and sizes are set.
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = bmp.width;
    img.height = bmp.height;
    img.format = PNG_FORMAT_RGBA;
    // The zero stride means rows are packed without padding, and RGBA needs no colour map, hence
    // the null.
    if (!png_image_write_to_file(&img, png_out.c_str(), 0, bmp.pixels.data(), 0, nullptr)) {
      std::fprintf(stderr, "cannot write %s\n", png_out.c_str());
      return 1;
    }
  }
  return 0;
}
