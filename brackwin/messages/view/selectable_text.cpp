// One selectable text of a conversation: folding, style and link runs, the selection
// and search highlights, the styled-text cache, and the mouse handlers that make and
// move the window's message selection and open links.

#include <algorithm>
#include <cstring>
#include <map>

#include <fmt/format.h>

#include "base/utf8.h"
#include "brackwin/messages/content_hash.h"
#include "brackwin/messages/markdown.h"
#include "brackwin/messages/view/message_views.h"
#include "brackwin/root_view.h"
#include "brackwin/shell/frame.h"
#include "brackwin/startup/open_url.h"
#include "brackwin_core/i18n/i18n.h"
#include "brackwin_core/theme.h"

namespace brackwin {

namespace i18n = brackwin_core::i18n;

namespace {

namespace utf8 = base::utf8;

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

ui::Rgba ui_colour(const Rgba& c) { return ui::Rgba{c.r, c.g, c.b, c.a}; }

ui::TextRun ui_run(const StyleRun& r) {
  ui::TextRun out;
  out.start = r.start;
  out.end = r.end;
  if (r.style.color) out.color = ui_colour(*r.style.color);
  if (r.style.weight) out.weight = static_cast<int>(*r.style.weight);
  if (r.style.background) out.background = ui_colour(*r.style.background);
  return out;
}

ui::TextRun accent_run(size_t start, size_t end) {
  ui::TextRun r;
  r.start = start;
  r.end = end;
  r.color = theme(15);
  r.background = theme(14);
  return r;
}

void sort_by_start(std::vector<ui::TextRun>& runs) {
  std::stable_sort(runs.begin(), runs.end(), [](const ui::TextRun& a, const ui::TextRun& b) { return a.start < b.start; });
}

// The runs over [from, to), cut to it and moved to offsets from `from`.
std::vector<ui::TextRun> clip_runs(const std::vector<ui::TextRun>& runs, size_t from, size_t to) {
  std::vector<ui::TextRun> out;
  for (const auto& r : runs) {
    if (r.end <= from || r.start >= to || r.start >= r.end) continue;
    ui::TextRun cut = r;
    cut.start = std::max(r.start, from) - from;
    cut.end = std::min(r.end, to) - from;
    out.push_back(std::move(cut));
  }
  return out;
}

template <typename R>
std::vector<R> inside(const std::vector<R>& ranges, ShownRange shown) {
  std::vector<R> out;
  for (const auto& r : ranges) {
    if (r.start < shown.start || r.end > shown.end || r.start > r.end) continue;
    R kept = r;
    kept.start -= shown.start;
    kept.end -= shown.start;
    out.push_back(std::move(kept));
  }
  return out;
}

void hash_colour(ContentHasher& h, const std::optional<Rgba>& c) {
  if (!c) {
    h.count(0);
    return;
  }
  uint32_t bits[4];
  const float f[4] = {c->r, c->g, c->b, c->a};
  std::memcpy(bits, f, sizeof bits);
  h.count(1).count((uint64_t{bits[0]} << 32) | bits[1]).count((uint64_t{bits[2]} << 32) | bits[3]);
}

// The key of a built styled text: what it shows, in which theme and size, with which
// selection and query, and which runs and links it was given. The runs and links enter
// because two segments can show the same text differently (a paragraph "**x**" and a
// code block "x" both show "x").
uint64_t styled_text_key(std::string_view shown, float font_size, std::optional<std::pair<size_t, size_t>> selected,
                         const std::string& query, bool search_on, const std::vector<StyleRun>& runs,
                         const std::vector<LinkRange>& links) {
  ContentHasher h;
  h.text(shown);
  h.text(brackwin_core::theme::current().id);
  uint32_t size_bits = 0;
  std::memcpy(&size_bits, &font_size, sizeof size_bits);
  for (int i = 0; i < 4; ++i) h.byte(static_cast<uint8_t>(size_bits >> (8 * i)));
  if (selected) {
    h.count(1).count(selected->first).count(selected->second);
  } else {
    h.count(0);
  }
  if (search_on) {
    h.count(1).text(query);
  } else {
    h.count(0);
  }
  h.count(runs.size());
  for (const auto& r : runs) {
    h.count(r.start).count(r.end).count(r.style.weight.value_or(0));
    hash_colour(h, r.style.color);
    hash_colour(h, r.style.background);
  }
  h.count(links.size());
  for (const auto& l : links) h.count(l.start).count(l.end).text(l.target);
  return h.finish();
}

int64_t seltext_number(size_t pane, size_t message, size_t segment) {
  return static_cast<int64_t>(pane) * 1'000'000'000 + static_cast<int64_t>(message) * 100'000 +
         static_cast<int64_t>(segment % 65'536);
}

// ---- Mouse handlers ----

// `offset`: where the laid-out part starts in the shown text (a last message is laid
// out in blocks).
void on_seltext_mouse_down(RootView& v, size_t pane, size_t message, size_t segment, const ui::TextLayout& layout,
                           size_t offset, const ui::MouseEvent& e, RootCx& cx) {
  const auto idx = layout.index_for_point(e.position);
  if (!idx) return;  // not laid out yet: nothing to select
  const SelectionPoint at{message, segment, *idx + offset};
  auto& selection = v.messages.selection;
  if (e.modifiers.shift && selection && selection->pane == pane) {
    selection->focus = at;
  } else {
    selection = MessageSelection{pane, at, at};
  }
  cx.notify();
}

void on_seltext_mouse_move(RootView& v, size_t pane, size_t message, size_t segment, const ui::TextLayout& layout,
                           size_t offset, const ui::MouseEvent& e, RootCx& cx) {
  auto& selection = v.messages.selection;
  if (!e.is_held(ui::MouseButton::Left) || !selection || selection->pane != pane) return;
  const auto idx = layout.index_for_point(e.position);
  if (!idx) return;
  const SelectionPoint at{message, segment, *idx + offset};
  if (selection->focus == at) return;
  selection->focus = at;
  cx.notify();
}

void on_seltext_mouse_up(RootView& v, const ui::TextLayout& layout, size_t offset,
                         const std::vector<LinkRange>& links, const ui::MouseEvent& e, RootCx& cx) {
  auto& selection = v.messages.selection;
  if (selection && !selection->collapsed()) return;  // the end of a drag
  const auto found = layout.index_for_point(e.position);
  if (!found) return;
  const size_t idx = *found + offset;
  for (const auto& link : links) {
    if (link.start <= idx && idx < link.end) {
      open_url(link.target);
      selection.reset();
      cx.notify();
      return;
    }
  }
}

void on_seg_more_click(RootView& v, size_t message, size_t segment, RootCx& cx) {
  v.messages.expanded_texts.insert({message, segment});
  cx.notify();
}

ui::AnyElement fold_button(const char* name, int64_t number, std::string label, bool above, size_t message,
                           size_t segment, RootCx& cx) {
  return ui::div()
      .id(ui::ElementId(name, number))
      .text_size(ui::rem(0.75))
      .text_color(theme(14))
      .p_y(ui::rem(0.25))
      .p_x(ui::rem(0.5))
      .rounded(ui::rem(0.375))
      .cursor_pointer()
      .hover([](ui::Style& s) { s.bg(theme(5)); })
      .when(above, [](ui::Div& d) { d.mb(ui::rem(0.25)); })
      .when(!above, [](ui::Div& d) { d.mt(ui::rem(0.25)); })
      .on_click([self = cx.weak_entity(), message, segment](const ui::ClickEvent&, ui::Window&, ui::App& app) {
        with_view(self, app, [&](RootView& v, RootCx& c) { on_seg_more_click(v, message, segment, c); });
      })
      .stop_propagation()
      .child(std::move(label));
}

}  // namespace

ShownRange fold_range(std::string_view text, bool expanded, bool last_message) {
  const size_t len = text.size();
  if (expanded || len <= kFoldBytes) return {0, len};
  if (last_message) {
    // The latest block start that leaves at least kFoldBytes shown: the fold moves a
    // whole block at a time, and the blocks it leaves keep their layouts.
    size_t start = 0;
    for (size_t at : stream_block_starts(text)) {
      if (at > len - kFoldBytes) break;
      start = at;
    }
    return {start, len};
  }
  size_t end = kFoldBytes;
  while (end > 0 && is_continuation(static_cast<unsigned char>(text[end]))) --end;
  return {0, end};
}

std::vector<size_t> stream_block_starts(std::string_view text) {
  std::vector<size_t> out;
  constexpr size_t kReach = kStreamBlockBytes / 2;
  for (size_t grid = kStreamBlockBytes; grid < text.size(); grid += kStreamBlockBytes) {
    const std::string_view near = text.substr(grid, kReach);
    if (const size_t lf = near.find('\n'); lf != std::string_view::npos) {
      out.push_back(grid + lf + 1);
      continue;
    }
    // A line feed may still come within reach: the cut is not known yet.
    if (near.size() < kReach) break;
    if (const size_t space = near.find(' '); space != std::string_view::npos) {
      out.push_back(grid + space + 1);
      continue;
    }
    size_t at = grid;
    while (at < text.size() && is_continuation(static_cast<unsigned char>(text[at]))) ++at;
    out.push_back(at);
  }
  return out;
}

std::vector<StyleRun> runs_inside(const std::vector<StyleRun>& runs, ShownRange shown) { return inside(runs, shown); }

std::vector<LinkRange> links_inside(const std::vector<LinkRange>& links, ShownRange shown) {
  return inside(links, shown);
}

std::optional<std::pair<size_t, size_t>> highlight_range(const std::optional<MessageSelection>& selection,
                                                         size_t pane, size_t message, size_t segment,
                                                         size_t shown_length) {
  if (!selection || selection->pane != pane) return std::nullopt;
  const SelectionPoint start = selection->start(), end = selection->end();
  const std::pair<size_t, size_t> here{message, segment};
  const std::pair<size_t, size_t> first{start.message, start.segment}, last{end.message, end.segment};
  if (here < first || last < here) return std::nullopt;
  const size_t lo = here == first ? std::min(start.offset, shown_length) : 0;
  const size_t hi = here == last ? std::min(end.offset, shown_length) : shown_length;
  if (lo >= hi) return std::nullopt;
  return std::pair{lo, hi};
}

std::string message_search_query(const brackwin_core::state::AppState& model) {
  if (!model.search_open || model.search_terminal || model.search_file) return {};
  return utf8::to_lower(utf8::trim(model.search_query));
}

std::vector<std::pair<size_t, size_t>> search_hits(std::string_view text, std::string_view query) {
  std::vector<std::pair<size_t, size_t>> hits;
  if (query.empty() || text.empty()) return hits;
  std::u32string q;
  for (size_t i = 0; i < query.size();) {
    size_t n = 0;
    q.push_back(utf8::decode_at(query, i, &n));
    i += std::max<size_t>(n, 1);
  }
  // Each text character once: its byte offset and the first character of its lowercase.
  std::vector<size_t> offsets;
  std::u32string lowered;
  for (size_t i = 0; i < text.size();) {
    size_t n = 0;
    const char32_t c = utf8::decode_at(text, i, &n);
    offsets.push_back(i);
    if (c < 0x80) {
      lowered.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
    } else {
      const auto low = utf8::to_lower_full(c);
      lowered.push_back(low.empty() ? c : low[0]);
    }
    i += std::max<size_t>(n, 1);
  }
  const size_t count = offsets.size();
  for (size_t i = 0; i < count;) {
    size_t k = 0;
    while (k < q.size() && i + k < count && lowered[i + k] == q[k]) ++k;
    if (k == q.size()) {
      const size_t after = i + k;
      hits.emplace_back(offsets[i], after < count ? offsets[after] : text.size());
      i = after;
    } else {
      ++i;
    }
  }
  return hits;
}

std::vector<ui::TextRun> highlight_runs(std::string_view shown, const std::vector<StyleRun>& runs,
                                        const std::vector<LinkRange>& links,
                                        std::optional<std::pair<size_t, size_t>> selected, std::string_view query) {
  if (selected) return {accent_run(selected->first, selected->second)};

  // Run order: style runs, then one accent run with an underline per link; the
  // earlier-starting run wins an overlap, and at equal starts the style run.
  std::vector<ui::TextRun> list;
  list.reserve(runs.size() + links.size());
  for (const auto& r : runs) list.push_back(ui_run(r));
  for (const auto& l : links) {
    ui::TextRun r;
    r.start = l.start;
    r.end = l.end;
    r.color = theme(14);
    r.underline = ui::Underline{1, theme(14), false};
    list.push_back(r);
  }
  sort_by_start(list);
  std::vector<ui::TextRun> kept;
  kept.reserve(list.size());
  for (auto& r : list) {
    if (r.start >= r.end) continue;
    if (!kept.empty() && r.start < kept.back().end) continue;
    kept.push_back(std::move(r));
  }

  const auto hits = search_hits(shown, query);
  if (hits.empty()) return kept;
  std::vector<ui::TextRun> cut;
  for (const auto& r : kept) {
    size_t from = r.start;
    for (const auto& [hs, he] : hits) {
      if (he <= from) continue;
      if (hs >= r.end) break;
      if (hs > from) {
        ui::TextRun piece = r;
        piece.start = from;
        piece.end = hs;
        cut.push_back(piece);
      }
      from = std::max(from, he);
      if (from >= r.end) break;
    }
    if (from < r.end) {
      ui::TextRun piece = r;
      piece.start = from;
      cut.push_back(piece);
    }
  }
  for (const auto& [hs, he] : hits) cut.push_back(accent_run(hs, he));
  sort_by_start(cut);
  return cut;
}

std::string_view safe_slice(std::string_view text, size_t a, size_t b) {
  const size_t len = text.size();
  a = std::min(a, len);
  b = std::min(b, len);
  while (a < len && is_continuation(static_cast<unsigned char>(text[a]))) ++a;
  while (b < len && is_continuation(static_cast<unsigned char>(text[b]))) ++b;
  if (b < a) return {};
  return text.substr(a, b - a);
}

const brackwin_core::state::Conversation& pane_conversation(const RootView& v, size_t pane) {
  static const brackwin_core::state::Conversation kNone;
  if (pane == v.model.active_pane) return v.model.messages;
  if (pane < v.panes.panes.size()) return v.panes.panes[pane].messages;
  return kNone;
}

std::shared_ptr<const RenderedText> cached_text_render(RootView& v, std::string_view text) {
  return cached_text_render(v.messages.caches.rendered, text);
}

namespace {

// A long expanded text is laid out a few blocks per frame: the timeline measures a
// message whole, and a megabyte of text is seconds of shaping, which in one frame
// would stop the window. The blocks not laid out yet hold their place with the height
// their lines would take unwrapped, and each frame lays out the next ones until all
// are. What each window's views have laid out of which text, UI thread only.
struct UnfoldingKey {
  const void* view = nullptr;
  size_t pane = 0, message = 0, segment = 0, bytes = 0;
  auto operator<=>(const UnfoldingKey&) const = default;
};
struct Unfolding {
  size_t laid_out = 0;        // blocks laid out, from the first
  bool frame_asked = false;   // the next frame is asked for
  ui::TextLayout first;       // the first block's layout, once painted: its line height
};
std::map<UnfoldingKey, Unfolding>& unfoldings() {
  static auto* all = new std::map<UnfoldingKey, Unfolding>();
  return *all;
}
// About a frame's worth of shaping.
constexpr size_t kUnfoldBytesPerFrame = 12 * 1024;

}  // namespace

namespace {

// The text, its runs and its links are read, never kept: a long reply's are not copied
// for every frame.
ui::AnyElement selectable_text_of(RootView& v, size_t pane, size_t message, size_t segment, std::string_view text,
                                  const std::vector<StyleRun>& all_runs, const std::vector<LinkRange>& all_links,
                                  ui::Rgba colour, RootCx& cx) {
  // 1. Fold.
  const bool last = message + 1 >= pane_conversation(v, pane).size();
  const ShownRange fold = fold_range(text, v.messages.expanded_texts.contains({message, segment}), last);
  const std::string_view shown = text.substr(fold.start, fold.end - fold.start);
  // 2. Runs and links of the shown part.
  const bool folded = fold.start != 0 || fold.end != text.size();
  std::vector<StyleRun> folded_runs;
  std::vector<LinkRange> folded_links;
  if (folded) {
    folded_runs = runs_inside(all_runs, fold);
    folded_links = links_inside(all_links, fold);
  }
  const std::vector<StyleRun>& runs = folded ? folded_runs : all_runs;
  const std::vector<LinkRange>& links = folded ? folded_links : all_links;
  // 3. Selection; 4 and 5 run only when the styled text is not cached.
  const auto selected = highlight_range(v.messages.selection, pane, message, segment, shown.size());
  const bool search_on = v.model.search_open && !v.model.search_terminal && !v.model.search_file;
  const std::string query = message_search_query(v.model);

  // 6. Styled text.
  auto build = [&] {
    auto value = std::make_shared<StyledTextValue>();
    value->shown = std::string(shown);
    value->runs = highlight_runs(shown, runs, links, selected, query);
    value->links = links;
    return std::shared_ptr<const StyledTextValue>(std::move(value));
  };
  std::shared_ptr<const StyledTextValue> value;
  if (shown.empty()) {
    value = build();
  } else {
    auto& cache = v.messages.caches.styled;
    const uint64_t key = styled_text_key(shown, v.shell.font_size, selected, query, search_on, runs, links);
    value = cache.lookup(key);
    if (!value) {
      value = build();
      cache.insert(key, value);
    }
  }

  // 7. Element: one laid-out text, or the blocks of a last message or of a long
  // expanded text (see kStreamBlockBytes), each with the mouse handlers of its own layout.
  const int64_t number = seltext_number(pane, message, segment);
  auto self = cx.weak_entity();
  auto with_handlers = [&](ui::Div& part, const ui::TextLayout& layout, size_t offset) {
    part.on_mouse_down(ui::MouseButton::Left,
                       [self, pane, message, segment, layout, offset](const ui::MouseEvent& e, ui::Window&, ui::App& app) {
                         with_view(self, app, [&](RootView& rv, RootCx& c) {
                           on_seltext_mouse_down(rv, pane, message, segment, layout, offset, e, c);
                         });
                       })
        .on_mouse_move([self, pane, message, segment, layout, offset](const ui::MouseEvent& e, ui::Window&, ui::App& app) {
          with_view(self, app, [&](RootView& rv, RootCx& c) {
            on_seltext_mouse_move(rv, pane, message, segment, layout, offset, e, c);
          });
        })
        .on_mouse_up(ui::MouseButton::Left, [self, layout, offset, value](const ui::MouseEvent& e, ui::Window&, ui::App& app) {
          with_view(self, app, [&](RootView& rv, RootCx& c) { on_seltext_mouse_up(rv, layout, offset, value->links, e, c); });
        });
  };
  std::vector<size_t> cuts;
  // A long expanded text is cut into blocks too: laid out whole it is one layout tens of
  // thousands of pixels tall, which the painter cannot place (it drew nothing), while
  // each block is placed by itself as the timeline scrolls.
  const bool unfolding_text = !last && shown.size() > kWholeTextBytes;
  if (last || unfolding_text) {
    for (size_t at : stream_block_starts(text)) {
      if (at > fold.start && at < fold.end) cuts.push_back(at - fold.start);
    }
  }
  const UnfoldingKey unfolding_key{&v, pane, message, segment, shown.size()};
  Unfolding* unfolding = nullptr;
  if (unfolding_text) {
    unfolding = &unfoldings()[unfolding_key];
  } else if (!unfoldings().empty()) {
    unfoldings().erase(unfolding_key);
  }
  auto block = ui::div().id(ui::ElementId("seltext", number)).w_full().text_color(colour);
  if (cuts.empty()) {
    auto styled = ui::styled_text(value->shown, value->runs);
    const ui::TextLayout layout = styled.layout();
    block.child(styled);
    with_handlers(block, layout, 0);
  } else {
    block.flex().flex_col();
    const std::string_view all = value->shown;
    cuts.push_back(all.size());
    // This frame lays out the blocks laid out before and about a frame's worth more.
    size_t laid_out = cuts.size();
    float line_height = v.shell.font_size * 1.25f;
    if (unfolding) {
      size_t budget = 0;
      laid_out = unfolding->laid_out;
      while (laid_out < cuts.size() && budget < kUnfoldBytesPerFrame) {
        budget += cuts[laid_out] - (laid_out == 0 ? 0 : cuts[laid_out - 1]);
        ++laid_out;
      }
      unfolding->laid_out = laid_out;
      if (auto at = unfolding->first.position_for_index(0)) line_height = at->line_height;
    }
    size_t from = 0;
    for (size_t k = 0; k < cuts.size(); ++k) {
      // A block cut after a line feed ends its text before it: the next block starts
      // on the next line by itself.
      size_t to = cuts[k];
      if (k + 1 < cuts.size() && to > from && all[to - 1] == '\n') --to;
      auto part = ui::div().id(ui::ElementId("seltext-block", static_cast<int64_t>(k))).w_full();
      if (k < laid_out) {
        auto styled = ui::styled_text(all.substr(from, to - from), clip_runs(value->runs, from, to));
        const ui::TextLayout layout = styled.layout();
        if (unfolding && k == 0) unfolding->first = layout;
        part.child(styled);
        with_handlers(part, layout, from);
      } else {
        const auto lines = std::count(all.begin() + static_cast<ptrdiff_t>(from), all.begin() + static_cast<ptrdiff_t>(to), '\n');
        part.h(ui::px(line_height * static_cast<float>(lines + 1)));
      }
      block.child(std::move(part));
      from = cuts[k];
    }
    // The rest at the next frame, asked for once.
    if (unfolding && laid_out < cuts.size() && !unfolding->frame_asked) {
      unfolding->frame_asked = true;
      cx.app().after(0, [self, unfolding_key](ui::App& app) {
        auto it = unfoldings().find(unfolding_key);
        if (it == unfoldings().end()) return;
        it->second.frame_asked = false;
        with_view(self, app, [](RootView&, RootCx& c) { c.notify(); });
      }, "unfold");
    }
  }
  if (!folded) return block;

  // 8. Fold buttons.
  auto stack = ui::div().w_full().flex().flex_col();
  if (fold.start > 0) {
    stack.child(fold_button("seg-more-top", number,
                            i18n::tf(v.model.lang, "messages.fold_more_above", std::to_string(fold.start / 1024)),
                            true, message, segment, cx));
  }
  stack.child(block);
  if (fold.end < text.size()) {
    stack.child(fold_button(
        "seg-more", number,
        i18n::tf(v.model.lang, "messages.fold_more_below", std::to_string((text.size() - fold.end) / 1024)), false,
        message, segment, cx));
  }
  return stack;
}

}  // namespace

ui::AnyElement selectable_text_coloured(RootView& v, size_t pane, size_t message, size_t segment, std::string text,
                                        std::vector<StyleRun> runs, std::vector<LinkRange> links, ui::Rgba colour,
                                        ui::Window&, RootCx& cx) {
  return selectable_text_of(v, pane, message, segment, text, runs, links, colour, cx);
}

ui::AnyElement selectable_text(RootView& v, size_t pane, size_t message, size_t segment, std::string text,
                               std::vector<StyleRun> runs, std::vector<LinkRange> links, ui::Window& w, RootCx& cx) {
  return selectable_text_coloured(v, pane, message, segment, std::move(text), std::move(runs), std::move(links),
                                  theme(7), w, cx);
}

ui::AnyElement render_text_with_links(RootView& v, size_t pane, size_t message, size_t segment, std::string_view text,
                                      ui::Window&, RootCx& cx) {
  // A long last reply's paragraph comes from its pane's GrowingMessage.
  if (auto it = v.messages.caches.growing.find(pane); it != v.messages.caches.growing.end() && it->second.serves(message)) {
    if (const RenderedText* grown = it->second.rendered(text)) {
      return selectable_text_of(v, pane, message, segment, grown->display, grown->runs, grown->links, theme(7), cx);
    }
  }
  const auto rendered = cached_text_render(v, text);
  return selectable_text_of(v, pane, message, segment, rendered->display, rendered->runs, rendered->links, theme(7), cx);
}

}  // namespace brackwin
