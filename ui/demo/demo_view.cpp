/*
 * Builds a mock workbench screen as one element tree: a title bar, a sidebar of cards, a two by
 * two grid of panes, a status bar, and an optional toast and modal. Each render rebuilds the tree
 * from the view's options and click counter, so lasting state belongs in the view and not in the
 * elements. A click on the help button reaches the view through a weak handler, which changes the
 * counter and notifies, and the next flush renders again. The application menu and its actions are
 * registered separately on the App.
 */
#include "ui/demo/demo_view.h"

#include <string>

namespace ui::demo {

namespace {

constexpr Rgba kBg = rgb(0x1e1f22);
constexpr Rgba kPanel = rgb(0x2b2d31);
constexpr Rgba kBorder = rgb(0x3c3f45);
constexpr Rgba kText = rgb(0xdcdde1);
constexpr Rgba kMuted = rgb(0x8b8e96);
constexpr Rgba kAccent = rgb(0x4f8cff);

// The entry count is repeated as the modulus 5 in pane(); change both together, or rows read past
// the end or miss new entries.
const char* kLines[] = {
    "열린 패널 (4) — 에이전트가 파일을 읽고 있습니다 · 한국어 텍스트",
    "日本語の行: ファイルを開いています ⌘⌥⇧⌃ ✕ ▏ ·",
    "简体中文 和 繁體中文 混合 · 🔧 fixing build · 📂 src/main.cpp",
    "ไทย ภาษาไทย · हिन्दी पाठ · العربية نص من اليمين ⚡︎",
    "plain ASCII line of about fifty characters in length",
};

AnyElement pane(int r, int c, const DemoOptions& o) {
  Div body = div().id(ElementId("pane-body", r, c)).flex_1().min_h(px(0)).p(rem(0.5)).overflow_hidden().flex_col().gap_y(px(2));
  for (int i = 0; i < o.text_rows_per_pane; ++i) {
    // The pane position shifts the starting line, so the four panes begin at entries 0 to 3: pane
    // (1, 1) starts at (0 + 2 + 1) % 5 = 3.
    const char* line = kLines[(i + r * 2 + c) % 5];
    std::string text = line;
    if (i >= 5) text += " #" + std::to_string(i);  // distinct runs, as real panes have
    if (o.dense) {
      // The time and speaker keep their width while the text takes the rest and truncates;
      // min_w(0) lets it shrink below its natural width. The minutes stay two digits, 10 to 59,
      // and row 50 starts again at 12:10.
      body.child(div().flex().gap_x(px(6)).text_size(rem(0.6875))
                     .child(div().flex_shrink_0().text_color(kMuted).child("12:" + std::to_string(10 + i % 50)))
                     .child(div().flex_shrink_0().font_weight(600).child(i % 2 ? "agent" : "you"))
                     .child(div().flex_1().min_w(px(0)).truncate().text_color(kText).child(text)));
      continue;
    }
    body.child(div().truncate().text_size(rem(0.8125)).text_color(i % 3 == 0 ? kMuted : kText).child(text));
  }
  return div().id(ElementId("pane", r, c)).flex_1().min_w(px(0)).flex_col().bg(kPanel)
      .child(div().h(px(28)).flex_shrink_0().flex().items_center().p_x(rem(0.5)).border_b().border_color(kBorder)
                 .text_size(rem(0.75)).font_weight(600).text_color(kText)
                 .child("Pane " + std::to_string(r * 2 + c + 1)))
      .child(body);
}

}  // namespace

AnyElement DemoView::render(Window& window, Context<DemoView>& cx) {
  // Scales every rem length below, while px lengths stay fixed: rem(0.5) is 7.5 px.
  window.set_rem_size(15);
  const DemoOptions& o = options;
  Div sidebar = div().id("sidebar").w(px(220)).flex_shrink_0().flex_col().gap_y(px(6)).p(rem(0.5)).bg(kBg)
                    .border_r().border_color(kBorder).overflow_hidden();
  for (int i = 0; i < o.cards_per_sidebar; ++i) {
    // Cards keep their height instead of shrinking, so those that do not fit are clipped by the
    // sidebar. Ten cards need 10 * 26 + 9 * 6 = 314 px before padding.
    Div card = div().id(ElementId("card", i)).flex_shrink_0().h(px(26)).flex().items_center().p_x(rem(0.5))
                   .rounded(rem(0.375)).border().border_color(kBorder).bg(kPanel).cursor_pointer()
                   .hover([](Style& s) { s.bg(kAccent).border_color(kAccent); })
                   .text_size(rem(0.8125)).text_color(kText).truncate();
    // Cards from index labelled_cards on are still added, but without text.
    if (i < o.labelled_cards) card.child("세션 " + std::to_string(i + 1) + " · session");
    sidebar.child(card);
  }
  // The bars keep 38 and 24 px and the workbench takes the rest, 838 px of a 900 px window. The
  // lines between panes are the main area's background showing through its 1 px gaps.
  Div root = div().id("root").size_full().flex_col().bg(kBg).text_color(kText)
      .child(div().id("title-bar").h(px(38)).flex_shrink_0().flex().items_center().justify_between().p_x(rem(0.75))
                 .border_b().border_color(kBorder)
                 // No global menu bar here: the application menu pops up from the title bar.
                 .on_mouse_down(MouseButton::Right, [](const MouseEvent& e, Window& w, App&) { w.show_app_menu(e.position); })
                 .child(div().font_weight(600).child("Brackwin"))
                 .child(div().id("help-btn").w(px(22)).h(px(22)).flex().items_center().justify_center()
                            .rounded(rem(0.375)).text_size(rem(0.875)).text_color(kMuted).cursor_pointer()
                            .hover([](Style& s) { s.bg(kBorder).text_color(kText); })
                            .on_click(view_handler(cx, [](DemoView& v, const ClickEvent&, Window&, Context<DemoView>& c) {
                              // Without the notify the status bar would keep showing the old
                              // count. It only marks the window dirty; drawing waits until this
                              // listener has returned.
                              ++v.help_clicks;
                              c.notify();
                            }))
                            .child("?")))
      .child(div().id("workbench").flex().flex_1().min_h(px(0))
                 .child(sidebar)
                 .child(div().id("main").flex_1().min_w(px(0)).flex_col().gap_y(px(1)).bg(kBorder)
                            .child(div().flex().flex_1().min_h(px(0)).gap_x(px(1)).child(pane(0, 0, o)).child(pane(0, 1, o)))
                            .child(div().flex().flex_1().min_h(px(0)).gap_x(px(1)).child(pane(1, 0, o)).child(pane(1, 1, o)))))
      .child(div().id("status-bar").h(px(24)).flex_shrink_0().flex().items_center().p_x(rem(0.5)).gap_x(rem(1))
                 .border_t().border_color(kBorder).text_size(rem(0.75)).text_color(kMuted)
                 .child("main · 3 agents")
                 .child("UTF-8")
                 .child("help clicks: " + std::to_string(help_clicks)));
  if (o.toast) {
    // The row spans the full width so that the toast can be centred whatever its text length. Its
    // bottom edge sits 16 px above the 24 px status bar.
    root.child(div().id("toast-row").absolute().left(px(0)).right(px(0)).bottom(px(40)).flex().justify_center()
                   .child(div().id("toast").p_x(rem(0.75)).p_y(rem(0.375)).rounded_full().bg(rgb(0x111214))
                              .border().border_color(kBorder).shadow_md().text_size(rem(0.8125))
                              .child("저장됨 · Saved")));
  }
  if (o.modal) {
    root.child(div().id("modal-backdrop").absolute().inset(px(0)).bg(rgba(0x000000a6)).flex().items_center()
                   .justify_center().occlude()
                   .child(div().id("modal").w(px(460)).flex_col().gap_y(rem(0.5)).p(rem(1)).rounded(rem(0.5))
                              .bg(kPanel).border().border_color(kBorder).shadow_lg()
                              .child(div().font_weight(700).child("설정 · Settings"))
                              .child(div().text_color(kMuted).text_size(rem(0.8125))
                                         .child("Text wraps inside the modal panel when it is longer than one line "
                                                "of the panel's width, by words."))
                              .child(div().id("modal-ok").self_end().p_x(rem(0.75)).p_y(rem(0.25)).rounded(rem(0.375))
                                         .bg(kAccent).text_color(rgb(0xffffff)).cursor_pointer()
                                         .hover([](Style& s) { s.bg(rgb(0x6a9dff)); })
                                         .child("확인"))));
  }
  return root;
}

// Calling this again replaces the menus and both handlers. Action names must match between the
// menu items and on_action, since handlers are stored by that string.
void install_app_menu(App& app) {
  app.set_menus({{"Brackwin",
                  {{"New Window", "brackwin::NewWindow"},
                   {"Close Window", "brackwin::CloseWindow"},
                   {"", ""},
                   {"Quit Brackwin", "brackwin::Quit"}}}});
  app.on_action("brackwin::Quit", [](const Action&, Window&, App& a) { a.quit(); });
  // Goes through the close request, so an installed close hook decides instead of the window
  // closing directly.
  app.on_action("brackwin::CloseWindow", [](const Action&, Window& w, App&) { w.request_close(); });
}

}  // namespace ui::demo
