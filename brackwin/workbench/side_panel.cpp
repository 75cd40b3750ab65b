/*
 * Builds the right-hand panel anew from the view's state on each render: a header with two tabs,
 * then either the file tree or the git review. The review shows the changed files until one is
 * selected, and then that file's diff. Click handlers change the model or ask for a diff and then
 * notify, so the next render shows the result. Long lists go through virtual lists whose row
 * renderers hold shared snapshots, and those lists are reset only when their contents are seen to
 * have changed shape or generation.
 */
#include "brackwin/workbench/side_panel.h"

#include <memory>
#include <vector>

#include <fmt/format.h>

#include "base/utf8.h"
#include "brackwin/shell/chords.h"
#include "brackwin/shell/frame.h"
#include "brackwin_core/git_review.h"
#include "brackwin_core/i18n/i18n.h"
#include "ui/list.h"

namespace brackwin::workbench {

namespace {

namespace fs = std::filesystem;
namespace i18n = brackwin_core::i18n;
using brackwin_core::state::DiffLine;
using brackwin_core::state::SplitRow;

constexpr float kPanelPx = 300;
constexpr float kHeaderPx = 36;

ui::Length xs() { return ui::rem(0.75); }

ui::AnyElement render_tab(RootView& v, int tab, std::string_view label, const ui::WeakEntity<RootView>& self) {
  // Tab 1 is the review and tab 0 the files. With review_open false, tab 0 compares false with
  // false and is the current one.
  const bool current = v.model.review_open == (tab == 1);
  auto el = ui::div()
                .id(ui::ElementId("side-tab", tab))
                // A tab's name is never cut: the collapse button's chord gives way first.
                .flex_shrink_0()
                .text_size(xs())
                .p_x(ui::rem(0.375))
                .p_y(ui::rem(0.125))
                .rounded(ui::rem(0.25))
                .cursor_pointer()
                .hover([](ui::Style& s) { s.bg(theme(5)); })
                .text_color(theme(current ? 6 : 8))
                .on_click(clicked(self,
                                  [tab](RootView& view) {
                                    // Choosing a tab also marks the panel open, so the chosen body
                                    // has a place to show.
                                    view.model.review_open = tab == 1;
                                    view.model.side_panel_open = true;
                                  }))
                .child(std::string(label));
  if (current) el.bg(theme(4));
  return el;
}

ui::AnyElement render_header(RootView& v, RootCx& cx) {
  const auto self = cx.weak_entity();
  // The button may shrink to nothing in width: the chord is cut with an ellipsis while the arrow
  // and the tabs refuse to shrink. Without the zero minimum widths the chord's text would keep its
  // full width and push the tabs out of the 300 px panel.
  auto collapse = ui::div()
                      .id("collapse-right")
                      .flex()
                      .flex_row()
                      .items_center()
                      .gap(ui::rem(0.25))
                      .p_x(ui::rem(0.25))
                      .text_size(xs())
                      .text_color(theme(9))
                      .rounded(ui::rem(0.25))
                      .cursor_pointer()
                      .hover([](ui::Style& s) { s.bg(theme(5)); })
                      .on_click(clicked(self,
                                        [](RootView& view) {
                                          // The flag is flipped first, so that persist_settings
                                          // runs with the new state in the model.
                                          view.model.side_panel_open = !view.model.side_panel_open;
                                          view.persist_settings();
                                        }))
                      // The chord the panel answers to now.
                      .min_w(ui::px(0))
                      .overflow_hidden()
                      .child(ui::div()
                                 .id("collapse-right-chord")
                                 .min_w(ui::px(0))
                                 .truncate()
                                 .text_color(theme(9))
                                 .child(fmt::format("({})", action_chord(v, brackwin_core::keybind::KeyAction::RightPanel))))
                      .child(ui::div().flex_shrink_0().child("\u25B6"));
  return ui::div()
      .id("side-header")
      .flex()
      .flex_row()
      .items_center()
      .flex_shrink_0()
      .h(ui::px(kHeaderPx))
      .bg(theme(2))
      .border_b(ui::px(1))
      .border_color(theme(12))
      .p_x(ui::rem(0.5))
      .gap(ui::rem(0.25))
      .child(std::move(collapse))
      .child(render_tab(v, 0, i18n::t(v.model.lang, "files.tab"), self))
      .child(render_tab(v, 1, i18n::t(v.model.lang, "review.tab"), self));
}

// A line above the list or the diff: what is being read, or what the list is.
ui::AnyElement review_note(const char* id, std::string_view text) {
  return ui::div().id(id).flex_shrink_0().p_x(ui::rem(0.375)).p_y(ui::rem(0.125)).text_size(xs()).text_color(theme(9)).child(
      std::string(text));
}

// Why git gave nothing: its own words, never an empty or last-commit list in their place.
ui::AnyElement review_failure(const char* id, brackwin_core::i18n::Lang lang,
                              const brackwin_core::state::GitFailure& failure) {
  using brackwin_core::state::GitFailure;
  // A kind not named here falls through to the general failure text, so a new kind still gets a
  // title.
  const char* key = failure.kind == GitFailure::TimedOut        ? "review.git_timed_out"
                    : failure.kind == GitFailure::NotStarted    ? "review.git_not_started"
                    : failure.kind == GitFailure::AbsentObjects ? "review.git_absent_objects"
                                                                : "review.git_failed";
  auto box = ui::div()
                 .id(id)
                 .flex()
                 .flex_col()
                 .gap(ui::rem(0.25))
                 .p(ui::rem(0.375))
                 .text_size(xs())
                 .child(ui::div().id("review-error-title").text_color(theme(16)).child(std::string(i18n::t(lang, key))));
  // The title is shown in each case; git's message is added below it only when there is one.
  if (!failure.message.empty()) {
    box.child(ui::div().id("review-error-text").text_color(theme(8)).child(failure.message));
  }
  return box;
}

// The row's handler keeps the index, not the file. on_review_row_click looks the index up again in
// the model's list at the time of the click.
ui::AnyElement render_review_row(const brackwin_core::state::ReviewFile& f, size_t i, const ui::WeakEntity<RootView>& self) {
  auto counts = ui::div().flex().flex_row().flex_shrink_0().gap(ui::rem(0.25));
  // An untracked file's lines are counted when its diff is read.
  if (f.counted) {
    counts.child(ui::div().text_color(theme(21)).child(fmt::format("+{}", f.added)))
        .child(ui::div().text_color(theme(16)).child(fmt::format("-{}", f.removed)));
  }
  return ui::div()
      .id(ui::ElementId("review", static_cast<int64_t>(i)))
      .flex()
      .flex_row()
      .items_center()
      .justify_between()
      .p_x(ui::rem(0.375))
      .p_y(ui::rem(0.125))
      .rounded(ui::rem(0.25))
      .text_size(xs())
      .cursor_pointer()
      .hover([](ui::Style& s) { s.bg(theme(5)); })
      .on_click(clicked(self, [i](RootView& view) { on_review_row_click(view, i); }))
      .child(ui::div().text_color(theme(7)).flex_shrink(1).min_w(ui::px(0)).truncate().child(
          base::utf8::lossy(last_component(f.path))))
      .child(std::move(counts));
}

ui::AnyElement render_changed_files(RootView& v, RootCx& cx) {
  const auto& r = v.sidebar.review;
  // A failure is held back while the list is being read again. During a retry the code below shows
  // the loading state or the list already in the model.
  if (r.list_failure && !r.list_loading) return review_failure("review-error", v.model.lang, *r.list_failure);
  // An empty list means "nothing changed" only once reading has ended; before that it is shown as
  // loading.
  if (v.model.review_files.empty()) {
    if (r.list_loading) return empty_state("review-loading", "\u2026", i18n::t(v.model.lang, "review.loading"));
    return empty_state("review-empty", "\u2713", i18n::t(v.model.lang, "review.empty"));
  }
  const auto self = cx.weak_entity();
  auto column = ui::div().id("review-files").flex().flex_col().flex_1().min_h(ui::px(0));
  // A list on screen stays while it is read again, marked as being read.
  if (r.list_loading) column.child(review_note("review-loading", i18n::t(v.model.lang, "review.loading")));
  if (r.last_commit) column.child(review_note("review-last-commit", i18n::t(v.model.lang, "review.last_commit")));
  // Only the rows on screen are built: a project can have tens of thousands of new files.
  // The rows' renderer holds the list as it was drawn; copied again only when it changed.
  auto& shown = v.sidebar.review.files_drawn;
  // The lists are compared by value, so an equal list keeps the snapshot already shared with
  // earlier renderers. A changed list gets a new snapshot instead of an edit in place, and a
  // renderer still holding the old one goes on reading unchanged data.
  if (!shown || *shown != v.model.review_files) {
    shown = std::make_shared<const std::vector<brackwin_core::state::ReviewFile>>(v.model.review_files);
  }
  const auto files = shown;
  // Only a different row count resets the list. When the count is the same, the list state is kept
  // and the new renderer supplies the new rows.
  if (v.sidebar.review_files_list.item_count() != files->size()) v.sidebar.review_files_list.reset(files->size());
  ui::ItemRenderer renderer = [files, self](size_t i, ui::Window&, ui::App&) -> ui::AnyElement {
    // An index past the snapshot gives an empty row instead of a read beyond the vector.
    if (i >= files->size()) return ui::div();
    return render_review_row((*files)[i], i, self);
  };
  column.child(ui::list(v.sidebar.review_files_list, std::move(renderer)).id("review-file-list").flex_1().min_h(ui::px(0)));
  return column;
}

ui::AnyElement render_unified_row(const DiffLine& line) {
  // Context lines keep these defaults. A hunk header changes only the colour, and its marker stays
  // blank.
  size_t slot = 8;
  const char* marker = " ";
  if (line.kind == DiffLine::Added) {
    slot = 21;
    marker = "+";
  } else if (line.kind == DiffLine::Removed) {
    slot = 16;
    marker = "-";
  } else if (line.kind == DiffLine::HunkHeader) {
    slot = 9;
  }
  // The marker has a fixed column that does not shrink, so a long line wraps beside it and not
  // beneath it. An empty line is drawn as one space.
  return ui::div()
      .flex()
      .flex_row()
      .items_start()
      .p_x(ui::rem(0.5))
      .text_size(xs())
      .text_color(theme(slot))
      .child(ui::div().w(ui::px(8)).flex_shrink_0().child(marker))
      .child(ui::div().flex_shrink(1).min_w(ui::px(0)).child(line.text.empty() ? std::string(" ") : line.text));
}

ui::AnyElement render_split(const SplitRow& row) {
  // A header row takes the whole width, and its left and right sides are not looked at.
  if (row.header) {
    return ui::div().p_x(ui::rem(0.5)).text_size(xs()).text_color(theme(9)).child(*row.header);
  }
  // Stretching makes both halves as tall as the taller one, so the tint of a short line fills the
  // row when the other side wraps.
  return ui::div()
      .flex()
      .flex_row()
      .items_stretch()
      .child(render_split_row(row.left, row.left_changed, "\u2212", 16, 23))
      .child(ui::div().w(ui::px(1)).flex_shrink_0().bg(theme(11)))
      .child(render_split_row(row.right, row.right_changed, "\uFF0B", 21, 22));
}

// The diff's rows, or what stands in for them while git reads them or when it failed.
ui::AnyElement body_of_diff(RootView& v, ui::ItemRenderer renderer) {
  const auto& r = v.sidebar.review;
  // Loading is tested before failure, so a failure left from an earlier read does not show while a
  // new one is under way. In both cases the renderer passed in is dropped unused.
  if (r.diff_loading) return review_note("review-diff-loading", i18n::t(v.model.lang, "review.loading"));
  if (r.diff_failure) return review_failure("review-diff-error", v.model.lang, *r.diff_failure);
  // Code in the editor's monospace font, so that columns and indentation line up.
  auto list = ui::list(v.sidebar.review_list, std::move(renderer)).id("review-list").font_mono().flex_1().min_h(ui::px(0));
  // When the diff was not cut, the list is returned as it is; otherwise it is wrapped in a column
  // with a note giving the number of lines shown.
  if (!r.diff_cut) return list;
  // A large file's diff shows its first part only, and says so.
  return ui::div()
      .flex()
      .flex_col()
      .flex_1()
      .min_h(ui::px(0))
      .child(review_note("review-diff-cut", i18n::tf(v.model.lang, "review.diff_cut",
                                                      fmt::format("{}", r.diff_cut->shown_lines))))
      .child(std::move(list));
}

// The caller must have checked that a file is selected, since r.selected is dereferenced at once.
// The rows are also counted before body_of_diff looks at the loading and failure states, so
// r.lines has to point to a list in those states too.
ui::AnyElement render_diff(RootView& v, RootCx& cx) {
  auto& r = v.sidebar.review;
  const std::string name = base::utf8::lossy(last_component(*r.selected));
  // The side-by-side rows are derived only when first needed and again when the generation has
  // moved on. Switching to unified and back within one generation reuses them.
  if (r.split && (!r.split_rows || r.split_generation != r.generation)) {
    r.split_rows = std::make_shared<const std::vector<SplitRow>>(brackwin_core::state::to_split_rows(*r.lines));
    r.split_generation = r.generation;
  }
  const size_t rows = r.split ? r.split_rows->size() : r.lines->size();
  const uint64_t key = diff_list_key(*r.selected, rows, r.split);
  // The key alone can come out equal for another diff; the row count and the diff's
  // generation tell those apart.
  if (key != r.list_key || rows != r.list_rows || r.generation != r.list_generation) {
    // The reset and the three remembered values belong together. If one of them were not stored,
    // the comparison above could stay true and the list would be reset on each render.
    v.sidebar.review_list.reset(rows);
    r.list_key = key;
    r.list_rows = rows;
    r.list_generation = r.generation;
  }
  ui::ItemRenderer renderer;
  // Each renderer captures its shared pointer by value. The rows stay alive for it even if the
  // view replaces them before the list asks for a row.
  if (r.split) {
    renderer = [rows = r.split_rows](size_t i, ui::Window&, ui::App&) -> ui::AnyElement {
      if (i >= rows->size()) return ui::div();
      return render_split((*rows)[i]);
    };
  } else {
    renderer = [lines = r.lines](size_t i, ui::Window&, ui::App&) -> ui::AnyElement {
      if (i >= lines->size()) return ui::div();
      return render_unified_row((*lines)[i]);
    };
  }
  const auto self = cx.weak_entity();
  auto button = [](const char* id, size_t slot) {
    return ui::div()
        .id(id)
        .text_size(xs())
        .text_color(theme(slot))
        .p_x(ui::rem(0.5))
        .p_y(ui::rem(0.25))
        .rounded(ui::rem(0.25))
        .cursor_pointer()
        .hover([](ui::Style& s) { s.bg(theme(5)); });
  };
  // The back button carries the file's name, and the mode button names the view that a click leads
  // to, not the one on screen. The top bar does not shrink; the diff below takes the remaining
  // height.
  return ui::div()
      .id("review-diff")
      .flex()
      .flex_col()
      .flex_1()
      .min_h(ui::px(0))
      .child(ui::div()
                 .flex()
                 .flex_row()
                 .items_center()
                 .justify_between()
                 .flex_shrink_0()
                 .child(button("review-back", 7)
                            .on_click(clicked(self, [](RootView& view) { view.close_review_diff(); }))
                            .child(fmt::format("\u2039 {}", name)))
                 .child(button("diff-mode", 8)
                            .on_click(clicked(self, [](RootView& view) {
                              // Flipping the flag is enough: the next render builds the split rows
                              // if they are missing or old, and the changed key resets the list.
                              view.sidebar.review.split = !view.sidebar.review.split;
                            }))
                            .child(std::string(i18n::t(v.model.lang, r.split ? "review.unified_view" : "review.split_view")))))
      .child(body_of_diff(v, std::move(renderer)));
}

}  // namespace

std::string last_component(std::string_view path) {
  // "src/ui/list.h" gives "list.h" and "list.h" gives itself. A path that ends in a slash gives an
  // empty string.
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

ui::AnyElement empty_state(const char* id, const char* mark, std::string_view text) {
  return ui::div()
      .id(id)
      .flex()
      .flex_col()
      .items_center()
      .justify_center()
      .flex_1()
      .min_h(ui::px(0))
      .p_y(ui::rem(2))
      .gap(ui::rem(0.25))
      .child(ui::div().text_color(theme(9)).child(mark))
      .child(ui::div().text_size(xs()).text_color(theme(9)).child(std::string(text)));
}

ui::ClickHandler clicked(const ui::WeakEntity<RootView>& self, std::function<void(RootView&)> f) {
  // The handler owns f, while the inner lambda only refers to it, so that lambda must finish
  // before the handler returns. The view is notified after f has run, so the redraw follows the
  // change.
  return [self, f = std::move(f)](const ui::ClickEvent&, ui::Window&, ui::App& app) {
    with_view(self, app, [&](RootView& v, RootCx& cx) {
      f(v);
      cx.notify();
    });
  };
}

uint64_t diff_list_key(std::string_view path, size_t rows, bool split) {
  // Widening to 64 bits comes before the multiplication. The result is not unique: a 12-character
  // path with 10 unified rows gives 12000036 + 10 = 12000046, and 9 split rows give 12000036 + 9 +
  // 1, the same number. That is why render_diff also compares the row count and the generation.
  return static_cast<uint64_t>(path.size()) * 1000003u + static_cast<uint64_t>(rows) + (split ? 1u : 0u);
}

ui::AnyElement render_split_row(const std::optional<std::string>& text, bool changed, const char* marker,
                                size_t text_slot, size_t tint_slot) {
  // Equal growth from a zero basis gives both halves the same width whatever their text. The zero
  // minimum width lets a long line wrap instead of widening its half.
  auto half = ui::div()
                  .flex()
                  .flex_row()
                  .flex_grow(1)
                  .flex_shrink(1)
                  .flex_basis(ui::px(0))
                  .min_w(ui::px(0))
                  .p_x(ui::rem(0.25))
                  .text_size(xs());
  // Only a changed side gets the tint and the strong text colour. An unchanged or absent side
  // keeps the plain colour.
  if (changed) {
    half.bg(theme(tint_slot)).text_color(theme(text_slot));
  } else {
    half.text_color(theme(8));
  }
  // The marker column stays 10 px wide even when blank, so the text of changed and unchanged rows
  // starts at the same place.
  return half.child(ui::div().w(ui::px(10)).flex_shrink_0().child(changed ? marker : " "))
      .child(ui::div().flex_shrink(1).min_w(ui::px(0)).child(text ? *text : std::string(" ")));
}

void on_review_row_click(RootView& v, size_t index) {
  // The list can have become shorter since the row was drawn; a click on an index that no longer
  // exists does nothing.
  if (index >= v.model.review_files.size()) return;
  // The diff comes from git off the UI thread; until then the diff shows it is loading.
  v.ask_review_diff(v.model.review_files[index]);
}

ui::AnyElement render_side_panel(RootView& v, ui::Window&, RootCx& cx) {
  // Paths and diff lines: wrapping never draws a hyphen that is not in them.
  auto panel = ui::div()
                   .id("side-panel")
                   .no_hyphens()
                   .flex()
                   .flex_col()
                   .flex_shrink_0()
                   .w(ui::px(kPanelPx))
                   .h_full()
                   .bg(theme(0))
                   .border_l(ui::px(1))
                   .border_color(theme(12))
                   .child(render_header(v, cx));
  // review_open alone picks the body. Within the review, a selected file takes precedence over the
  // list, so closing the diff brings the list back.
  if (v.model.review_open) {
    // The zero minimum height lets this column become smaller than its content. Without it the
    // column would grow with its rows and push past the panel instead of scrolling.
    auto body = ui::div()
                    .id("side-panel-scroll")
                    .flex()
                    .flex_col()
                    .flex_1()
                    .min_h(ui::px(0))
                    .overflow_y_scroll()
                    .p(ui::rem(0.5));
    if (v.sidebar.review.selected) {
      body.child(render_diff(v, cx));
    } else {
      body.child(render_changed_files(v, cx));
    }
    panel.child(std::move(body));
  } else {
    // The body of the Files tab gets the remaining height but no scrolling of its own, unlike the
    // review's body.
    panel.child(ui::div()
                    .id("files-body")
                    .flex()
                    .flex_col()
                    .flex_1()
                    .min_h(ui::px(0))
                    .p_x(ui::rem(0.5))
                    .child(render_files_tab(v, cx)));
  }
  return panel;
}

}  // namespace brackwin::workbench
