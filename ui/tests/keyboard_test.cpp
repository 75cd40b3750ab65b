// Keyboard: key dispatch through capture and bubble, focus handles, text routing to
// the input handler, input-method compositions, the clipboard, actions and the
// application menu popup.
#include <gtest/gtest.h>

#include "base/utf8.h"
#include "ui/demo/demo_view.h"
#include "ui/headless.h"
#include "ui/tests/harness.h"
#include "ui/tests/text_field.h"

namespace ui {
namespace {

using testing::Harness;
using Cx = Context<testing::FnView>;
using testing::Field;

// Feeds key presses, text, compositions and actions to a window and checks who receives them. A
// key runs from the root down to the focused element in the capture phase and back up in the
// bubble phase; its character also goes to the field's input handler when the field is drawn,
// focused and accepting. key() builds the event, with no character unless one is given. Fixture
// holds the tree that several tests share. Those tests focus the field and then call
// run_until_idle(), so that a frame has been drawn with the new focus before text arrives.
KeyDownEvent key(std::string name, std::optional<std::string> ch = std::nullopt, KeyModifiers m = {}) {
  KeyDownEvent e;
  e.key = std::move(name);
  e.key_char = std::move(ch);
  e.modifiers = m;
  return e;
}

// A root with a key listener, a focusable "field" whose canvas registers the input
// handler, and a second focusable "other".
struct Fixture {
  std::shared_ptr<Field> field = std::make_shared<Field>();
  std::vector<std::string> keys;  // "name|char" as the root saw them (bubble)
  FocusHandle root_focus, field_focus, other_focus;
  bool draw_field = true;
  // Must stay the last member: its constructor already renders a frame, and the lambda then uses
  // the members above, which have to be initialised by that time.
  Harness h;

  // The lambda captures this, so a Fixture must not be copied or moved.
  Fixture()
      : h([this](Window& w, Cx& cx) {
          // Runs in the first render only. New handles on each render would lose the focus, and
          // focusing the root again would undo what a test has focused since.
          if (!root_focus) {
            root_focus = cx.focus_handle();
            field_focus = cx.focus_handle();
            other_focus = cx.focus_handle();
            w.focus(root_focus);
          }
          Div root = div().id("root").size_full().track_focus(root_focus).flex_col();
          root.on_key_down([this](const KeyDownEvent& e, DispatchPhase phase, Window&, App&) {
            if (phase == DispatchPhase::Bubble) keys.push_back(e.key + "|" + e.key_char.value_or("<none>"));
          });
          if (draw_field) root.child(testing::field_box(w, field_focus, field));
          root.child(div().id("other").track_focus(other_focus).h(px(30)));
          return root;
        }) {}
  void type(const std::string& s) {
    // Per character, as a key press whose text follows in the same batch.
    for (size_t i = 0; i < s.size();) {
      // next_boundary returns the byte offset after the character. In "hi é" the é takes bytes 3
      // and 4, so i = 3 gives n = 5 and one key press, not two.
      size_t n = base::utf8::next_boundary(s, i);
      std::string ch = s.substr(i, n - i);
      // The space bar has a key name of its own, so the root logs it as "space| ".
      h.window->dispatch_key_down(key(ch == " " ? "space" : ch, ch));
      i = n;
    }
  }
};

TEST(Keyboard, CaptureThenBubbleAlongTheFocusPathAndStop) {
  std::vector<std::string> log;
  FocusHandle inner_focus;
  std::string stop_at;
  Harness h([&](Window& w, Cx& cx) {
    if (!inner_focus) inner_focus = cx.focus_handle();
    (void)w;
    // who is copied into the listener because the parameter is gone once listen returns; log and
    // stop_at are references, so the test can change the stop point without a new render.
    auto listen = [&](std::string who) {
      return [&log, &stop_at, who](const KeyDownEvent& e, DispatchPhase p, Window& win, App&) {
        log.push_back(who + (p == DispatchPhase::Capture ? ":capture:" : ":bubble:") + e.key);
        if (stop_at == who + (p == DispatchPhase::Capture ? ":capture" : ":bubble")) win.stop_propagation();
      };
    };
    // on_key_down listeners run in the bubble phase here and capture_key_down ones in the capture
    // phase. inner has no capture listener, so it shows up once.
    return div().id("root").size_full().on_key_down(listen("root")).capture_key_down(listen("root"))
        .child(div().id("mid").on_key_down(listen("mid")).capture_key_down(listen("mid"))
                   .child(div().id("inner").h(px(10)).track_focus(inner_focus).on_key_down(listen("inner"))));
  });
  // Nothing focused: the root still gets the key.
  h.window->dispatch_key_down(key("a", "a"));
  EXPECT_EQ(log, (std::vector<std::string>{"root:capture:a", "root:bubble:a"}));
  log.clear();
  h.window->focus(inner_focus);
  h.window->dispatch_key_down(key("enter"));
  EXPECT_EQ(log, (std::vector<std::string>{"root:capture:enter", "mid:capture:enter", "inner:bubble:enter",
                                           "mid:bubble:enter", "root:bubble:enter"}));
  log.clear();
  stop_at = "mid:bubble";
  h.window->dispatch_key_down(key("tab"));
  EXPECT_EQ(log, (std::vector<std::string>{"root:capture:tab", "mid:capture:tab", "inner:bubble:tab", "mid:bubble:tab"}));
  log.clear();
  stop_at = "root:capture";
  h.window->dispatch_key_down(key("x"));
  // A stop in the capture phase also cancels the whole bubble phase.
  EXPECT_EQ(log, (std::vector<std::string>{"root:capture:x"}));
}

TEST(Keyboard, FocusFromTheFirstFrameSurvivesClicksAndIsLostWhenNotDrawn) {
  Fixture f;
  EXPECT_TRUE(f.root_focus.is_focused(*f.h.window));
  f.h.click(Point{5, 5});
  f.h.click(Point{600, 600});
  EXPECT_TRUE(f.root_focus.is_focused(*f.h.window));
  f.field_focus.focus(*f.h.window);
  f.h.app.run_until_idle();
  EXPECT_TRUE(f.field_focus.is_focused(*f.h.window));
  EXPECT_FALSE(f.root_focus.is_focused(*f.h.window));
  f.draw_field = false;
  // Focus needs its element in the frame. Once the field is gone the focused id falls to 0,
  // meaning nothing is focused; it does not go back to the root.
  f.h.rerender();
  EXPECT_FALSE(f.field_focus.is_focused(*f.h.window));
  EXPECT_EQ(f.h.window->focused_id(), 0u);
}

TEST(Keyboard, TypedTextGoesToTheFocusedFieldOrElseTakesTheKeyRoute) {
  Fixture f;
  f.field_focus.focus(*f.h.window);
  f.h.app.run_until_idle();
  f.type("hi é");
  EXPECT_EQ(f.field->text, "hi é");
  // The keys still reach the root listener with their characters.
  EXPECT_EQ(f.keys, (std::vector<std::string>{"h|h", "i|i", "space| ", "é|é"}));
  // A chord types nothing.
  KeyModifiers cmd;
  cmd.cmd = true;
  f.h.window->dispatch_key_down(key("s", std::nullopt, cmd));
  KeyDownEvent with_text = key("s", "s", cmd);  // even if a platform attached text
  f.h.window->dispatch_key_down(with_text);
  EXPECT_EQ(f.field->text, "hi é");
  // Text without a key (an input-method commit) goes to the field too.
  f.h.window->dispatch_text_input("!");
  EXPECT_EQ(f.field->text, "hi é!");

  struct Case {
    const char* name;
    std::function<void(Fixture&)> setup;
  };
  // Ways for the field not to take text. In each case the field must stay empty and the characters
  // must reach the root as keys.
  std::vector<Case> cases = {
      {"root focused", [](Fixture& x) { x.root_focus.focus(*x.h.window); }},
      {"other focused", [](Fixture& x) { x.other_focus.focus(*x.h.window); }},
      {"field not drawn", [](Fixture& x) { x.field_focus.focus(*x.h.window); x.draw_field = false; x.h.rerender(); }},
      {"field refuses text", [](Fixture& x) { x.field_focus.focus(*x.h.window); x.field->accepts = false; }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture g;
    c.setup(g);
    g.h.app.run_until_idle();
    g.keys.clear();
    g.type("hi é");
    // Text that no field takes becomes a key event with an empty name, logged as "|ß".
    g.h.window->dispatch_text_input("ß");
    EXPECT_EQ(g.field->text, "");
    EXPECT_EQ(g.keys, (std::vector<std::string>{"h|h", "i|i", "space| ", "é|é", "|ß"}));
  }
}

TEST(Keyboard, InputMethodCompositionsMarkAndCommit) {
  Fixture f;
  f.field_focus.focus(*f.h.window);
  f.h.app.run_until_idle();
  Window& w = *f.h.window;
  struct Step {
    const char* composition;  // nullptr: commit `commit`
    const char* commit;
    const char* text;
    std::optional<Utf16Range> marked;
  };
  // Each composition replaces the marked text: ㅎ, 하 and 한 occupy units 0 to 1 in turn. The commit
  // replaces it once more and clears the mark, so the next syllable is marked at 1 to 2.
  std::vector<Step> steps = {
      {"ㅎ", nullptr, "ㅎ", Utf16Range{0, 1}},   {"하", nullptr, "하", Utf16Range{0, 1}},
      {"한", nullptr, "한", Utf16Range{0, 1}},   {nullptr, "한", "한", std::nullopt},
      {"ㄱ", nullptr, "한ㄱ", Utf16Range{1, 2}}, {"글", nullptr, "한글", Utf16Range{1, 2}},
      {nullptr, "글", "한글", std::nullopt},
  };
  for (auto& s : steps) {
    if (s.composition) w.dispatch_composition(s.composition, Utf16Range{1, 1});
    else w.dispatch_text_input(s.commit);
    EXPECT_EQ(f.field->text, s.text);
    EXPECT_EQ(f.field->marked_text_range(), s.marked) << f.field->text;
  }
  // An empty composition removes the composing text only.
  f.field->sel_start = 0;
  // Selection offsets are bytes, and 한 takes three in UTF-8.
  f.field->sel_end = 3;  // "한" selected
  // Nothing is marked after the last commit, so the empty composition removes nothing, not even
  // the selection.
  w.dispatch_composition("");
  EXPECT_EQ(f.field->text, "한글");
  // A non-empty composition does replace the selection, and its text becomes the marked part that
  // the next empty one removes.
  w.dispatch_composition("ㅁ");
  EXPECT_EQ(f.field->text, "ㅁ글");
  w.dispatch_composition("");
  EXPECT_EQ(f.field->text, "글");
  EXPECT_FALSE(f.field->marked_text_range());
  // The candidate window sits on the canvas.
  f.h.rerender();
  ASSERT_TRUE(w.text_input_rect());
  Bounds canvas = f.h.bounds("field-canvas");
  EXPECT_EQ(w.text_input_rect()->x, canvas.x);
  EXPECT_EQ(w.text_input_rect()->y, canvas.y);
  EXPECT_EQ(w.text_input_rect()->width, canvas.width);
  EXPECT_EQ(w.text_input_rect()->height, canvas.height);
  // A character outside the basic plane counts two UTF-16 units.
  Fixture g;
  g.field_focus.focus(*g.h.window);
  g.h.app.run_until_idle();
  g.type("😀");
  EXPECT_EQ(g.field->selected_text_range()->range, (Utf16Range{2, 2}));
  // With no field, compositions are dropped.
  Fixture none;
  // The root has the focus here. Unlike committed text, a composition is not turned into a key
  // event.
  none.h.window->dispatch_composition("ㅎ");
  EXPECT_EQ(none.field->text, "");
  EXPECT_TRUE(none.keys.empty());
}

TEST(Keyboard, Utf16RangesClampSnapAndReadReversedAsEmpty) {
  const std::string t = "a😀b";  // units: a=0, 😀=1..3, b=3
  struct Case {
    Utf16Range in;
    size_t start, end;
  };
  // The text is 6 bytes: a at 0, the emoji at 1 to 4, b at 5. Unit 2 lies inside the emoji's
  // surrogate pair and snaps forward to byte 5, so {2, 3} is empty. Ends past the text clamp to 6,
  // and the reversed {3, 1} collapses at its start, byte 5.
  std::vector<Case> cases = {
      {{0, 1}, 0, 1}, {{1, 3}, 1, 5}, {{2, 3}, 5, 5}, {{0, 99}, 0, 6}, {{50, 60}, 6, 6}, {{3, 1}, 5, 5},
  };
  for (auto& c : cases) {
    ByteRange b = byte_range_from_utf16(t, c.in);
    EXPECT_EQ(b.start, c.start) << c.in.start << ".." << c.in.end;
    EXPECT_EQ(b.end, c.end) << c.in.start << ".." << c.in.end;
  }
}

TEST(Keyboard, MemoryClipboardRoundTrip) {
  MemoryClipboard c;
  EXPECT_FALSE(c.has_text());
  EXPECT_FALSE(c.read_text());
  c.write_text("복사 테스트 ✓");
  EXPECT_TRUE(c.has_text());
  EXPECT_EQ(c.read_text(), "복사 테스트 ✓");
  // The literal is split because b is a hex digit and would be read as part of the \xff escape.
  // The lone 0xFF byte is not valid UTF-8 and is read back as U+FFFD, bytes EF BF BD.
  c.set_raw(std::string("a\xff" "b"));
  EXPECT_EQ(c.read_text(), "a\xEF\xBF\xBD" "b");
  // The app reaches the headless backend's clipboard.
  Harness h([](Window&, Cx&) { return div(); });
  h.app.clipboard().write_text("x");
  EXPECT_EQ(h.app.clipboard().read_text(), "x");
}

TEST(Keyboard, ActionsAreKnownByNameAndDispatchedAlongTheFocusPath) {
  EXPECT_TRUE(build_action("brackwin::Quit").ok());
  auto with_json = build_action("brackwin::CloseWindow", base::json::Json::parse(R"({"x": 1})"));
  ASSERT_TRUE(with_json.ok());
  EXPECT_EQ(with_json->name, "brackwin::CloseWindow");
  auto unknown = build_action("brackwin::Nope");
  ASSERT_FALSE(unknown.ok());
  EXPECT_NE(unknown.error().outermost().find("brackwin::Nope"), std::string::npos);
  register_action("test::Later");
  EXPECT_TRUE(build_action("test::Later").ok());

  std::vector<std::string> log;
  bool stop = false;
  Harness h([&](Window&, Cx&) {
    // One on_action listener is called in both phases, so it has to look at the phase itself; the
    // key listeners above are registered per phase.
    return div().id("root").size_full().on_action("brackwin::CloseWindow",
                                                   [&](const Action& a, DispatchPhase p, Window& w, App&) {
                                                     log.push_back(std::string(p == DispatchPhase::Capture ? "capture " : "bubble ") + a.name);
                                                     // Stopping in the bubble phase leaves the capture
                                                     // entry in the log and shows that the application
                                                     // handler runs after the elements have bubbled.
                                                     if (stop && p == DispatchPhase::Bubble) w.stop_propagation();
                                                   });
  });
  h.app.on_action("brackwin::CloseWindow", [&](const Action&, Window&, App&) { log.push_back("app"); });
  h.app.on_action("brackwin::Quit", [&](const Action&, Window&, App&) { log.push_back("app quit"); });
  h.window->dispatch_action(*build_action("brackwin::CloseWindow"));
  EXPECT_EQ(log, (std::vector<std::string>{"capture brackwin::CloseWindow", "bubble brackwin::CloseWindow", "app"}));
  log.clear();
  stop = true;
  h.window->dispatch_action(*build_action("brackwin::CloseWindow"));
  EXPECT_EQ(log, (std::vector<std::string>{"capture brackwin::CloseWindow", "bubble brackwin::CloseWindow"}));
  log.clear();
  h.window->dispatch_action(*build_action("brackwin::Quit"));
  EXPECT_EQ(log, (std::vector<std::string>{"app quit"}));
}

TEST(Keyboard, AppMenuPopupListsItemsAndDispatchesTheChosenAction) {
  std::vector<std::string> log;
  int below = 0;
  Harness h([&](Window&, Cx&) {
    return div().id("root").size_full().on_click([&](const ClickEvent&, Window&, App&) { ++below; }).child(
        div().id("titlebar").h(px(38)).on_mouse_down(MouseButton::Right, [](const MouseEvent& e, Window& w, App&) {
          w.show_app_menu(e.position);
        }));
  });
  h.app.set_menus({{"Brackwin",
                    {{"New Window", "brackwin::NewWindow"},
                     {"Close Window", "brackwin::CloseWindow"},
                     {"", ""},
                     {"Quit Brackwin", "brackwin::Quit"}}}});
  h.app.on_action("brackwin::Quit", [&](const Action& a, Window&, App&) { log.push_back(a.name); });
  // Runs to idle after the release so that the popup is drawn before the test looks up its items.
  auto right_click = [&](Point p) {
    h.window->dispatch_mouse_down(p, MouseButton::Right, {});
    h.window->dispatch_mouse_up(p, MouseButton::Right, {});
    h.app.run_until_idle();
  };
  right_click({100, 10});
  ASSERT_TRUE(h.window->app_menu_open());
  std::vector<std::string> items;
  // Indexes count separators too: the separator is entry 2 and Quit entry 3, which the click on
  // the item below relies on.
  for (int i = 0; i < 4; ++i) {
    if (h.window->find("app-menu-item/" + std::to_string(i))) items.push_back("item");
    if (h.window->find("app-menu-separator/" + std::to_string(i))) items.push_back("---");
  }
  EXPECT_EQ(items, (std::vector<std::string>{"item", "item", "---", "item"}));
  std::string dump = h.window->dump_tree();
  size_t a = dump.find("\"New Window\""), b = dump.find("\"Close Window\""), c = dump.find("\"Quit Brackwin\"");
  ASSERT_NE(a, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  // Escape closes it and goes no further.
  h.window->dispatch_key_down(key("escape"));
  h.app.run_until_idle();
  EXPECT_FALSE(h.window->app_menu_open());
  // A click outside closes it without reaching what lies below.
  right_click({100, 10});
  // The root fills the window, so without the popup in the way this click would raise below.
  h.click(Point{900, 800});
  h.app.run_until_idle();
  EXPECT_FALSE(h.window->app_menu_open());
  EXPECT_EQ(below, 0);
  right_click({100, 10});
  h.click("app-menu-item/3");
  h.app.run_until_idle();
  EXPECT_FALSE(h.window->app_menu_open());
  // One entry only: closing by Escape or by a click outside dispatches nothing.
  EXPECT_EQ(log, (std::vector<std::string>{"brackwin::Quit"}));
}

TEST(Keyboard, DemoTitleBarRightClickShowsTheAppMenuAndQuitQuits) {
  App app(make_headless_platform());
  demo::install_app_menu(app);
  WindowOptions o;
  o.bounds = Bounds{0, 0, demo::kDemoWidth, demo::kDemoHeight};
  auto w = app.open_window<demo::DemoView>(o, [](Window&, App& a) {
    // The option is set before the view is handed to the window, so the first frame already has
    // it.
    auto v = a.new_entity<demo::DemoView>();
    (void)v.update(a, [](demo::DemoView& d, Context<demo::DemoView>&) { d.options.modal = false; });
    return v;
  });
  ASSERT_TRUE(w.ok());
  Window& win = **w;
  app.run_until_idle();
  Point title = win.find("title-bar")->bounds.center();
  win.dispatch_mouse_down(title, MouseButton::Right, {});
  win.dispatch_mouse_up(title, MouseButton::Right, {});
  app.run_until_idle();
  ASSERT_TRUE(win.app_menu_open());
  std::string dump = win.dump_tree();
  size_t a = dump.find("\"New Window\""), b = dump.find("\"Close Window\""), c = dump.find("\"Quit Brackwin\"");
  ASSERT_NE(a, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_TRUE(win.find("app-menu-separator/2"));
  EXPECT_FALSE(app.quitting());
  ASSERT_TRUE(headless::click(win, "app-menu-item/3"));
  EXPECT_TRUE(app.quitting());
}

}  // namespace
}  // namespace ui
