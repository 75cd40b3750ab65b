// page-fetch URL [REDIRECTS]: fetches one URL with the page fetcher and prints the body
// length and its first bytes, or "nothing".
//
// page-style FILE.html [--network]: for every element in depth-first order, its tag,
// its declaration string and the computed style.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "pagedash/net.h"
#include "pagedash/style.h"
#include "tools/bwprobe/probe.h"

namespace {

// The return after the switch is reached only by a kind outside the three cases.
std::string len_text(const pagedash::Length& l) {
  switch (l.kind) {
    case pagedash::Length::Kind::Auto: return "auto";
    case pagedash::Length::Kind::Px: return fmt::format("{}px", l.value);
    case pagedash::Length::Kind::Percent: return fmt::format("{}%", l.value);
  }
  return "?";
}

// Same side order as the CSS shorthand: top, right, bottom, left.
std::string edges_text(const pagedash::Edges& e) {
  return fmt::format("{} {} {} {}", len_text(e.top), len_text(e.right), len_text(e.bottom), len_text(e.left));
}

std::string rgb_text(const pagedash::Rgb& c) { return fmt::format("#{:02x}{:02x}{:02x}", c.r, c.g, c.b); }

// A dash marks an unset value, which keeps it distinct from an enumerator whose number is 0.
// Enumerators print as their numbers; a colour prints as hex.
template <typename T>
std::string opt_text(const std::optional<T>& v) {
  if (!v) return "-";
  if constexpr (std::is_same_v<T, pagedash::Rgb>) {
    return rgb_text(*v);
  } else {
    return fmt::format("{}", static_cast<int>(*v));
  }
}

}  // namespace

// Registered by hand: the names have a dash, which BWPROBE_COMMAND cannot make.
static int page_fetch(const bwprobe::Args& args);
static int page_style(const bwprobe::Args& args);
// The registrars take the functions' addresses, so both functions are declared above. Being static
// objects, they run their constructors during program start-up, before main looks at any
// arguments.
static bwprobe::Registrar register_page_fetch("page-fetch", "URL [REDIRECTS]", &page_fetch);
static bwprobe::Registrar register_page_style("page-style", "FILE.html [--network]", &page_style);

static int page_fetch(const bwprobe::Args& args) {
  if (args.empty()) return 2;
  // The default of 4 is the limit build_rules passes when it fetches linked style sheets itself,
  // so both follow redirects alike.
  int redirects = args.size() > 1 ? std::stoi(args[1]) : 4;
  // Clamping comes before the narrowing cast: 300 becomes 255, where the cast alone would wrap it
  // to 44, and -1 becomes 0.
  auto body = pagedash::net::fetch(args[0], static_cast<uint8_t>(std::clamp(redirects, 0, 255)));
  if (!body) {
    std::puts("nothing");
    return 1;
  }
  std::string head = body->substr(0, 200);
  // The size is that of the whole body, while the text is cut at 200 bytes and ends earlier at a
  // zero byte, because %s stops there.
  std::printf("%zu bytes\n%s\n", body->size(), head.c_str());
  return 0;
}

// Runs the same steps a render uses for styles (rules, combined declarations, parsing), but
// without layout or paint.
static int page_style(const bwprobe::Args& args) {
  if (args.empty()) return 2;
  std::ifstream in(args[0], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", args[0].c_str());
    return 1;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  // The flag is recognised only as the second argument.
  bool network = args.size() > 1 && args[1] == "--network";
  auto doc = pagedash::Document::parse(ss.str());
  if (!doc) return 1;
  auto rules = pagedash::build_rules(doc->root(), network);
  for (pagedash::DomNode el : pagedash::elements_below(doc->root())) {
    std::string decls = pagedash::combined_decls(el, rules);
    // Each element starts from the same colour and size, so nothing is inherited here: a child of
    // a red parent still shows #e6e6e6 unless its own declarations set a colour.
    auto s = pagedash::parse_style(decls, pagedash::Rgb{230, 230, 230}, 16);
    const auto& l = s.layout;
    const auto& p = s.paint;
    // The strings made inside these printf calls live until the end of the full statement, so
    // their c_str() pointers hold while printf runs. Storing such a pointer for a later statement
    // would leave it dangling.
    std::printf("%s\n  decls: %s\n", pagedash::tag(el).value_or("?").c_str(), decls.c_str());
    std::printf("  %s wrap=%d size=%s x %s min=%s x %s max=%s x %s\n",
                l.direction == pagedash::FlexDirection::Column ? "column" : "row", static_cast<int>(l.wrap),
                len_text(l.width).c_str(), len_text(l.height).c_str(), len_text(l.min_width).c_str(),
                len_text(l.min_height).c_str(), len_text(l.max_width).c_str(), len_text(l.max_height).c_str());
    std::printf("  margin=%s padding=%s border=%s gap=%g/%g grow=%g basis=%s\n", edges_text(l.margin).c_str(),
                edges_text(l.padding).c_str(), edges_text(l.border).c_str(), l.row_gap, l.column_gap, l.grow,
                len_text(l.basis).c_str());
    std::printf("  align-items=%s align-self=%s justify=%s\n", opt_text(l.align_items).c_str(),
                opt_text(l.align_self).c_str(), opt_text(l.justify_content).c_str());
    std::printf("  bg=%s alpha=%s opacity=%s ring=%s radius=%g hidden=%d shadow=%s\n", opt_text(p.bg).c_str(),
                p.bg_alpha ? fmt::format("{}", *p.bg_alpha).c_str() : "-",
                p.opacity ? fmt::format("{}", *p.opacity).c_str() : "-", opt_text(p.border_color).c_str(), p.radius,
                p.hidden,
                p.shadow ? fmt::format("{},{} blur {} {} {}", p.shadow->x, p.shadow->y, p.shadow->blur,
                                       rgb_text(p.shadow->color), p.shadow->alpha)
                               .c_str()
                         : "-");
    std::printf("  font=%gpx bold=%d color=%s line-height=%g\n", s.font_size, s.bold, rgb_text(s.color).c_str(),
                s.line_height);
  }
  return 0;
}
