#pragma once
// A one-line text field for the keyboard tests, headless and on a real X server.

#include <memory>
#include <optional>
#include <string>

#include "ui/app.h"

namespace ui::testing {

// A one-line field following the input-method protocol: with no range given, text
// replaces the marked text or else the selection.
struct Field : InputHandler {
  std::string text;
  size_t sel_start = 0, sel_end = 0;  // bytes
  std::optional<ByteRange> marked;
  bool accepts = true;

  ByteRange target(std::optional<Utf16Range> r) {
    if (r) return byte_range_from_utf16(text, *r);
    if (marked) return *marked;
    return {sel_start, sel_end};
  }
  std::optional<std::string> text_for_range(Utf16Range r, Utf16Range* adjusted) override {
    ByteRange b = byte_range_from_utf16(text, r);
    if (adjusted) *adjusted = utf16_range_from_bytes(text, b.start, b.end);
    return text.substr(b.start, b.end - b.start);
  }
  std::optional<SelectedRange> selected_text_range() override {
    return SelectedRange{utf16_range_from_bytes(text, sel_start, sel_end), false};
  }
  std::optional<Utf16Range> marked_text_range() override {
    if (!marked) return std::nullopt;
    return utf16_range_from_bytes(text, marked->start, marked->end);
  }
  void unmark_text() override { marked.reset(); }
  void replace_text_in_range(std::optional<Utf16Range> r, const std::string& t) override {
    ByteRange b = target(r);
    text.replace(b.start, b.end - b.start, t);
    sel_start = sel_end = b.start + t.size();
    marked.reset();
  }
  void replace_and_mark_text_in_range(std::optional<Utf16Range> r, const std::string& t,
                                      std::optional<Utf16Range>) override {
    ByteRange b = target(r);
    text.replace(b.start, b.end - b.start, t);
    sel_start = sel_end = b.start + t.size();
    marked = ByteRange{b.start, b.start + t.size()};
  }
  std::optional<Bounds> bounds_for_range(Utf16Range, Bounds element) override { return element; }
  std::optional<size_t> character_index_for_point(Point) override { return std::nullopt; }
  bool accepts_text_input() override { return accepts; }
};

// A key event as "name+flags|char", flags in the order cmd, ctrl, alt, shift.
inline std::string describe_key(const KeyDownEvent& e) {
  std::string s = e.key;
  if (e.modifiers.cmd) s += "+cmd";
  if (e.modifiers.ctrl) s += "+ctrl";
  if (e.modifiers.alt) s += "+alt";
  if (e.modifiers.shift) s += "+shift";
  return s + "|" + e.key_char.value_or("<none>");
}

// A 200 × 30 box tracking `focus` whose canvas registers `field` as the window's
// input handler while it is drawn.
inline Div field_box(Window& w, const FocusHandle& focus, std::shared_ptr<Field> field) {
  Window* win = &w;
  return div().id("field").track_focus(focus).h(px(30)).w(px(200)).child(
      canvas([win, field, focus](Bounds b, Painter&) { win->handle_input(focus, b, field); })
          .id("field-canvas")
          .size_full());
}

}  // namespace ui::testing
