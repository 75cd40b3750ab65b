// The two search boxes over the window: the command palette and the file picker. Each
// brings its own full-window layer, which dims the window but takes no pointer event:
// only the rows react to clicks, and a click elsewhere reaches what lies beneath.

#include <string>
#include <string_view>

#include "brackwin/shell/frame.h"
#include "brackwin/shell/text_field.h"
#include "brackwin_core/i18n/i18n.h"

namespace brackwin {

namespace {

namespace i18n = brackwin_core::i18n;

constexpr float kBoxTopPx = 120;
constexpr float kPaletteWidthPx = 520;
constexpr float kPickerWidthPx = 560;
constexpr float kPickerResultsMaxPx = 360;

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

ui::Div search_layer(const char* id) {
  return ui::div()
      .id(id)
      .absolute()
      .top(ui::px(0))
      .left(ui::px(0))
      .size_full()
      .bg(theme(24))
      .flex()
      .flex_col()
      .items_center();
}

ui::Div search_box(const char* id, float width_px) {
  return ui::div()
      .id(id)
      .mt(ui::px(kBoxTopPx))
      .w(ui::px(width_px))
      .flex_shrink_0()
      .bg(theme(2))
      .border(ui::px(1))
      .border_color(theme(11))
      .rounded(ui::rem(0.5))
      .flex()
      .flex_col();
}

// The query row: the input-method element over its whole area, then the query with
// its selection and caret, or the placeholder.
ui::AnyElement query_row(RootView& v, ui::Window& w, RootCx& cx, const char* id, bool show_placeholder,
                         std::string_view placeholder, const std::string& query,
                         const brackwin_core::editbuffer::FieldCursor& cursor) {
  const std::string text_id = std::string(id) + "-text";
  ui::Div text = show_placeholder ? ui::div().id(text_id).text_color(theme(9)).child(std::string(placeholder))
                                  : field_line(text_id, query, cursor.selection(query), FieldCaret::Bar)
                                        .text_color(theme(6));
  return ui::div()
      .id(id)
      .relative()
      .p_y(ui::rem(0.5))
      .p_x(ui::rem(0.75))
      .border_b(ui::px(1))
      .border_color(theme(12))
      .text_size(ui::rem(0.875))
      .child(v.nb().ime_input_canvas(v, w, cx))
      .child(std::move(text));
}

}  // namespace

namespace {

// The row a search list shows in place of its matches when it has none.
ui::AnyElement no_results_row(const char* id, i18n::Lang lang) {
  return ui::div()
      .id(id)
      .p_y(ui::rem(0.25))
      .p_x(ui::rem(0.5))
      .text_size(ui::rem(0.75))
      .text_color(theme(9))
      .child(std::string(i18n::t(lang, "search.none")));
}

}  // namespace

ui::AnyElement render_palette(RootView& v, ui::Window& w, RootCx& cx) {
  const auto& m = v.model;
  const auto matches = m.palette_matches();
  const size_t selected = selected_position(m.palette_index, matches.size());

  auto results = ui::div().id("palette-results").p(ui::rem(0.25)).flex().flex_col();
  // Never more than seven rows, so no limit and no scrolling.
  if (matches.empty()) results.child(no_results_row("palette-none", m.lang));
  for (size_t i = 0; i < matches.size(); ++i) results.child(v.nb().palette_row(v, i, matches[i], selected, cx));

  return search_layer("palette-layer")
      .child(search_box("palette-box", kPaletteWidthPx)
                 .child(query_row(v, w, cx, "palette-query", m.palette_query.empty(), i18n::t(m.lang, "palette.search"),
                                  m.palette_query, m.palette_cursor))
                 .child(std::move(results)));
}

ui::AnyElement render_file_picker(RootView& v, ui::Window& w, RootCx& cx) {
  const auto& m = v.model;
  const auto matches = v.nb().file_picker_matches(v);
  const size_t selected = selected_position(m.file_picker_index, matches.size());
  const bool query_blank = blank(m.file_picker_query);

  auto results = ui::div()
                     .id("filepicker-results")
                     .p(ui::rem(0.25))
                     .max_h(ui::px(kPickerResultsMaxPx))
                     .overflow_y_scroll()
                     .flex()
                     .flex_col();
  if (matches.empty() && !query_blank) results.child(no_results_row("filepicker-none", m.lang));
  for (size_t i = 0; i < matches.size(); ++i) results.child(v.nb().file_picker_rows(v, i, matches[i], selected, cx));

  // The query is shown as typed, spaces included; trimming only decides emptiness.
  return search_layer("file-picker-layer")
      .child(search_box("file-picker-box", kPickerWidthPx)
                 .child(query_row(v, w, cx, "file-picker-query", query_blank,
                                  i18n::t(m.lang, "filepicker.placeholder"), m.file_picker_query,
                                  m.file_picker_cursor))
                 .child(std::move(results)));
}

}  // namespace brackwin
