// One message of a conversation (the "Assistant" label and its segments, or a user
// bubble) fading in with its copy button; the focused pane's timeline item; and the
// copy of the message selection as the text that was shown.

#include <fmt/format.h>

#include "agent/bridge/claude_events.h"
#include "brackwin/messages/agent_notes.h"
#include "brackwin/messages/markdown.h"
#include "brackwin/messages/table_display.h"
#include "brackwin/messages/view/message_views.h"
#include "brackwin/root_view.h"
#include "brackwin/shell/frame.h"
#include "brackwin_core/cli_sessions.h"
#include "brackwin_core/i18n/i18n.h"

namespace brackwin {

namespace {

using brackwin_core::state::ChatMessage;
using brackwin_core::state::ChatRole;
namespace i18n = brackwin_core::i18n;

constexpr float kFadeMs = 220;

// A user message the window shows (context the CLI agents inject as user messages is
// not the user's to see).
bool shows_user_text(const ChatMessage& message) {
  return message.role == ChatRole::User && !brackwin_core::cli_sessions::is_synthetic(message.text) &&
         !agent::bridge::clean_cli_noise(message.text).empty();
}

// The segments of an assistant message. A long last reply, which may be streaming, is
// kept by its pane's GrowingMessage rather than hashed into the caches at every frame.
std::shared_ptr<const std::vector<Segment>> message_segments(RootView& v, size_t pane, size_t i,
                                                             const ChatMessage& message) {
  auto& growing = v.messages.caches.growing;
  if (i + 1 == pane_conversation(v, pane).size() && message.text.size() >= kGrowingMessageBytes) {
    auto& g = growing[pane];
    g.update(i, message.text, v.model.lang, TextPalette::current());
    return g.segments();
  }
  if (auto it = growing.find(pane); it != growing.end() && it->second.serves(i)) growing.erase(it);
  return cached_segments(v.messages.caches.segments, notes_in_language(message.text, v.model.lang));
}

// `copy`: the message's copy button, placed beside a user bubble's first line rather
// than over it; absent for other messages (their corner holds no text of theirs).
ui::AnyElement message_content(RootView& v, size_t pane, size_t i, const ChatMessage& message, ui::Window& w,
                               RootCx& cx, std::optional<ui::Div> copy) {
  if (message.role == ChatRole::Assistant) {
    const auto segments = message_segments(v, pane, i, message);
    // A reply with nothing to show yet (a CLI agent that asked a question first) gets
    // no label of its own.
    if (segments->empty()) return ui::div().w_full();
    auto column = ui::div().w_full().flex().flex_col().gap(ui::rem(0.5));
    column.child(ui::div().text_size(ui::rem(0.75)).font_weight(500).text_color(theme(9)).child(std::string(i18n::t(v.model.lang, "message.role.assistant"))));
    for (size_t j = 0; j < segments->size(); ++j) column.child(render_segment(v, pane, i, j, (*segments)[j], w, cx));
    return column;
  }
  if (!shows_user_text(message)) return ui::div().w_full();
  auto row = ui::div().w_full().flex().flex_row().justify_end().items_start().gap(ui::rem(0.25));
  if (copy) row.child(std::move(copy->flex_shrink_0()));
  return row.child(ui::div()
                 .min_w(ui::px(0))
                 .max_w(ui::pct(100))
                 .p_y(ui::rem(0.5))
                 .p_x(ui::rem(0.75))
                 .rounded(ui::rem(0.5))
                 .bg(theme(4))
                 .child(render_text_with_links(v, pane, i, kUserTextSegment, message.text, w, cx)));
}

// The texts of a message as they are drawn (before folding), for copying.
std::vector<std::pair<size_t, std::string>> message_texts(const ChatMessage& message, i18n::Lang lang) {
  std::vector<std::pair<size_t, std::string>> out;
  if (message.role != ChatRole::Assistant) {
    out.emplace_back(kUserTextSegment, markdown_display(message.text).display);
    return out;
  }
  const auto segments = parse_segments(notes_in_language(message.text, lang));
  for (size_t j = 0; j < segments.size(); ++j) {
    const Segment& seg = segments[j];
    if (const auto* t = seg.get_if<Segment::Text>()) {
      out.emplace_back(j, markdown_display(t->text).display);
    } else if (const auto* q = seg.get_if<Segment::Quote>()) {
      out.emplace_back(j, markdown_display(q->text).display);
    } else if (const auto* c = seg.get_if<Segment::Code>()) {
      out.emplace_back(j, c->text);
    } else if (const auto* l = seg.get_if<Segment::List>()) {
      out.emplace_back(j, list_display(l->items).display);
    } else if (const auto* tb = seg.get_if<Segment::Table>()) {
      out.emplace_back(j, table_display(tb->header, tb->rows));
    }
    // Tool cards, tool output, alerts and thinking are not part of a copied selection.
  }
  return out;
}

}  // namespace

ui::AnyElement render_message_with_copy(RootView& v, size_t pane, size_t i, const ChatMessage& message, ui::Window& w,
                                        RootCx& cx) {
  const std::string group = fmt::format("chat-msg-{}", i);
  auto content = ui::div()
                     .id(ui::ElementId("chat-msg", static_cast<int64_t>(i)))
                     .w_full()
                     .with_animation(ui::Animation{kFadeMs, ui::ease_out_cubic},
                                     [](ui::Style& s, float t) { s.opacity(t); });
  auto copy = copy_button(ui::ElementId("copy-msg", static_cast<int64_t>(i)), group)
                  // The message as stored, byte for byte: pasted code keeps its fences and
                  // indentation, a table its pipes, and the agent's markers stay.
                  // Looked up on the click: a long reply is not copied for every frame.
                  .on_click([self = cx.weak_entity(), pane, i](const ui::ClickEvent&, ui::Window&, ui::App& app) {
                    with_view(self, app, [&](RootView& rv, RootCx&) {
                      const auto& conversation = pane_conversation(rv, pane);
                      if (i < conversation.size()) app.clipboard().write_text(conversation[i].text);
                    });
                  })
                  .child(std::string(i18n::t(v.model.lang, "common.copy")));
  auto item = ui::div().w_full().relative().group(group);
  if (shows_user_text(message)) {
    return item.child(content.child(message_content(v, pane, i, message, w, cx, std::move(copy))));
  }
  return item.child(content.child(message_content(v, pane, i, message, w, cx, std::nullopt)))
      .child(top_right_corner(copy));
}

ui::AnyElement render_timeline_item(RootView& v, size_t i, std::optional<size_t> current_match, ui::Window& w,
                                    RootCx& cx) {
  if (i >= v.model.messages.size()) return ui::div();
  return ui::div()
      .w_full()
      .pb(ui::rem(0.75))
      .when(current_match == i,
            [](ui::Div& d) { d.rounded(ui::rem(0.375)).bg(theme(4)).border_l(ui::px(2)).border_color(theme(14)); })
      .child(render_message_with_copy(v, v.model.active_pane, i, v.model.messages[i], w, cx));
}

std::string selection_text(const RootView& v) {
  const auto& selection = v.messages.selection;
  if (!selection) return {};
  const auto& conversation = pane_conversation(v, selection->pane);
  const SelectionPoint start = selection->start(), end = selection->end();
  const std::pair<size_t, size_t> first{start.message, start.segment}, last{end.message, end.segment};
  std::string out;
  bool any = false;
  for (size_t m = start.message; m <= end.message && m < conversation.size(); ++m) {
    const bool last_message = m + 1 >= conversation.size();
    for (const auto& [j, display] : message_texts(conversation[m], v.model.lang)) {
      const std::pair<size_t, size_t> here{m, j};
      if (here < first || last < here) continue;
      const ShownRange fold = fold_range(display, v.messages.expanded_texts.contains(here), last_message);
      const std::string_view shown = std::string_view(display).substr(fold.start, fold.end - fold.start);
      const size_t lo = here == first ? std::min(start.offset, shown.size()) : 0;
      const size_t hi = here == last ? std::min(end.offset, shown.size()) : shown.size();
      if (lo >= hi) continue;
      const std::string_view piece = safe_slice(shown, lo, hi);
      if (piece.empty()) continue;
      if (any) out += '\n';
      out += piece;
      any = true;
    }
  }
  return out;
}

bool copy_selection(RootView& v, ui::App& app) {
  const std::string text = selection_text(v);
  if (text.empty()) return false;
  app.clipboard().write_text(text);
  return true;
}

void clear_message_selection(RootView& v) { v.messages.selection.reset(); }

void clear_expanded_texts(RootView& v) { v.messages.expanded_texts.clear(); }

void install_message_views(Neighbours& n) {
  n.copy_selection = copy_selection;
  n.selectable_text = selectable_text;
  n.clear_message_selection = clear_message_selection;
  n.clear_expanded_texts = clear_expanded_texts;
  n.render_message_with_copy = render_message_with_copy;
  n.render_timeline_item = render_timeline_item;
}

}  // namespace brackwin
