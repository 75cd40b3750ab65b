/*
 * Pins how a message text splits into typed segments. A table of texts goes through parse_segments
 * and each result is compared whole with the expected list. Smaller tests then call the row
 * splitter and the list item parser directly. The ApplyMarker tests check how tool outputs find
 * their cards, once by driving a SegmentsBuilder step by step, where the order of calls decides
 * the pairing, and once through parse_segments with thousands of cards.
 */
#include "brackwin/messages/segments.h"

#include <gtest/gtest.h>

#include "brackwin/messages/tests/test_util.h"

namespace brackwin {
namespace {

using namespace seg;

// These helpers add no line breaks, so a wrapped body touches whatever text a case puts next to
// it. A case that needs a break before or after a marker has to write it itself.
std::string out_body(const std::string& s) { return "\u27E6tool_out\u27E7" + s + "\u27E6/tool_out\u27E7"; }
std::string err_body(const std::string& s) { return "\u27E6tool_err\u27E7" + s + "\u27E6/tool_err\u27E7"; }
std::string think(const std::string& s) { return "\u27E6think\u27E7" + s + "\u27E6/think\u27E7"; }

struct ParseCase {
  std::string name;
  std::string text;
  std::vector<Segment> segments;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ParseCase. Without it a failure would show the struct's raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << quoted(c.text); }

class ParseSegments : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseSegments, GivesTheSegments) {
  const auto& c = GetParam();
  EXPECT_EQ(parse_segments(c.text), c.segments) << c.name;
}

// Some cases hang on one character. In the table with four aligns, ":-:" gives 1, "--:" gives 2,
// and both ":--" and "---" give 0; its row "1|2" keeps two cells and is not padded to four. With
// cards Read and Edit, o1 and o2 fill them in turn and o3, finding no card free, becomes a segment
// of its own. "b\r\r\n" loses just the carriage return next to the line feed. In "a < b
// <x_error>c" the first "<" pairs with the first ">", so the status tag inside goes unseen.
const ParseCase kParseCases[] = {
    {"outer_empty_lines_go_inner_stay", "\n\n  a\n\nb\n\n", {Text("  a\n\nb")}},
    {"leading_line_of_spaces_stays", "   \nx", {Text("   \nx")}},
    {"whitespace_only_thinking_gives_nothing", "a\u27E6think\u27E7 \n \u27E6/think\u27E7b", {Text("a"), Text("b")}},
    {"unclosed_thinking_takes_the_rest", "\u27E6think\u27E7abc\n- x", {Thinking("abc\n- x")}},
    {"thinking_body_is_verbatim", "\u27E6think\u27E7x" + out_body("y") + "\u27E6/think\u27E7",
     {Thinking("x" + out_body("y"))}},
    {"outputs_fill_cards_in_order_then_stand_alone",
     "\U0001F527 Read\n\U0001F527 Edit\n" + out_body("o1") + out_body("o2") + out_body("o3"),
     {Tool("Read", "o1"), Tool("Edit", "o2"), ToolOutput("o3")}},
    {"error_fills_card_across_thinking_then_becomes_alert",
     "\U0001F527 a\n" + think("t") + err_body("e") + err_body("f"),
     {Tool("a", "e", true), Thinking("t"), Alert("f")}},
    {"marker_cuts_a_fence", "```rust\nfn x()\n" + think("t") + "\n  y\n```",
     {Code("fn x()"), Thinking("t"), Text("  y")}},
    {"unclosed_fence_keeps_its_lines", "```py\nprint(1)", {Code("print(1)")}},
    {"two_fences_give_empty_code", "```\n```", {Code("")}},
    {"table_without_rows", "a | b\n---", {Table({"a", "b"}, {0}, {})}},
    {"pipe_row_is_no_separator", "a | b\n| x |", {Text("a | b\n| x |")}},
    {"pipe_line_at_the_end_is_text", "a | b", {Text("a | b")}},
    {"aligns_and_short_rows", "h1|h2|h3|h4\n:-:|--:|:--|---\n1|2",
     {Table({"h1", "h2", "h3", "h4"}, {1, 2, 0, 0}, {{"1", "2"}})}},
    {"fence_ends_a_table", "a|b\n-|-\nx|y\n```\nc", {Table({"a", "b"}, {0, 0}, {{"x", "y"}}), Code("c")}},
    {"quote_with_empty_line", "> q\n>\n> r", {Quote("q\n\nr")}},
    {"list_markers_and_indents", "1) one\n- two\n\t- three\n   - four",
     {List({{0, "1.", "one"}, {0, "\u2022", "two"}, {1, "\u2022", "three"}, {1, "\u2022", "four"}})}},
    {"not_list_items", "100. x\n- \n-x", {Text("100. x\n- \n-x")}},
    {"empty_tool_output_line", "\u21B3 \nx", {ToolOutput(""), Text("x")}},
    {"warning_sign_without_variation_selector", "\u26A0 x", {Text("\u26A0 x")}},
    {"alert_line", "\u26A0\uFE0F disk full", {Alert("disk full")}},
    {"tool_title_trimmed", "\u21B3 ok\n\U0001F527  Bash \u00B7 ls ", {ToolOutput("ok"), Tool("Bash \u00B7 ls")}},
    {"closing_without_opening_is_text", "x\n\u27E6/think\u27E7y", {Text("x\n\u27E6/think\u27E7y")}},
    {"suggestion_block_is_cut_off", "answer\n\u27E6suggest\u27E7more?\u27E6/suggest\u27E7", {Text("answer")}},
    {"only_the_last_suggestion_block_is_cut", "a \u27E6suggest\u27E7x\u27E6/suggest\u27E7 b \u27E6suggest\u27E7y",
     {Text("a \u27E6suggest\u27E7x\u27E6/suggest\u27E7 b")}},
    {"cli_noise_removed", "<system-reminder>s</system-reminder>hi", {Text("hi")}},
    {"status_tags_removed_words_kept", "a <task_status>ok</task_status> b", {Text("a ok b")}},
    {"other_tags_kept", "x <b>bold</b> <a b_error>", {Text("x <b>bold</b> <a b_error>")}},
    {"several_names_and_closings", "<a_status>x</a_status> <b_error>y</b_error><tool_use_error>z",
     {Text("x yz")}},
    {"unclosed_reminder_runs_to_the_end", "keep <system-reminder>never closed", {Text("keep")}},
    {"tag_scan_resumes_after_the_first_close", "a < b <x_error>c", {Text("a < b <x_error>c")}},
    {"crlf_lines", "a\r\nb", {Text("a\nb")}},
    {"crlf_paragraph_keeps_other_carriage_returns", "a\r\nb\r\r\nc\rd", {Text("a\nb\r\nc\rd")}},
    {"lone_tool_output_prefix_loses_its_space", "\u21B3 ", {Text("\u21B3")}},
    {"unicode_whitespace_trims_bodies", think("\u3000deep\u00A0"), {Thinking("deep")}},
    {"paragraph_list_paragraph", "intro\n* a\n+ b\n\u2022 c\nafter",
     {Text("intro"), List({{0, "\u2022", "a"}, {0, "\u2022", "b"}, {0, "\u2022", "c"}}), Text("after")}},
    {"other_closing_inside_body_does_not_count", out_body("a\u27E6/think\u27E7b"),
     {ToolOutput("a\u27E6/think\u27E7b")}},
};

// The case's name becomes the last part of the test's name, as in
// Cases/ParseSegments.GivesTheSegments/crlf_lines, so it must be unique and hold just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ParseSegments, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return info.param.name; });

// The bars at both ends of a row frame it and make no cells, but two bars side by side hold an
// empty cell, so "a||b" gives three. A lone "|" still gives one empty cell. A backslash does not
// escape a bar: the row splits there and the backslash stays in the first cell.
TEST(SplitTableRow, Cells) {
  using Cells = std::vector<std::string>;
  const std::pair<std::string, Cells> cases[] = {
      {"|a|b|", {"a", "b"}},
      {"a||b", {"a", "", "b"}},
      {"|", {""}},
      {"a\\|b", {"a\\", "b"}},
      {"  | x |  y  ", {"x", "y"}},
  };
  for (const auto& [line, cells] : cases) EXPECT_EQ(split_table_row(line), cells) << line;
}

// A marker needs a space and then some text after it, so "1.x" and "-  " are no items. Numbers may
// have two digits, not three. Markers are normalised: "3)" comes back as "3." and "*" as the
// bullet U+2022. Two leading spaces or one tab make one level, so "\t\t*" is at level 2.
TEST(ParseListItem, Items) {
  const std::pair<std::string, std::optional<ListItem>> cases[] = {
      {"- x", ListItem{0, "\u2022", "x"}},
      {"\t\t* deep ", ListItem{2, "\u2022", "deep"}},
      {"12. twelve", ListItem{0, "12.", "twelve"}},
      {"  3) three", ListItem{1, "3.", "three"}},
      {"123. x", std::nullopt},
      {"1.x", std::nullopt},
      {"-  ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [line, item] : cases) EXPECT_EQ(parse_list_item(line), item) << line;
}

// Outputs go to the earliest card still without one, whatever stands between. "first" goes to a
// although text and card b follow it; c then joins the queue behind b, so "second" fills b and
// "third" fills c.
TEST(ApplyMarker, FillsOnlyCardsWithoutOutput) {
  SegmentsBuilder b;
  push_text_chunk("\U0001F527 a\nsome text\n\U0001F527 b", b);
  apply_marker(kMarkerToolOut, "first", b);
  push_text_chunk("\U0001F527 c", b);
  apply_marker(kMarkerToolErr, "second", b);
  apply_marker(kMarkerToolOut, "third", b);
  // By now no card is waiting, and an empty body adds no segment of its own: the expected list
  // goes straight from card c to "fourth".
  apply_marker(kMarkerToolOut, "", b);
  apply_marker(kMarkerToolOut, "fourth", b);
  EXPECT_EQ(b.segments, (std::vector<Segment>{Tool("a", "first"), Text("some text"), Tool("b", "second", true),
                                              Tool("c", "third"), ToolOutput("fourth")}));
}

// A body arriving long after its card: a megabyte answer with as many outputs as cards.
TEST(ApplyMarker, ManyCardsThenManyOutputs) {
  std::string text;
  // The literals t1999 and o1999 below are n - 1, so they change with this number.
  const int n = 2000;
  for (int i = 0; i < n; ++i) text += "\U0001F527 t" + std::to_string(i) + "\n";
  for (int i = 0; i < n; ++i) text += out_body("o" + std::to_string(i));
  auto segs = parse_segments(text);
  // An output that missed its card would stand as its own segment, so a count of exactly n shows
  // that the 2000 outputs all went into cards.
  ASSERT_EQ(segs.size(), static_cast<size_t>(n));
  EXPECT_EQ(segs.front(), Tool("t0", "o0"));
  EXPECT_EQ(segs.back(), Tool("t1999", "o1999"));
}

}  // namespace
}  // namespace brackwin
