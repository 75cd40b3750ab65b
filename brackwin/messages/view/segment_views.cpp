// The segments of an assistant message, each as one element: paragraphs, tool cards
// that open on their output, tool output, alerts, quotes, code, thinking, tables and
// lists, most with a copy button shown while the pointer is over the segment.

#include <fmt/format.h>

#include <functional>
#include <map>
#include <optional>

#include "base/utf8.h"
#include "brackwin/messages/agent_notes.h"
#include "brackwin/messages/content_hash.h"
#include "brackwin/messages/markdown.h"
#include "brackwin/messages/table_display.h"
#include "brackwin/messages/tool_failures.h"
#include "brackwin/messages/view/message_views.h"
#include "brackwin/root_view.h"
#include "brackwin/shell/frame.h"
#include "brackwin_core/i18n/i18n.h"

namespace brackwin {

namespace {

namespace i18n = brackwin_core::i18n;

// A segment's number within its conversation, used in element ids: message 3, segment 12 gives
// 300012. Two segments get the same number only once a message has 100,000 segments or more. The
// pane is not part of it, and each caller pairs the number with a kind name such as "tbl-copy".
int64_t button_number(size_t m, size_t s) { return static_cast<int64_t>(m) * 100'000 + static_cast<int64_t>(s); }

// For example "tool-3-12". The same string has to go to the segment's box and to its copy button:
// the button starts at opacity 0 and appears only on hovering the group of that name.
std::string group_name(const char* kind, size_t m, size_t s) { return fmt::format("{}-{}-{}", kind, m, s); }

// Adds links for the addresses written out in the text itself, after those that came from markup.
// The ranges are found in `r.display` and used without shifting, so this has to run once the
// display text is complete; anything put in front of it later would leave them pointing at the
// wrong bytes.
void append_bare_links(RenderedText& r) {
  auto bare = link_ranges_in(r.display);
  r.links.insert(r.links.end(), std::make_move_iterator(bare.begin()), std::make_move_iterator(bare.end()));
}

void on_segment_copy_click(RootView& v, const std::string& copy_text, ui::App& app, RootCx& cx) {
  app.clipboard().write_text(copy_text);
  v.post_toast(std::string(i18n::t(v.model.lang, "toast.copied")));
  cx.notify();
}

// Opens a closed card or closes an open one. `erase` returns how many keys it removed, so 0 means
// the card was closed and its key goes in. The set lives in the root view and not in the element,
// so the state outlasts the elements, which are built anew at each drawing; `notify` asks for that
// drawing.
void on_tool_card_toggle_click(RootView& v, size_t pane, size_t m, size_t s, RootCx& cx) {
  auto& open = v.messages.open_tool_cards;
  const auto key = std::make_tuple(pane, m, s);
  if (!open.erase(key)) open.insert(key);
  cx.notify();
}

// The container every segment kind shares: relative (for the copy button), full width.
ui::Div segment_box() { return ui::div().relative().w_full().min_w(ui::px(0)); }

// A tool card as it reads: its title, then its output when it has one.
std::string tool_copy_text(const Segment::Tool& tool) {
  // The line feed after the title is written even when there is no output, so such a card is
  // copied as its title and an empty line's end.
  return "🔧 " + displayed_tool_title(tool.title) + "\n" + tool.output.value_or("");
}

ui::AnyElement render_tool_card(RootView& v, size_t pane, size_t m, size_t s, const Segment::Tool& tool,
                                ui::Window& w, RootCx& cx) {
  const std::string title = displayed_tool_title(tool.title);
  const size_t active = v.model.active_pane;
  const bool has_output = tool.output.has_value();
  // A card without output counts as closed even if its key is in the set, which is what lets the
  // body below dereference `tool.output` without another check.
  const bool open = has_output && v.messages.open_tool_cards.contains({active, m, s});
  const std::string group = group_name("tool", m, s);

  auto header = ui::div()
                    .id(ui::ElementId("toolcard", button_number(m, s)))
                    .flex()
                    .flex_row()
                    .items_start()
                    .gap(ui::rem(0.5))
                    .w_full()
                    .min_w(ui::px(0))
                    .child(ui::div().flex_shrink_0().text_color(theme(9)).child(open ? "▾" : has_output ? "▸" : " "))
                    .child(ui::div().flex_shrink_0().child("🔧"))
                    .child(ui::div().flex_1().min_w(ui::px(0)).text_color(theme(8)).child(title));
  // Only a card with output gets the result mark, the pointer cursor and the click handler. Until
  // then the card shows a space in place of the arrow and cannot be opened.
  if (has_output) {
    header.child(ui::div()
                     .flex_shrink_0()
                     .text_color(tool.is_error ? theme(16) : theme(17))
                     .child(tool.is_error ? "✗" : "✓"))
        .cursor_pointer()
        .on_click([self = cx.weak_entity(), active, m, s](const ui::ClickEvent&, ui::Window&, ui::App& app) {
          with_view(self, app, [&](RootView& rv, RootCx& c) { on_tool_card_toggle_click(rv, active, m, s, c); });
        });
  }

  // The wider right padding keeps the title and the mark clear of the copy button, which lies over
  // the top right corner. The border takes the error colour only while a failed card is open; a
  // closed one tells of the failure by its ✗ alone.
  auto card = segment_box()
                  .group(group)
                  .pl(ui::rem(0.5))
                  .pt(ui::rem(0.25))
                  .pr(ui::rem(1.5))
                  .pb(ui::rem(0.25))
                  .rounded(ui::rem(0.375))
                  .bg(theme(4))
                  .border(ui::px(1))
                  .border_color(open && tool.is_error ? theme(16) : theme(11))
                  .text_size(ui::rem(0.75))
                  .child(header);
  if (open) {
    // A failure or an empty result the file tools wrote in their stored words reads in the
    // window's language.
    const std::string output = tool.is_error ? tool_failure_in_language(*tool.output, v.model.lang)
                                             : tool_result_in_language(*tool.output, v.model.lang);
    // The links are looked for in `output` after its lines were put into the window's language,
    // not in the stored text: the ranges are byte offsets, and a reworded line can have another
    // length.
    card.child(ui::div()
                   .flex()
                   .flex_col()
                   .mt(ui::rem(0.25))
                   .pt(ui::rem(0.25))
                   .border_t(ui::px(1))
                   .border_color(theme(11))
                   .gap(ui::rem(0.25))
                   .child(ui::div()
                              .text_color(tool.is_error ? theme(16) : theme(9))
                              .child(std::string(i18n::t(v.model.lang, tool.is_error ? "tool.error" : "tool.result"))))
                   .child(selectable_text_coloured(v, pane, m, s, output, {}, link_ranges_in(output), theme(8), w, cx)));
  }
  // Added whether the card is open or not, so the output can be copied without unfolding it.
  card.child(segment_copy_button(v, ui::ElementId("tool-copy", button_number(m, s)), group, tool_copy_text(tool), cx));
  return card;
}

}  // namespace

// Tries each kind in turn. Code is what remains at the end, so a kind added to the variant without
// a branch here makes `std::get` throw `std::bad_variant_access`. Quotes and lists are turned into
// their display forms again here, while paragraphs, thinking and code go out as the segment holds
// them.
std::string segment_copy_text(const Segment& segment) {
  if (const auto* text = segment.get_if<Segment::Text>()) return text->text;
  if (const auto* tool = segment.get_if<Segment::Tool>()) return tool_copy_text(*tool);
  if (const auto* out = segment.get_if<Segment::ToolOutput>()) return "↳ " + out->text;
  if (const auto* alert = segment.get_if<Segment::Alert>()) return "⚠️ " + alert->text;
  if (const auto* table = segment.get_if<Segment::Table>()) return table_display(table->header, table->rows);
  if (const auto* list = segment.get_if<Segment::List>()) return list_display(list->items).display;
  if (const auto* quote = segment.get_if<Segment::Quote>()) return markdown_display(quote->text).display;
  if (const auto* thinking = segment.get_if<Segment::Thinking>()) return thinking->text;
  return std::get<Segment::Code>(segment.value).text;
}

std::string displayed_tool_title(std::string_view title) {
  // A title with "·" carries a call's argument, and a comma inside that argument must not be taken
  // for a separator between tool names.
  if (title.find("·") != std::string_view::npos) return std::string(title);
  // `order` keeps the names as they first appeared, since the map would give them alphabetically.
  // "Read, Edit, Read,, Read" fills it with Read and Edit, counts 3 and 1, and comes out as "Read
  // ×3, Edit".
  std::vector<std::string> order;
  std::map<std::string, size_t, std::less<>> counts;
  size_t from = 0;
  // The `break` after the last name is what ends the loop. `from` can equal the size after a
  // trailing comma: "Read," comes round with `from` at 5, gets an empty name, skips it and stops.
  // An empty title does the same on its first round.
  while (from <= title.size()) {
    const size_t comma = title.find(',', from);
    const size_t to = comma == std::string_view::npos ? title.size() : comma;
    const std::string_view name = base::utf8::trim(title.substr(from, to - from));
    if (!name.empty()) {
      // A new name starts at 0 and is counted by the increment below, so first and repeated names
      // take the same path.
      auto [it, fresh] = counts.try_emplace(std::string(name), 0);
      if (fresh) order.push_back(it->first);
      ++it->second;
    }
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  std::string out;
  for (const auto& name : order) {
    if (!out.empty()) out += ", ";
    const size_t n = counts.find(name)->second;
    out += n == 1 ? name : fmt::format("{} ×{}", name, n);
  }
  return out;
}

// Each item is rendered alone, so its runs and links count from the item's own start and have to
// be moved to where the item lands in the joined text.
RenderedText list_display(const std::vector<ListItem>& items, const TextPalette& palette) {
  RenderedText out;
  for (size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    if (i > 0) out.display += '\n';
    for (uint32_t k = 0; k < item.indent; ++k) out.display += "  ";
    out.display += item.marker;
    out.display += ' ';
    // Taken after the line feed, indent, marker and space, in bytes. With "- ab" as the first item
    // and a second one of indent 1, marker "-" and text "cd", `at` is 4 + 1 + 2 + 1 + 1 = 9, so a
    // run over [0, 2) of the second item becomes [9, 11).
    const size_t at = out.display.size();
    RenderedText shown = markdown_display(item.text, palette);
    out.display += shown.display;
    for (auto r : shown.runs) {
      r.start += at;
      r.end += at;
      out.runs.push_back(std::move(r));
    }
    for (auto l : shown.links) {
      l.start += at;
      l.end += at;
      out.links.push_back(std::move(l));
    }
  }
  append_bare_links(out);
  return out;
}

// Keeps two forms of a table under one key: `text`, the laid-out table that the copy button
// copies, and `rendered`, its display form with runs and links, which is drawn.
std::shared_ptr<const TableRender> cached_table_render(RootView& v, const Segment::Table& table) {
  auto& cache = v.messages.caches.tables;
  const uint64_t key = table_key(table.header, table.rows);
  if (auto hit = cache.lookup(key)) return hit;
  auto made = std::make_shared<TableRender>();
  made->text = table_display(table.header, table.rows);
  made->rendered = markdown_display(made->text);
  append_bare_links(made->rendered);
  // The entry is filled in while still mutable and from here on is shared as const, because the
  // cache and the views hold the same object.
  std::shared_ptr<const TableRender> value = std::move(made);
  cache.insert(key, value);
  return value;
}

std::shared_ptr<const RenderedText> cached_list_render(RootView& v, const std::vector<ListItem>& items) {
  auto& cache = v.messages.caches.rendered;
  const uint64_t key = list_key(items);
  if (auto hit = cache.lookup(key)) return hit;
  auto value = std::make_shared<const RenderedText>(list_display(items));
  cache.insert(key, value);
  return value;
}

ui::AnyElement top_right_corner(ui::AnyElement button) {
  // An absolute box takes the full width it may have; the row keeps the button at its
  // content's size in the corner. The row itself takes no input.
  return ui::div().absolute().top(ui::px(0)).left(ui::px(0)).right(ui::px(0)).flex().flex_row().justify_end().child(
      std::move(button));
}

// Sets up the look only and returns the `Div` itself, so that callers can still add their own
// click handler and label.
ui::Div copy_button(ui::ElementId id, const std::string& group) {
  return ui::div()
      .id(std::move(id))
      .p_x(ui::rem(0.25))
      .rounded(ui::rem(0.375))
      .bg(theme(4))
      .text_size(ui::rem(0.75))
      .text_color(theme(9))
      .opacity(0)
      .group_hover(group, [](ui::Style& s) { s.opacity(1); })
      .hover([](ui::Style& s) { s.text_color(theme(7)).bg(theme(5)); })
      .stop_propagation();
}

namespace {

// A segment's copy button in its corner; `text` gives what it copies when clicked
// (none: nothing to copy any more).
ui::AnyElement corner_copy_button(ui::ElementId id, const std::string& group,
                                  std::function<std::optional<std::string>(const RootView&)> text, RootCx& cx) {
  return top_right_corner(
      copy_button(std::move(id), group)
          .on_click([self = cx.weak_entity(), text = std::move(text)](const ui::ClickEvent&, ui::Window&, ui::App& app) {
            with_view(self, app, [&](RootView& rv, RootCx& c) {
              // `text` runs at the click, not while drawing. When it gives nothing, the clipboard
              // keeps its content and no toast appears.
              if (auto copied = text(rv)) on_segment_copy_click(rv, *copied, app, c);
            });
          })
          .child("📋"));
}

// A paragraph's copy button reads the paragraph when clicked: a long reply's last one
// is not copied into the button at every frame while it streams.
ui::AnyElement paragraph_copy_button(ui::ElementId id, const std::string& group, size_t pane, size_t m, size_t s,
                                     RootCx& cx) {
  return corner_copy_button(
      std::move(id), group,
      [pane, m, s](const RootView& rv) -> std::optional<std::string> {
        // The conversation can change between the drawing and the click, so the message, the
        // segment and its kind are each checked again, and a place that no longer holds a
        // paragraph copies nothing.
        const auto& conversation = pane_conversation(rv, pane);
        if (m >= conversation.size()) return std::nullopt;
        // The notes are put into the window's language before parsing, as is done for drawing; `s`
        // counts the segments of that text, and parsing the stored text directly could number them
        // differently.
        const auto segments = parse_segments(notes_in_language(conversation[m].text, rv.model.lang));
        const auto* text = s < segments.size() ? segments[s].get_if<Segment::Text>() : nullptr;
        if (!text) return std::nullopt;
        return text->text;
      },
      cx);
}

}  // namespace

ui::AnyElement segment_copy_button(RootView&, ui::ElementId id, const std::string& group, std::string copy_text,
                                   RootCx& cx) {
  // The text is fixed when the button is built and held by the handler. Each click returns a copy
  // and leaves the held string in place, so the button works more than once.
  return corner_copy_button(
      std::move(id), group, [copied = std::move(copy_text)](const RootView&) { return std::optional<std::string>(copied); },
      cx);
}

// `m` and `s` have to be the message's and the segment's real places in the pane's conversation:
// they form the element ids, the key of an open tool card and the points of the selection, which
// `selection_text` compares with the numbers it counts itself.
ui::AnyElement render_segment(RootView& v, size_t pane, size_t m, size_t s, const Segment& segment, ui::Window& w,
                              RootCx& cx) {
  const int64_t number = button_number(m, s);
  if (const auto* text = segment.get_if<Segment::Text>()) {
    const std::string group = group_name("seg", m, s);
    return segment_box()
        .group(group)
        .child(render_text_with_links(v, pane, m, s, text->text, w, cx))
        .child(paragraph_copy_button(ui::ElementId("seg-copy", number), group, pane, m, s, cx));
  }
  if (const auto* tool = segment.get_if<Segment::Tool>()) return render_tool_card(v, pane, m, s, *tool, w, cx);
  // The one kind here without a copy button, so it needs no hover group.
  if (const auto* out = segment.get_if<Segment::ToolOutput>()) {
    return segment_box()
        .pl(ui::rem(0.75))
        .text_size(ui::rem(0.75))
        .text_color(theme(9))
        .child(selectable_text_coloured(v, pane, m, s, "↳ " + out->text, {}, {}, theme(9), w, cx));
  }
  // The same string, warning sign included, is drawn and copied.
  if (segment.get_if<Segment::Alert>()) {
    const std::string group = group_name("alert", m, s);
    const std::string shown = segment_copy_text(segment);
    return segment_box()
        .group(group)
        .m_y(ui::rem(0.25))
        .pl(ui::rem(0.75))
        .pt(ui::rem(0.5))
        .pr(ui::rem(1.5))
        .pb(ui::rem(0.5))
        .rounded(ui::rem(0.375))
        .bg(theme(4))
        .border_l(ui::px(2))
        .border_color(theme(16))
        .text_size(ui::rem(0.75))
        .text_color(theme(7))
        .child(selectable_text(v, pane, m, s, shown, {}, {}, w, cx))
        .child(segment_copy_button(v, ui::ElementId("alert-copy", number), group, shown, cx));
  }
  // The table is drawn as one selectable text and not as a grid of cells, so its columns depend on
  // the monospaced font. The button copies `laid->text`, the table as it was before
  // `markdown_display`.
  if (const auto* table = segment.get_if<Segment::Table>()) {
    const std::string group = group_name("tbl", m, s);
    const auto laid = cached_table_render(v, *table);
    return segment_box()
        .group(group)
        .m_y(ui::rem(0.25))
        .rounded(ui::rem(0.375))
        .border(ui::px(1))
        .border_color(theme(11))
        .p_x(ui::rem(0.75))
        .p_y(ui::rem(0.5))
        .text_size(ui::rem(0.75))
        .text_color(theme(7))
        .font_mono()
        .no_hyphens()
        .child(selectable_text(v, pane, m, s, laid->rendered.display, laid->rendered.runs, laid->rendered.links, w, cx))
        .child(segment_copy_button(v, ui::ElementId("tbl-copy", number), group, laid->text, cx));
  }
  if (const auto* list = segment.get_if<Segment::List>()) {
    const std::string group = group_name("list", m, s);
    const auto shown = cached_list_render(v, list->items);
    return segment_box()
        .group(group)
        .child(selectable_text(v, pane, m, s, shown->display, shown->runs, shown->links, w, cx))
        .child(segment_copy_button(v, ui::ElementId("list-copy", number), group, shown->display, cx));
  }
  if (const auto* quote = segment.get_if<Segment::Quote>()) {
    const std::string group = group_name("quote", m, s);
    const auto shown = cached_text_render(v, quote->text);
    return segment_box()
        .group(group)
        .m_y(ui::rem(0.25))
        .pl(ui::rem(0.75))
        .border_l(ui::px(2))
        .border_color(theme(11))
        .child(selectable_text(v, pane, m, s, shown->display, shown->runs, shown->links, w, cx))
        .child(segment_copy_button(v, ui::ElementId("quote-copy", number), group, shown->display, cx));
  }
  // The label is an element of its own outside the selectable text, so neither a selection nor the
  // copy button takes it along.
  if (const auto* thinking = segment.get_if<Segment::Thinking>()) {
    const std::string group = group_name("think", m, s);
    return ui::div()
        .relative()
        .group(group)
        .flex()
        .flex_col()
        .gap(ui::rem(0.5))
        .pl(ui::rem(0.5))
        .border_l(ui::px(2))
        .border_color(theme(11))
        .child(ui::div()
                   .text_size(ui::rem(0.75))
                   .text_color(theme(9))
                   .child(std::string(i18n::t(v.model.lang, "thinking.label"))))
        .child(ui::div().text_size(ui::rem(0.75)).child(selectable_text(v, pane, m, s, thinking->text, {}, {}, w, cx)))
        .child(segment_copy_button(v, ui::ElementId("think-copy", number), group, thinking->text, cx));
  }
  // The last kind left, as in `segment_copy_text`; another one would throw here. The text is
  // passed without runs or links, so markup characters and addresses inside code stay plain text.
  const auto& code = std::get<Segment::Code>(segment.value);
  const std::string group = group_name("code", m, s);
  return segment_box()
      .group(group)
      .m_y(ui::rem(0.25))
      .p_x(ui::rem(0.75))
      .p_y(ui::rem(0.5))
      .rounded(ui::rem(0.375))
      .bg(theme(2))
      .border(ui::px(1))
      .border_color(theme(11))
      .text_size(ui::rem(0.75))
      .text_color(theme(7))
      .font_mono()
      .no_hyphens()
      .child(selectable_text(v, pane, m, s, code.text, {}, {}, w, cx))
      .child(segment_copy_button(v, ui::ElementId("code-copy", number), group, code.text, cx));
}

}  // namespace brackwin
