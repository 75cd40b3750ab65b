/*
 * Checks the way from HTML text to computed style, stage by stage. Document::parse() gives the
 * nodes, build_rules() collects rules from style elements and, when allowed, from linked sheets.
 * combined_decls() joins what applies to an element into one declaration string, and parse_style()
 * reads that string into layout and paint values. The cascade rests on the order within the joined
 * string, since a later valid declaration normally replaces an earlier one.
 */
#include "pagedash/style.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pagedash/dom.h"

namespace pagedash {
namespace {

// doc must stay declared before rules: members are initialised in that order, and the rules are
// built from doc's root. The HTML has to parse, as the result is dereferenced at once.
struct Page {
  Document doc;
  Rules rules;
  explicit Page(const std::string& html) : doc(*Document::parse(html)), rules(build_rules(doc.root(), false)) {}
  DomNode by_id(std::string_view id) const {
    DomNode n = find_by_id(doc.root(), id);
    EXPECT_NE(n, nullptr) << id;
    return n;
  }
  std::string decls(std::string_view id) const { return combined_decls(by_id(id), rules); }
};

// 230 and 16 act as the inherited colour and font size, so a colour of 230 in a result means that
// none was read.
ComputedStyle style(std::string_view decls) { return parse_style(decls, Rgb{230, 230, 230}, 16); }

TEST(CombinedDecls, TagDefaultsRulesAndStyleAttribute) {
  Page page(
      "<style>h1{color:red}</style><div id=d style='a:b'></div><p id=p></p>"
      "<h1 id=h style='x:y'>T</h1>");
  // The parts are the tag default, a semicolon, each matching rule with its own semicolon, then
  // the style attribute. A div has no default, hence the leading semicolon.
  EXPECT_EQ(page.decls("d"), ";a:b");
  EXPECT_EQ(page.decls("p"), "margin:10px 0;");
  EXPECT_EQ(page.decls("h"), "font-size:32px; margin:16px 0; font-weight:bold;color:red;x:y");

  Page star("<style>*{margin:0}</style><p id=p></p>");
  auto s = style(star.decls("p"));
  // The tag default comes first in the string, so even a * rule overrides its 10px.
  EXPECT_EQ(s.layout.margin.top, Length::px(0));
}

TEST(CombinedDecls, SpecificityOrder) {
  const std::string css = "<style>p { color: red; } .x { color: blue } #y { color: green }</style>";
  struct Case {
    const char* element;
    Rgb want;
  } cases[] = {
      {"<p id=t class='x' style='color:white'>", {255, 255, 255}},
      {"<p id=y class='x'>", {0, 128, 0}},
      {"<p id=t class='x'>", {0, 0, 255}},
  };
  for (const auto& c : cases) {
    Page page(css + c.element + "</p>");
    DomNode el = nullptr;
    for (DomNode n : elements_below(page.doc.root())) {
      if (tag(n) == "p") el = n;
    }
    ASSERT_NE(el, nullptr);
    EXPECT_EQ(style(combined_decls(el, page.rules)).color, c.want) << c.element;
  }
  // Equal specificity goes by sheet order: .b stands last and wins, although the class attribute
  // ends with a.
  Page two("<style>.a{color:red} .b{color:blue}</style><p id=p class='b a'></p>");
  EXPECT_EQ(style(two.decls("p")).color, (Rgb{0, 0, 255}));
}

TEST(Rules, Selectors) {
  // The div carries the classes card, a and b, yet the first rule's selectors give it no colour;
  // DIV matches in spite of its case. Inside @media the rule for p is not applied, while the one
  // for .y is.
  Page page(
      "<style>div.card, ul li, a:hover, .a .b {color:red} DIV{width:5px} h1, h2 {height:3px}"
      "@media (min-width:1px) { p { color: red } .y { color: blue } }</style>"
      "<div id=d class='card a b'></div><h2 id=h></h2><p id=p class=y></p>");
  EXPECT_EQ(page.decls("d"), ";width:5px;");
  EXPECT_EQ(page.decls("h"), "font-size:26px; margin:14px 0; font-weight:bold;height:3px;");
  EXPECT_EQ(page.decls("p"), "margin:10px 0;color: blue;");
  EXPECT_EQ(parse_rules("h1, h2 {x:y}").size(), 2u);
}

TEST(Rules, Comments) {
  EXPECT_EQ(parse_rules("/* a */p{color:red}").size(), 1u);
  EXPECT_EQ(strip_comments("a/b/*c*/d"), "a/bd");
  // The open comment runs past the end of its own style element and swallows the rule in the
  // second one as well.
  Page unclosed("<style>p{a:b} /* open</style><style>p{color:red}</style><p id=p></p>");
  EXPECT_EQ(unclosed.decls("p"), "margin:10px 0;a:b;");
}

TEST(ParseStyle, EdgeCases) {
  auto px = Length::px;
  auto s = style("margin: 0 auto");
  // Automatic side margins bring a width of 100% unless a width is declared, before or after them.
  EXPECT_EQ(s.layout.width, Length::percent(100));
  EXPECT_EQ(s.layout.margin.left, Length::automatic());
  EXPECT_EQ(s.layout.margin.right, Length::automatic());
  EXPECT_EQ(style("width:600px; margin: 0 auto").layout.width, px(600));
  EXPECT_EQ(style("margin: 0 auto; width:600px").layout.width, px(600));

  // An unreadable margin resets the side to 0, while an unreadable padding keeps the earlier
  // value.
  EXPECT_EQ(style("margin-top: 5px; margin-top: abc").layout.margin.top, px(0));
  EXPECT_EQ(style("padding-top: 5px; padding-top: abc").layout.padding.top, px(5));
  auto p = style("padding: 4px 8px").layout.padding;
  EXPECT_EQ(p, (Edges{px(4), px(8), px(4), px(8)}));
  EXPECT_EQ(style("padding:\u00a04px\u20038px\u00a0").layout.padding, (Edges{px(4), px(8), px(4), px(8)}));
  // 1em is dropped, which leaves 2px as the lone value for all four sides. Five values reset the
  // padding.
  EXPECT_EQ(style("padding: 1em 2px").layout.padding, (Edges{px(2), px(2), px(2), px(2)}));
  EXPECT_EQ(style("padding: 9px; padding: 1 2 3 4 5").layout.padding, Edges{});

  s = style("border: 2px solid #333");
  // The shorthand yields 1 px sides here although it says 2px; border-top keeps its width but
  // needs a colour to count.
  EXPECT_EQ(s.layout.border, (Edges{px(1), px(1), px(1), px(1)}));
  EXPECT_EQ(s.paint.border_color, (Rgb{0x33, 0x33, 0x33}));
  s = style("border-top: 2px solid #333");
  EXPECT_EQ(s.layout.border.top, px(2));
  EXPECT_EQ(s.paint.border_top, (BorderSide{2, {0x33, 0x33, 0x33}}));
  s = style("border-top: 2px solid");
  EXPECT_EQ(s.layout.border.top, px(0));
  EXPECT_FALSE(s.paint.border_top);

  s = style("flex: 1 1 0%");
  // The three-part form leaves grow at 0, while a lone number sets it.
  EXPECT_EQ(s.layout.grow, 0);
  EXPECT_EQ(s.layout.basis, px(0));
  EXPECT_EQ(style("flex: 2").layout.grow, 2);

  // The result is a multiple of the font size, 24 / 12 = 2, even when the size comes later. A px
  // value also outlasts a later plain number, normal is ignored, and 0 is raised to 0.1.
  EXPECT_FLOAT_EQ(style("line-height: 24px; font-size: 12px").line_height, 2);
  EXPECT_FLOAT_EQ(style("font-size: 12px; line-height: 24px; line-height: 1.5").line_height, 2);
  EXPECT_FLOAT_EQ(style("line-height: 3; line-height: normal").line_height, 3);
  EXPECT_FLOAT_EQ(style("line-height: 0").line_height, 0.1f);

  for (const char* w : {"600", "bold", "bolder", "+700"}) EXPECT_TRUE(style(std::string("font-weight:") + w).bold) << w;
  const std::string h1 = std::string(tag_default("h1"));
  // The h1 default is bold, so these show that a later weight can switch it off.
  EXPECT_FALSE(style(h1 + ";font-weight:500").bold);
  EXPECT_FALSE(style(h1 + ";font-weight:normal").bold);

  s = style("background: #fff; background: transparent");
  // transparent leaves the earlier colour in place.
  EXPECT_EQ(s.paint.bg, (Rgb{255, 255, 255}));
  s = style("background: rgba(0,0,0,0.5)");
  EXPECT_EQ(s.paint.bg, (Rgb{0, 0, 0}));
  EXPECT_FLOAT_EQ(*s.paint.bg_alpha, 0.5f);
  EXPECT_FALSE(style("background: linear-gradient(#fff, #000)").paint.bg);

  s = style("box-shadow: 0 4px 12px rgba(0,0,0,.08)");
  ASSERT_TRUE(s.paint.shadow);
  EXPECT_EQ(s.paint.shadow->x, 0);
  EXPECT_EQ(s.paint.shadow->y, 4);
  EXPECT_EQ(s.paint.shadow->blur, 12);
  EXPECT_FLOAT_EQ(s.paint.shadow->alpha, 0.08f);
  // none does not remove the earlier shadow, and a shadow without a colour is black at 0.4.
  s = style("box-shadow: 0 2px 6px; box-shadow: none");
  ASSERT_TRUE(s.paint.shadow);
  EXPECT_EQ(s.paint.shadow->color, (Rgb{0, 0, 0}));
  EXPECT_FLOAT_EQ(s.paint.shadow->alpha, 0.4f);

  EXPECT_EQ(style("justify-content: right").layout.justify_content, Justify::Start);
  EXPECT_EQ(style("justify-content: stretch").layout.justify_content, Justify::Start);
  EXPECT_EQ(style("align-items: foo").layout.align_items, Align::Stretch);
  s = style("text-align: right");
  // text-align sets both alignments, not just one axis.
  EXPECT_EQ(s.layout.justify_content, Justify::End);
  EXPECT_EQ(s.layout.align_items, Align::End);
  EXPECT_EQ(style("display: block").layout.display, Display::Flex);
  EXPECT_FALSE(style("display: grid").paint.hidden);
  EXPECT_TRUE(style("display: none").paint.hidden);
  EXPECT_EQ(style("opacity: 1.5").paint.opacity, 1.0f);
  EXPECT_EQ(style("min-height: 10%").layout.min_height, Length::automatic());
  s = style("gap: 8px");
  EXPECT_EQ(s.layout.row_gap, 8);
  EXPECT_EQ(s.layout.column_gap, 8);
  // Property names are case-sensitive, so the inherited colour stays.
  EXPECT_EQ(style("Color: red").color, (Rgb{230, 230, 230}));
  EXPECT_EQ(style("width: 50 %").layout.width, Length::percent(50));
  EXPECT_EQ(style("width: 12 px").layout.width, px(12));
}

TEST(Colors, ParseAndAlpha) {
  // Channels are clamped and truncated: 300 becomes 255, -5 becomes 0 and 12.7 becomes 12. Alpha
  // comes from rgba() with a plain number, capped at 1; a percentage, or a fourth value in rgb(),
  // gives none. A colour is also found among other words, as in a border shorthand.
  struct Case {
    const char* text;
    std::optional<Rgb> rgb;
    std::optional<float> alpha;
  } cases[] = {
      {"RED", Rgb{255, 0, 0}, std::nullopt},
      {"#ABC", Rgb{0xaa, 0xbb, 0xcc}, std::nullopt},
      {"#abcd", std::nullopt, std::nullopt},
      {"rgb(300, -5, 12.7)", Rgb{255, 0, 12}, std::nullopt},
      {"rgba(1,2,3,0.5)", Rgb{1, 2, 3}, 0.5f},
      {"rgba(1,2,3,50%)", Rgb{1, 2, 3}, std::nullopt},
      {"rgb(1,2,3,0.5)", Rgb{1, 2, 3}, std::nullopt},
      {"#fff", Rgb{255, 255, 255}, std::nullopt},
      {"RGBA( 1, 2, 3, 2 )", Rgb{1, 2, 3}, 1.0f},
      {"1px solid #e5e7eb", Rgb{0xe5, 0xe7, 0xeb}, std::nullopt},
      {"##abc", Rgb{0xaa, 0xbb, 0xcc}, std::nullopt},
      {"grey", Rgb{128, 128, 128}, std::nullopt},
      {"silver", Rgb{192, 192, 192}, std::nullopt},
      {"transparent", std::nullopt, std::nullopt},
      {"\u00a0Red\u3000", Rgb{255, 0, 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_color(c.text), c.rgb) << c.text;
    EXPECT_EQ(color_alpha(c.text), c.alpha) << c.text;
  }
}

TEST(Numbers, Reader) {
  // The whole text must be one finite decimal number. 1e40 is past the float range of about
  // 3.4e38, and a leading space is refused, so callers have to trim first.
  struct Case {
    const char* text;
    std::optional<float> want;
  } cases[] = {{"5", 5.0f},          {"+5", 5.0f},         {"-2.5", -2.5f},       {".5", 0.5f},
               {"5.", 5.0f},         {"1e2", 100.0f},      {"inf", std::nullopt}, {"nan", std::nullopt},
               {"0x10", std::nullopt}, {"1e40", std::nullopt}, {"+-1", std::nullopt}, {"", std::nullopt},
               {" 5", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(read_number(c.text), c.want) << c.text;
}

TEST(Document, Access) {
  // The parser lower-cases HTML names but keeps the mixed case of SVG ones, hence x-card beside
  // linearGradient and viewBox.
  auto doc = Document::parse(
      "<svg id=s viewBox='0 0 10 10'><linearGradient id=g></linearGradient><path id=p d=''/></svg>"
      "<x-Card id=c></x-Card><p id=t>a&nbsp;b</p>");
  ASSERT_TRUE(doc);
  DomNode svg = find_by_id(doc->root(), "s");
  EXPECT_EQ(attr(svg, "viewBox"), "0 0 10 10");
  EXPECT_EQ(attr(svg, "VIEWBOX"), std::nullopt);
  EXPECT_EQ(attr_ci(svg, "VIEWBOX"), "0 0 10 10");
  EXPECT_EQ(tag(find_by_id(doc->root(), "c")), "x-card");
  EXPECT_EQ(tag(find_by_id(doc->root(), "p")), "path");
  EXPECT_EQ(tag(find_by_id(doc->root(), "g")), "linearGradient");
  DomNode text = children(find_by_id(doc->root(), "t")).at(0);
  EXPECT_EQ(std::string(text->v.text.text), "a\u00a0b");
  EXPECT_EQ(tag(text), std::nullopt);
}

TEST(Document, ShortDocumentKeepsItsTextWhenMoved) {
  // Under 16 bytes a string keeps its characters inline and they move with it; the
  // parser's nodes must still point at live text once the document has moved.
  auto parsed = Document::parse("<x-a>b</x-a>");
  ASSERT_TRUE(parsed);
  Document doc = std::move(*parsed);
  // Destroys the moved-from document, so a node that still pointed into it would read dead memory.
  parsed.reset();
  std::vector<std::string> tags;
  for (DomNode element : elements_below(doc.root())) tags.push_back(tag(element).value_or("?"));
  EXPECT_EQ(tags, (std::vector<std::string>{"html", "head", "body", "x-a"}));
}

TEST(LinkedSheets, FetchedOnlyWithNetworkInDocumentOrder) {
  auto doc = Document::parse(
      "<style>p{a:1}</style>"
      "<link rel='Stylesheet alternate' href='http://127.0.0.1:1/a.css'>"
      "<link rel=stylesheet href='HTTP://127.0.0.1:1/x.css'><link rel=stylesheet href='/a.css'>"
      "<link rel=stylesheet href='//h/a.css'><link rel=stylesheet href='https://127.0.0.1:1/b.css'>"
      "<link rel=stylesheet href='http://127.0.0.1:1/missing.css'>"
      "<p id=p></p>");
  std::vector<std::string> calls;
  SheetFetch fetch = [&](const std::string& url) -> std::optional<std::string> {
    calls.push_back(url);
    if (url.ends_with("a.css")) return std::string("p{b:2}");
    // 0xff is not valid UTF-8 and must come out as U+FFFD in the declarations.
    if (url.ends_with("b.css")) return std::string("p{c:\xff}");
    return std::nullopt;
  };
  Rules off = build_rules(doc->root(), false, fetch);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(off.size(), 1u);
  Rules on = build_rules(doc->root(), true, fetch);
  // The rel words match without regard to case. Links that are relative, lack a scheme or spell it
  // HTTP are not requested. missing.css is requested, but its empty result adds no rule.
  EXPECT_EQ(calls, (std::vector<std::string>{"http://127.0.0.1:1/a.css", "https://127.0.0.1:1/b.css",
                                             "http://127.0.0.1:1/missing.css"}));
  EXPECT_EQ(combined_decls(find_by_id(doc->root(), "p"), on), "margin:10px 0;a:1;b:2;c:\xef\xbf\xbd;");
}

}  // namespace
}  // namespace pagedash
