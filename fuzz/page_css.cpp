// The page renderer's document and style cascade over any markup and style sheet:
// crash, memory and time only.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "pagedash/dom.h"
#include "pagedash/style.h"

void fuzz_page_css(const uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  std::string_view css = in.part();
  std::string_view html = in.rest();
  pagedash::Rules rules = pagedash::parse_rules(pagedash::strip_comments(css));
  (void)pagedash::parse_color(css.substr(0, 64));
  (void)pagedash::read_number(css.substr(0, 64));
  (void)pagedash::parse_style(css, pagedash::Rgb{1, 2, 3}, 16);
  auto document = pagedash::Document::parse(html);
  if (!document) return;
  for (pagedash::DomNode element : pagedash::elements_below(document->root())) {
    std::string decls = pagedash::combined_decls(element, rules);
    (void)pagedash::parse_style(decls, pagedash::Rgb{230, 230, 230}, 16);
  }
}
