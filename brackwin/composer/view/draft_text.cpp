// The draft as drawn in the composer (and in the workspace's input row), and its cut,
// copy and paste.
//
// No cache of the shaped draft lives here: the window's text cache keys layouts by the
// whole text and style, so an unchanged draft is never shaped twice (the caret is a
// canvas, not a styled run), and a cache keyed by a few sampled bytes could show a
// draft other than the one Enter sends.

#include <algorithm>

#include <fmt/format.h>

#include "base/utf8.h"
#include "brackwin/composer/view/composer_parts.h"
#include "brackwin/composer/view/composer_views.h"
#include "brackwin/workbench/editor_pane.h"
#include "brackwin_core/i18n/i18n.h"

namespace brackwin {

namespace {

namespace i18n = brackwin_core::i18n;

constexpr float kCaretWidth = 1.5f;
constexpr float kEmptyCaretEm = 1.25f;

// A draft longer than this is drawn as the part of it around the caret: shaping a
// megabyte at every key would take seconds, and the composer shows a few lines of it.
constexpr size_t kDraftDrawnBytes = 16 * 1024;
// The largest text a paste puts into the draft.
constexpr size_t kDraftMaxBytes = 8 * 1024 * 1024;

// The part of the draft drawn: all of it, or about `kDraftDrawnBytes` around the
// caret, from and to line starts where the draft has them near.
std::pair<size_t, size_t> drawn_range(const std::string& draft, size_t caret) {
  namespace utf8 = base::utf8;
  if (draft.size() <= kDraftDrawnBytes) return {0, draft.size()};
  const size_t half = kDraftDrawnBytes / 2;
  size_t start = caret > half ? caret - half : 0;
  size_t end = std::min(draft.size(), start + kDraftDrawnBytes);
  if (end == draft.size()) start = draft.size() - kDraftDrawnBytes;
  if (start > 0) {
    if (const size_t nl = draft.find('\n', start); nl != std::string::npos && nl < caret) start = nl + 1;
  }
  if (end < draft.size()) {
    if (const size_t nl = draft.rfind('\n', end); nl != std::string::npos && nl >= caret && nl > start) end = nl;
  }
  return {utf8::floor_boundary(draft, start), utf8::floor_boundary(draft, end)};
}

// The selection clamped to the draft and to character boundaries.
std::pair<size_t, size_t> draft_selection(const AppState& m) {
  namespace utf8 = base::utf8;
  const size_t s = utf8::floor_boundary(m.draft, std::min(m.draft_sel_start, m.draft.size()));
  const size_t e = utf8::floor_boundary(m.draft, std::clamp(m.draft_sel_end, s, m.draft.size()));
  return {s, std::max(s, e)};
}

void collapse_caret(AppState& m, size_t offset) {
  m.draft_sel_start = m.draft_sel_end = std::min(offset, m.draft.size());
  m.draft_reversed = false;
}

// Step 5: a left press anywhere in the text places the caret; focus, marked range and
// undo history stay as they are.
// `from`: where in the draft the drawn text starts.
ui::MouseHandler place_caret(RootCx& cx, const ui::TextLayout& layout, size_t from) {
  return [self = cx.weak_entity(), layout, from](const ui::MouseEvent& e, ui::Window&, ui::App& app) {
    with_view(self, app, [&](RootView& v, RootCx& c) {
      const auto at = layout.index_for_point(e.position);
      if (!at) return;
      collapse_caret(v.model, base::utf8::floor_boundary(v.model.draft, std::min(from + *at, v.model.draft.size())));
      c.notify();
    });
  };
}

}  // namespace

std::string draft_paste_text(std::string_view clipboard) {
  std::string text;
  text.reserve(clipboard.size());
  for (size_t i = 0; i < clipboard.size(); ++i) {
    if (clipboard[i] != '\r') {
      text += clipboard[i];
      continue;
    }
    text += '\n';
    if (i + 1 < clipboard.size() && clipboard[i + 1] == '\n') ++i;
  }
  const size_t first = text.find_first_not_of('\n');
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of('\n');
  return text.substr(first, last + 1 - first);
}

void cut_composer(RootView& v, ui::App& app) {
  auto& m = v.model;
  if (m.draft_sel_start >= m.draft_sel_end) return;
  const auto [s, e] = draft_selection(m);
  app.clipboard().write_text(m.draft.substr(s, e - s));
  m.composer_replace(s, e, {});
}

void copy_composer(RootView& v, ui::App& app) {
  const auto& m = v.model;
  if (m.draft_sel_start >= m.draft_sel_end) return;
  const auto [s, e] = draft_selection(m);
  app.clipboard().write_text(m.draft.substr(s, e - s));
}

void paste_composer(RootView& v, ui::App& app) {
  const auto pasted = app.clipboard().read_text();
  // A paste that brings nothing is never dropped without a word: text over the
  // composer's limit (the clipboard's own bound is above it) is said to be too large,
  // text whose program did not hand it over is said to be unreadable.
  const auto failure = pasted ? ui::ClipboardReadFailure::None : app.clipboard().last_read_failure();
  if ((pasted && pasted->size() > kDraftMaxBytes) || failure == ui::ClipboardReadFailure::TooLarge) {
    v.post_toast(i18n::tf(v.model.lang, "composer.paste_too_large", fmt::format("{} MB", kDraftMaxBytes >> 20)));
    return;
  }
  if (failure == ui::ClipboardReadFailure::Unreadable) {
    v.post_toast(std::string(i18n::t(v.model.lang, "composer.paste_unreadable")));
    return;
  }
  if (!pasted) return;
  const std::string text = draft_paste_text(*pasted);
  auto& m = v.model;
  const auto [s, e] = draft_selection(m);
  m.composer_replace(s, e, text);
}

ui::AnyElement render_draft_text(RootView& v, const std::string& placeholder, ui::Window&, RootCx& cx) {
  const auto& m = v.model;
  const bool focused = m.composer_focus;
  // Step 1: the caret is lit for six ticks, then six in the input's own surface colour
  // (painted from the window's blink phase, see caret_bar).

  // Step 2.
  if (m.draft.empty()) {
    auto row = ui::div().id("draft").flex().flex_row().items_center();
    if (focused) row.child(empty_caret(v, kCaretWidth, kEmptyCaretEm * v.shell.font_size, "draft-caret"));
    return row.child(ui::div().id("draft-placeholder").text_color(theme(8)).child(placeholder));
  }

  // Step 3: one highlight and no caret; step 4: plain text with the caret painted over.
  const auto [s, e] = draft_selection(m);
  const size_t caret = std::min(m.draft_caret(), m.draft.size());
  const auto [from, to] = drawn_range(m.draft, caret);
  ui::Text text(from == 0 && to == m.draft.size() ? m.draft : m.draft.substr(from, to - from));
  if (s < e && s < to && e > from) {
    ui::TextRun run;
    run.start = std::max(s, from) - from;
    run.end = std::min(e, to) - from;
    run.color = theme(15);
    run.background = theme(14);
    text.runs({run});
  }
  const ui::TextLayout layout = text.layout();
  text.id("draft-text").text_color(theme(6)).on_mouse_down(ui::MouseButton::Left, place_caret(cx, layout, from));
  // Kept inside the composer: a line without a break opportunity wraps anywhere
  // rather than running out over its neighbours.
  auto box = ui::div().id("draft").relative().w_full().min_w(ui::px(0)).overflow_hidden().text_wrap().child(text);
  if (s == e && focused && caret >= from && caret <= to) {
    box.child(caret_bar(v, layout, caret - from, kCaretWidth, "draft-caret"));
  }
  return box;
}

}  // namespace brackwin
