// The SDL backend's key names, and SDL events pushed under the offscreen video
// driver reaching a root listener through the backend's translation.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "testsupport/testsupport.h"
#include "ui/app.h"
#include "ui/detail/sdl_keys.h"
#include "ui/tests/text_field.h"

namespace ui {
namespace {

TEST(SdlKeys, NameTable) {
  struct Case {
    int keycode, scancode;
    const char* name;
  };
  std::vector<Case> cases = {
      {SDLK_a, SDL_SCANCODE_A, "a"},
      {SDLK_p, SDL_SCANCODE_P, "p"},
      {SDLK_1, SDL_SCANCODE_1, "1"},
      {SDLK_COMMA, SDL_SCANCODE_COMMA, ","},
      {SDLK_BACKQUOTE, SDL_SCANCODE_GRAVE, "`"},
      {SDLK_RETURN, SDL_SCANCODE_RETURN, "enter"},
      {SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, "enter"},
      {SDLK_SPACE, SDL_SCANCODE_SPACE, "space"},
      {SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE, "backspace"},
      {SDLK_TAB, SDL_SCANCODE_TAB, "tab"},
      {SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, "escape"},
      {SDLK_UP, SDL_SCANCODE_UP, "up"},
      {SDLK_LEFT, SDL_SCANCODE_LEFT, "left"},
      {SDLK_HOME, SDL_SCANCODE_HOME, "home"},
      {SDLK_DELETE, SDL_SCANCODE_DELETE, "delete"},
      {SDLK_PAGEDOWN, SDL_SCANCODE_PAGEDOWN, "pagedown"},
      {SDLK_F1, SDL_SCANCODE_F1, "f1"},
      {SDLK_F12, SDL_SCANCODE_F12, "f12"},
      {SDLK_LGUI, SDL_SCANCODE_LGUI, "cmd"},
      {SDLK_RCTRL, SDL_SCANCODE_RCTRL, "ctrl"},
      {SDLK_LALT, SDL_SCANCODE_LALT, "alt"},
      {SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, "shift"},
      {SDLK_CAPSLOCK, SDL_SCANCODE_CAPSLOCK, "capslock"},
      // A Cyrillic layout: "с" on the C key, "ю" on the period key.
      {0x441, SDL_SCANCODE_C, "c"},
      {0x44e, SDL_SCANCODE_PERIOD, "."},
      {0x431, SDL_SCANCODE_7, "7"},
  };
  for (auto& c : cases) EXPECT_EQ(detail::sdl_key_name(c.keycode, c.scancode), c.name) << c.keycode;
}

struct Root {
  std::vector<std::string>* log;
  AnyElement render(Window&, Context<Root>&) {
    auto* l = log;
    return div().size_full().on_key_down([l](const KeyDownEvent& e, DispatchPhase p, Window&, App& app) {
      if (p != DispatchPhase::Bubble) return;
      l->push_back(testing::describe_key(e));
      if (l->size() == 12) app.quit();  // every pushed key has arrived
    });
  }
};

SDL_Event key_down(Uint32 window, SDL_Keycode sym, SDL_Scancode sc, Uint16 mod) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.windowID = window;
  e.key.state = SDL_PRESSED;
  e.key.keysym.sym = sym;
  e.key.keysym.scancode = sc;
  e.key.keysym.mod = mod;
  return e;
}

SDL_Event text_input(Uint32 window, const char* t) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  e.text.windowID = window;
  snprintf(e.text.text, sizeof e.text.text, "%s", t);
  return e;
}

// Runs an app on SDL's offscreen driver with one 320 x 200 window showing `view`, hands
// the window's SDL id to `push` (which queues the test's events or hooks the window), and
// runs until the view or the hook quits (a minute at most, as a safety net). Returns why
// SDL could not start, or "".
template <typename V>
std::string run_offscreen(V view, const std::function<void(Uint32, Window&)>& push) {
  testsupport::ScopedEnv driver("SDL_VIDEODRIVER", "offscreen");
  auto platform = make_sdl_platform();
  if (!platform.ok()) return platform.error().outermost();
  App app(std::move(*platform));
  app.run([&](App& a) {
    WindowOptions o;
    o.bounds = Bounds{0, 0, 320, 200};
    auto w = a.open_window<V>(o, [&](Window&, App& ap) { return ap.new_entity<V>(view); });
    ASSERT_TRUE(w.ok()) << w.error().outermost();
    // The window's SDL id: the only window there is.
    Uint32 id = 0;
    for (Uint32 i = 1; i < 16 && !id; ++i)
      if (SDL_GetWindowFromID(i)) id = i;
    ASSERT_NE(id, 0u);
    push(id, **w);
    a.after(60000, [](App& ap) { ap.quit(); });
  });
  return "";
}

TEST(SdlKeys, PushedEventsPairKeysWithTheirText) {
  std::vector<std::string> log;
  const std::string skip = run_offscreen(Root{&log}, [](Uint32 id, Window&) {
    std::vector<SDL_Event> events = {
        key_down(id, SDLK_a, SDL_SCANCODE_A, 0),          text_input(id, "a"),
        key_down(id, SDLK_a, SDL_SCANCODE_A, KMOD_LSHIFT), text_input(id, "A"),
        key_down(id, SDLK_p, SDL_SCANCODE_P, KMOD_LGUI | KMOD_LSHIFT),
        key_down(id, SDLK_BACKQUOTE, SDL_SCANCODE_GRAVE, KMOD_LCTRL),
        key_down(id, SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, 0),
        key_down(id, SDLK_SPACE, SDL_SCANCODE_SPACE, 0), text_input(id, " "),
        key_down(id, SDLK_TAB, SDL_SCANCODE_TAB, KMOD_LSHIFT),
        key_down(id, SDLK_LGUI, SDL_SCANCODE_LGUI, 0),
        key_down(id, SDLK_COMMA, SDL_SCANCODE_COMMA, KMOD_LGUI),
        key_down(id, SDLK_b, SDL_SCANCODE_B, KMOD_LALT),   text_input(id, "b"),
        key_down(id, 0x441, SDL_SCANCODE_C, KMOD_LGUI),    text_input(id, "с"),
        text_input(id, "é"),
    };
    for (auto& e : events) SDL_PushEvent(&e);
  });
  if (!skip.empty()) GTEST_SKIP() << skip;
  EXPECT_EQ(log, (std::vector<std::string>{"a|a", "a+shift|A", "p+cmd+shift|<none>", "`+cmd+ctrl|<none>", "enter|<none>",
                                           "space| ", "tab+shift|<none>", "cmd+cmd|<none>", ",+cmd|<none>",
                                           "b+alt|b", "c+cmd|<none>", "|é"}));
}

struct WheelRoot {
  std::vector<Point>* at;
  AnyElement render(Window&, Context<WheelRoot>&) {
    auto* log = at;
    return div().size_full().on_scroll_wheel([log](const ScrollWheelEvent& e, Window&, App& app) {
      log->push_back(e.position);
      app.quit();
    });
  }
};

// A wheel turned at one place and read after the pointer moved on (the loop ran behind)
// scrolls what was under the pointer when it turned.
TEST(SdlKeys, AWheelScrollsWhereItTurnedNotWhereThePointerWentSince) {
  std::vector<Point> at;
  const std::string skip = run_offscreen(WheelRoot{&at}, [](Uint32 id, Window&) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = id;
    e.wheel.y = 1;
    e.wheel.preciseY = 1;
    e.wheel.mouseX = 40;
    e.wheel.mouseY = 30;
    SDL_PushEvent(&e);
    // The pointer has gone elsewhere before the loop reads the wheel.
    SDL_WarpMouseInWindow(SDL_GetWindowFromID(id), 280, 170);
  });
  if (!skip.empty()) GTEST_SKIP() << skip;
  ASSERT_EQ(at.size(), 1u);
  EXPECT_EQ(at[0].x, 40);
  EXPECT_EQ(at[0].y, 30);
}

struct WheelDeltas {
  std::vector<ScrollWheelEvent>* seen;
  size_t want;
  AnyElement render(Window&, Context<WheelDeltas>&) {
    auto* log = seen;
    const size_t n = want;
    return div().size_full().on_scroll_wheel([log, n](const ScrollWheelEvent& e, Window&, App& app) {
      log->push_back(e);
      if (log->size() == n) app.quit();
    });
  }
};

// A wheel with notches comes as notches; a smooth-scrolling device's fractions of one
// come as the pixels they stand for.
TEST(SdlKeys, WholeWheelNotchesStayNotchesAndFractionsBecomePixels) {
  std::vector<ScrollWheelEvent> seen;
  const std::string skip = run_offscreen(WheelDeltas{&seen, 3}, [](Uint32 id, Window&) {
    for (float precise : {1.0f, 0.25f, -2.0f}) {
      SDL_Event e{};
      e.type = SDL_MOUSEWHEEL;
      e.wheel.windowID = id;
      e.wheel.y = static_cast<Sint32>(precise);
      e.wheel.preciseY = precise;
      e.wheel.mouseX = 40;
      e.wheel.mouseY = 30;
      SDL_PushEvent(&e);
    }
  });
  if (!skip.empty()) GTEST_SKIP() << skip;
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_FALSE(seen[0].pixels);
  EXPECT_FLOAT_EQ(seen[0].delta_y, 1);
  EXPECT_TRUE(seen[1].pixels);
  EXPECT_FLOAT_EQ(seen[1].delta_y, 2.5f);
  EXPECT_FALSE(seen[2].pixels);
  EXPECT_FLOAT_EQ(seen[2].delta_y, -2);
}

struct Halves {
  AnyElement render(Window&, Context<Halves>&) {
    return div().size_full().flex().child(div().w(px(160)).h_full().bg(rgb(0xc83214))).child(div().flex_1().h_full().bg(rgb(0x1e64f0)));
  }
};

// What a frame draws is what the window's surface holds once presented, colour for
// colour, to its last column and row.
TEST(SdlPresent, AFrameReachesTheWindowSurface) {
  std::vector<uint32_t> seen;
  const std::string skip = run_offscreen(Halves{}, [&seen](Uint32 id, Window& w) {
    w.on_present([&seen, id](Window& win) {
      if (!seen.empty()) return;
      SDL_Surface* s = SDL_GetWindowSurface(SDL_GetWindowFromID(id));
      if (!s) return;
      for (auto [x, y] : {std::pair{0, 0}, {159, 199}, {160, 0}, {319, 199}}) {
        Uint32 pixel = 0;
        std::memcpy(&pixel, static_cast<uint8_t*>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel,
                    s->format->BytesPerPixel);
        Uint8 r = 0, g = 0, b = 0;
        SDL_GetRGB(pixel, s->format, &r, &g, &b);
        seen.push_back(uint32_t(r) << 16 | uint32_t(g) << 8 | b);
      }
      win.app().quit();
    });
  });
  if (!skip.empty()) GTEST_SKIP() << skip;
  EXPECT_EQ(seen, (std::vector<uint32_t>{0xc83214, 0xc83214, 0x1e64f0, 0x1e64f0}));
}

}  // namespace
}  // namespace ui
