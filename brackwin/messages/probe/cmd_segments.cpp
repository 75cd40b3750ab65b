// bwprobe segments FILE [--display]: cuts the message text in FILE into segments and
// prints one per line (kind and fields). With --display, each text also gets its
// display form (as the message view shows it) with runs and links marked; colours are
// written as their theme positions.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "brackwin/messages/describe.h"
#include "brackwin/messages/markdown.h"
#include "brackwin/messages/segments.h"
#include "brackwin/messages/table_display.h"
#include "tools/bwprobe/probe.h"

namespace {

// Distinct stand-in colours, only so that runs can name the position they came from.
const brackwin::TextPalette kProbePalette{brackwin::Rgba{0.04f, 0, 0, 1}, brackwin::Rgba{0.06f, 0, 0, 1},
                                          brackwin::Rgba{0.14f, 0, 0, 1}};

brackwin::RenderedText display_form(const std::string& text) {
  auto rendered = brackwin::markdown_display(text, kProbePalette);
  for (auto& link : brackwin::link_ranges_in(rendered.display)) rendered.links.push_back(std::move(link));
  return rendered;
}

void print_display(const std::string& text) {
  std::string described = brackwin::describe(display_form(text), &kProbePalette);
  std::string indented;
  for (char c : described) {
    indented += c;
    if (c == '\n') indented += "    ";
  }
  std::printf("    display %s\n", indented.c_str());
}

}  // namespace

BWPROBE_COMMAND(segments, "FILE [--display]") {
  if (args.empty() || args.size() > 2 || (args.size() == 2 && args[1] != "--display")) {
    std::fprintf(stderr, "usage: bwprobe segments FILE [--display]\n");
    return 2;
  }
  std::ifstream in(args[0], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", args[0].c_str());
    return 1;
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  const bool display = args.size() == 2;

  for (const auto& segment : brackwin::parse_segments(buffer.str())) {
    std::printf("%s\n", brackwin::describe(segment).c_str());
    if (!display) continue;
    if (auto* t = segment.get_if<brackwin::Segment::Text>()) print_display(t->text);
    if (auto* q = segment.get_if<brackwin::Segment::Quote>()) print_display(q->text);
    if (auto* l = segment.get_if<brackwin::Segment::List>()) {
      for (const auto& item : l->items) print_display(item.text);
    }
    if (auto* tbl = segment.get_if<brackwin::Segment::Table>()) {
      print_display(brackwin::table_display(tbl->header, tbl->rows));
    }
  }
  return 0;
}
