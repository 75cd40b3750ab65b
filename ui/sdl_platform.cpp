// The SDL2 backend: real windows, events, cursors. Each window's frame is painted in
// software and uploaded to a streaming texture of the same pixel size.

#include <SDL2/SDL.h>

#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/utf8.h"
#include "ui/app.h"
#include "ui/detail/sdl_keys.h"
#include "ui/detail/x11_selection.h"

namespace ui {

namespace detail {

std::string sdl_key_name(int keycode, int scancode) {
  switch (keycode) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return "enter";
    case SDLK_BACKSPACE: return "backspace";
    case SDLK_TAB: return "tab";
    case SDLK_ESCAPE: return "escape";
    case SDLK_SPACE: return "space";
    case SDLK_UP: return "up";
    case SDLK_DOWN: return "down";
    case SDLK_LEFT: return "left";
    case SDLK_RIGHT: return "right";
    case SDLK_HOME: return "home";
    case SDLK_END: return "end";
    case SDLK_DELETE: return "delete";
    case SDLK_PAGEUP: return "pageup";
    case SDLK_PAGEDOWN: return "pagedown";
    case SDLK_LGUI:
    case SDLK_RGUI: return "cmd";
    case SDLK_LCTRL:
    case SDLK_RCTRL: return "ctrl";
    case SDLK_LALT:
    case SDLK_RALT: return "alt";
    case SDLK_LSHIFT:
    case SDLK_RSHIFT: return "shift";
    case SDLK_CAPSLOCK: return "capslock";
    default: break;
  }
  if (keycode >= SDLK_F1 && keycode <= SDLK_F12) return "f" + std::to_string(keycode - SDLK_F1 + 1);
  if (keycode > 32 && keycode < 127) {
    char c = static_cast<char>(keycode);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return std::string(1, c);
  }
  // A layout with non-ASCII characters (Cyrillic, Greek ...): the physical key's
  // character on a US layout, so chords such as cmd+"c" work in every layout.
  if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z)
    return std::string(1, static_cast<char>('a' + (scancode - SDL_SCANCODE_A)));
  if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9)
    return std::string(1, static_cast<char>('1' + (scancode - SDL_SCANCODE_1)));
  switch (scancode) {
    case SDL_SCANCODE_0: return "0";
    case SDL_SCANCODE_MINUS: return "-";
    case SDL_SCANCODE_EQUALS: return "=";
    case SDL_SCANCODE_LEFTBRACKET: return "[";
    case SDL_SCANCODE_RIGHTBRACKET: return "]";
    case SDL_SCANCODE_BACKSLASH: return "\\";
    case SDL_SCANCODE_SEMICOLON: return ";";
    case SDL_SCANCODE_APOSTROPHE: return "'";
    case SDL_SCANCODE_GRAVE: return "`";
    case SDL_SCANCODE_COMMA: return ",";
    case SDL_SCANCODE_PERIOD: return ".";
    case SDL_SCANCODE_SLASH: return "/";
    default: break;
  }
  return "";
}

}  // namespace detail

namespace {

// The largest selection another program's paste is read up to: above every limit of
// the views that paste (they say what they refuse), and a bound on what a paste takes.
constexpr size_t kPasteMaxBytes = size_t{64} << 20;
bool on_x11() {
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver != nullptr && std::string_view(driver) == "x11";
}

class SdlClipboard : public Clipboard {
 public:
  // `step`: how long another program may take for each answer or piece of its selection.
  explicit SdlClipboard(std::chrono::milliseconds step) : step_(step) {}
  void write_text(const std::string& text) override {
    const unsigned long before = on_x11() ? detail::x11_clipboard_owner() : 0;
    SDL_SetClipboardText(text.c_str());
    failure_ = ClipboardReadFailure::None;
    if (!on_x11()) return;
    // The window SDL owns the selection with, told apart from other programs' below. Its
    // claim travels on SDL's own connection, so it is looked for until it shows (a few
    // tries at most).
    SDL_PumpEvents();
    for (int tries = 0; tries < 20; ++tries) {
      const unsigned long owner = detail::x11_clipboard_owner();
      if (owner != 0 && (owner != before || owner == sdl_owner_)) {
        sdl_owner_ = owner;
        return;
      }
      SDL_Delay(5);
    }
  }
  std::optional<std::string> read_text() override {
    failure_ = ClipboardReadFailure::None;
    if (!on_x11()) return sdl_text();
    // Another program's selection is read here, never by SDL: SDL's read does not take
    // part in the incremental transfer by which large selections are handed over, gives
    // up after a second, and then takes the selection itself (empty), so that the other
    // program's text was gone. This program's own selection is SDL's to answer (asking
    // it here would wait for the answer on this very thread).
    const unsigned long owner = detail::x11_clipboard_owner();
    if (owner == 0) return std::nullopt;
    if (owner == sdl_owner_) return sdl_text();
    detail::SelectionRead read = detail::read_x11_clipboard(kPasteMaxBytes, step_);
    using Outcome = detail::SelectionRead::Outcome;
    if (read.outcome == Outcome::TooLarge) failure_ = ClipboardReadFailure::TooLarge;
    if (read.outcome == Outcome::Failed) failure_ = ClipboardReadFailure::Unreadable;
    if (read.outcome != Outcome::Text || read.text.empty()) return std::nullopt;
    return base::utf8::lossy(read.text);
  }
  // Text that is there but could not be read (too large, or its program did not answer)
  // still counts, so that the paste says why nothing was pasted.
  bool has_text() override {
    if (failure_ != ClipboardReadFailure::None) return true;
    if (!on_x11()) return SDL_HasClipboardText() == SDL_TRUE;
    const unsigned long owner = detail::x11_clipboard_owner();
    return owner != 0 && owner == sdl_owner_ && SDL_HasClipboardText() == SDL_TRUE;
  }
  ClipboardReadFailure last_read_failure() override { return failure_; }

 private:
  static std::optional<std::string> sdl_text() {
    if (!SDL_HasClipboardText()) return std::nullopt;
    char* t = SDL_GetClipboardText();
    std::string out = t ? t : "";
    SDL_free(t);
    if (out.empty()) return std::nullopt;
    return base::utf8::lossy(out);
  }
  std::chrono::milliseconds step_;
  ClipboardReadFailure failure_ = ClipboardReadFailure::None;
  unsigned long sdl_owner_ = 0;
};

// Frames are drawn on the CPU, so they go to the window's own surface (shared memory
// on X11) rather than through a renderer: on machines without a GPU a renderer is
// Mesa's software GL, which compiles shaders at start-up and copies every frame twice
// more, and on a busy machine kept a first window unpainted for tens of seconds.
class SdlWindow : public PlatformWindow {
 public:
  // `show_at_first_frame`: the window was made hidden and is shown with its first
  // frame, so that it never appears black (or showing whatever was under it) while
  // the view is built and painted.
  SdlWindow(SDL_Window* w, bool show_at_first_frame, bool raise)
      : window_(w), show_pending_(show_at_first_frame), raise_pending_(raise) {
    // The window's surface (shared memory with the X server, 5 MB at 1440 x 900) is
    // fresh memory that the first frame's copy would fault in page by page, on the UI
    // thread, just before the window is shown. It is touched on a thread of its own
    // instead, while the view is built and its first frame painted; the first present
    // waits for that (the surface is SDL's, and SDL may replace it from then on).
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (surface && surface->pixels && !SDL_MUSTLOCK(surface)) {
      auto* pixels = static_cast<uint8_t*>(surface->pixels);
      const size_t bytes = static_cast<size_t>(surface->pitch) * static_cast<size_t>(surface->h);
      touching_ = std::thread([pixels, bytes] { std::memset(pixels, 0, bytes); });
    }
  }
  ~SdlWindow() override {
    finish_touching();
    for (auto& [k, c] : cursors_) SDL_FreeCursor(c);
    SDL_DestroyWindow(window_);
  }
  void present(const uint8_t* argb, int width, int height, int stride, const std::vector<Bounds>& damage) override {
    finish_touching();
    // Asked for every frame: SDL makes a new surface after a resize, and a new surface
    // holds none of the earlier frames' pixels.
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (!surface) return;
    bool whole = surface != last_surface_ || surface->w != last_w_ || surface->h != last_h_ ||
                 width != last_frame_w_ || height != last_frame_h_;
    last_surface_ = surface;
    last_w_ = surface->w;
    last_h_ = surface->h;
    last_frame_w_ = width;
    last_frame_h_ = height;
    const int w = std::min(width, surface->w), h = std::min(height, surface->h);
    std::vector<SDL_Rect> rects;
    if (whole) {
      rects.push_back({0, 0, w, h});
    } else {
      for (const Bounds& d : damage) {
        SDL_Rect r{static_cast<int>(d.x), static_cast<int>(d.y), static_cast<int>(d.width), static_cast<int>(d.height)};
        r.w = std::min(r.w, w - r.x);
        r.h = std::min(r.h, h - r.y);
        if (r.x >= 0 && r.y >= 0 && r.w > 0 && r.h > 0) rects.push_back(r);
      }
    }
    if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
    auto* pixels = static_cast<uint8_t*>(surface->pixels);
    const Uint32 format = surface->format->format;
    const int bpp = surface->format->BytesPerPixel;
    for (const SDL_Rect& r : rects) {
      const uint8_t* src = argb + static_cast<size_t>(r.y) * stride + static_cast<size_t>(r.x) * 4;
      uint8_t* dst = pixels + static_cast<size_t>(r.y) * surface->pitch + static_cast<size_t>(r.x) * bpp;
      if (format == SDL_PIXELFORMAT_ARGB8888 || format == SDL_PIXELFORMAT_RGB888) {
        // The same bytes (RGB888 ignores the top one): rows are copied as they are.
        for (int y = 0; y < r.h; ++y)
          std::memcpy(dst + static_cast<size_t>(y) * surface->pitch, src + static_cast<size_t>(y) * stride,
                      static_cast<size_t>(r.w) * 4);
      } else {
        SDL_ConvertPixels(r.w, r.h, SDL_PIXELFORMAT_ARGB8888, src, stride, format, dst, surface->pitch);
      }
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    if (show_pending_) {
      // Mapped now, the frame goes up right after (SDL waits for the map); the surface
      // already holds it, whole.
      show_pending_ = false;
      SDL_ShowWindow(window_);
      if (raise_pending_) SDL_RaiseWindow(window_);
      raise_pending_ = false;
      whole = true;
    }
    if (whole) {
      // What a frame of an older size leaves uncovered is black, not stale pixels.
      const Uint32 black = SDL_MapRGB(surface->format, 0, 0, 0);
      if (w < surface->w) {
        SDL_Rect right{w, 0, surface->w - w, surface->h};
        SDL_FillRect(surface, &right, black);
      }
      if (h < surface->h) {
        SDL_Rect below{0, h, w, surface->h - h};
        SDL_FillRect(surface, &below, black);
      }
      SDL_UpdateWindowSurface(window_);
    } else if (!rects.empty()) {
      SDL_UpdateWindowSurfaceRects(window_, rects.data(), static_cast<int>(rects.size()));
    }
  }
  void set_title(const std::string& t) override { SDL_SetWindowTitle(window_, t.c_str()); }
  void set_cursor(Cursor c) override {
    SDL_SystemCursor id = SDL_SYSTEM_CURSOR_ARROW;
    switch (c) {
      case Cursor::Arrow: id = SDL_SYSTEM_CURSOR_ARROW; break;
      case Cursor::Pointer: id = SDL_SYSTEM_CURSOR_HAND; break;
      case Cursor::Text: id = SDL_SYSTEM_CURSOR_IBEAM; break;
      case Cursor::ResizeColumn: id = SDL_SYSTEM_CURSOR_SIZEWE; break;
      case Cursor::ResizeRow: id = SDL_SYSTEM_CURSOR_SIZENS; break;
      case Cursor::Move: id = SDL_SYSTEM_CURSOR_SIZEALL; break;
      case Cursor::NotAllowed: id = SDL_SYSTEM_CURSOR_NO; break;
    }
    auto it = cursors_.find(id);
    if (it == cursors_.end()) it = cursors_.emplace(id, SDL_CreateSystemCursor(id)).first;
    if (it->second) SDL_SetCursor(it->second);
  }
  void activate() override {
    // A hidden window cannot be raised: it is, when it is shown.
    if (show_pending_) {
      raise_pending_ = true;
      return;
    }
    SDL_RaiseWindow(window_);
  }
  void hide() override {
    show_pending_ = false;
    SDL_HideWindow(window_);
  }
  void set_text_input_rect(Bounds b) override {
    SDL_Rect r{static_cast<int>(b.x), static_cast<int>(b.y), static_cast<int>(b.width), static_cast<int>(b.height)};
    SDL_SetTextInputRect(&r);
  }
  Size size() const override {
    int w = 0, h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    return {static_cast<float>(w), static_cast<float>(h)};
  }
  Uint32 sdl_id() const { return SDL_GetWindowID(window_); }

 private:
  void finish_touching() {
    if (touching_.joinable()) touching_.join();
  }

  SDL_Window* window_;
  std::thread touching_;
  bool show_pending_ = false;
  bool raise_pending_ = false;
  // The surface the last frame went to, and that frame's size: a frame goes whole to
  // a new surface, as damage only to the same one.
  SDL_Surface* last_surface_ = nullptr;
  int last_w_ = 0, last_h_ = 0, last_frame_w_ = 0, last_frame_h_ = 0;
  std::unordered_map<int, SDL_Cursor*> cursors_;
};

Modifiers mods() {
  SDL_Keymod m = SDL_GetModState();
  Modifiers out;
  out.shift = (m & KMOD_SHIFT) != 0;
  out.control = (m & KMOD_CTRL) != 0;
  out.alt = (m & KMOD_ALT) != 0;
  out.cmd = (m & KMOD_GUI) != 0;
  return out;
}

// SDL's wheel unit where a device reports pixels (Wayland's axis unit).
constexpr float kSdlPixelsPerWheelUnit = 10;

bool whole(float notches) { return std::fabs(notches - std::round(notches)) < 1e-3f; }

MouseButton button(Uint8 b) {
  if (b == SDL_BUTTON_RIGHT) return MouseButton::Right;
  if (b == SDL_BUTTON_MIDDLE) return MouseButton::Middle;
  return MouseButton::Left;
}

ButtonSet held_buttons(Uint32 state) {
  ButtonSet s = 0;
  if (state & SDL_BUTTON_LMASK) s |= button_bit(MouseButton::Left);
  if (state & SDL_BUTTON_RMASK) s |= button_bit(MouseButton::Right);
  if (state & SDL_BUTTON_MMASK) s |= button_bit(MouseButton::Middle);
  return s;
}

class SdlPlatform : public Platform {
 public:
  SdlPlatform(Uint32 wake_event, const SdlConfig& config)
      : wake_event_(wake_event), clipboard_(config.selection_step) {}
  ~SdlPlatform() override { SDL_Quit(); }

  base::Result<std::unique_ptr<PlatformWindow>> open_window(const WindowOptions& o, WindowId id) override {
    Bounds b = o.restore_bounds.value_or(o.bounds.value_or(Bounds{0, 0, 1440, 900}));
    if (!o.maximized && o.bounds) b = *o.bounds;
    Uint32 flags = 0;
    if (o.resizable) flags |= SDL_WINDOW_RESIZABLE;
    // Shown with its first frame (see SdlWindow).
    flags |= SDL_WINDOW_HIDDEN;
    if (o.maximized) flags |= SDL_WINDOW_MAXIMIZED;
    if (o.kind == WindowKind::PopUp) flags |= SDL_WINDOW_BORDERLESS;
    int x = o.bounds ? static_cast<int>(b.x) : SDL_WINDOWPOS_CENTERED;
    int y = o.bounds ? static_cast<int>(b.y) : SDL_WINDOWPOS_CENTERED;
    SDL_Window* w = SDL_CreateWindow(o.title.c_str(), x, y, static_cast<int>(b.width), static_cast<int>(b.height), flags);
    if (!w) return base::Error(std::string("SDL_CreateWindow: ") + SDL_GetError());
    if (o.min_size) SDL_SetWindowMinimumSize(w, static_cast<int>(o.min_size->width), static_cast<int>(o.min_size->height));
    if (!SDL_GetWindowSurface(w)) {
      std::string err = SDL_GetError();
      SDL_DestroyWindow(w);
      return base::Error("SDL_GetWindowSurface: " + err);
    }
    SDL_StartTextInput();
    ids_[SDL_GetWindowID(w)] = id;
    return std::unique_ptr<PlatformWindow>(new SdlWindow(w, o.show, o.focus && o.show));
  }

  std::optional<Bounds> primary_display_bounds() override {
    SDL_Rect r;
    if (SDL_GetNumVideoDisplays() < 1 || SDL_GetDisplayBounds(0, &r) != 0) return std::nullopt;
    return Bounds{static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.w), static_cast<float>(r.h)};
  }

  void wake() override {
    SDL_Event e{};
    e.type = wake_event_;
    SDL_PushEvent(&e);
  }

  double now_ms() override { return static_cast<double>(SDL_GetTicks64()); }
  Clipboard& clipboard() override { return clipboard_; }

  void run(App& app) override {
    while (!app.quitting()) {
      bool animating = false;
      std::optional<double> next = app.pump(&animating);
      if (app.quitting()) break;
      int timeout = -1;
      if (animating) timeout = 16;
      else if (next) timeout = std::max(0, static_cast<int>(std::ceil(*next - now_ms())));
      SDL_Event e;
      int got = timeout < 0 ? SDL_WaitEvent(&e) : SDL_WaitEventTimeout(&e, timeout);
      while (got) {
        handle(app, e);
        got = SDL_PollEvent(&e);
      }
      flush_key(app);
    }
  }

 private:
  Window* window_of(App& app, Uint32 sdl_id) {
    auto it = ids_.find(sdl_id);
    return it == ids_.end() ? nullptr : app.window(it->second);
  }

  // A key-down waits for the text-input event that may directly follow it in the
  // same batch; that text becomes its key_char.
  struct PendingKey {
    Uint32 window;
    KeyDownEvent event;
  };
  void flush_key(App& app, std::optional<std::string> text = std::nullopt) {
    if (!pending_) return;
    PendingKey p = std::move(*pending_);
    pending_.reset();
    if (text && !p.event.modifiers.cmd && !p.event.modifiers.ctrl) p.event.key_char = std::move(text);
    if (Window* w = window_of(app, p.window)) w->dispatch_key_down(p.event);
  }

  static KeyDownEvent key_event(const SDL_KeyboardEvent& k) {
    KeyDownEvent ev;
    ev.key = detail::sdl_key_name(k.keysym.sym, k.keysym.scancode);
    Uint16 m = k.keysym.mod;
    ev.modifiers = key_modifiers((m & KMOD_CTRL) != 0 || ev.key == "ctrl", (m & KMOD_GUI) != 0 || ev.key == "cmd",
                                 (m & KMOD_ALT) != 0 || ev.key == "alt", (m & KMOD_SHIFT) != 0 || ev.key == "shift");
    ev.is_held = k.repeat != 0;
    return ev;
  }

  // UTF-16 range of the characters [start, start + length) of a composition.
  static std::optional<Utf16Range> composition_cursor(const std::string& text, int start, int length) {
    if (start < 0) return std::nullopt;
    size_t b0 = base::utf8::offset_of_char(text, static_cast<size_t>(start));
    size_t b1 = base::utf8::offset_of_char(text, static_cast<size_t>(start + std::max(0, length)));
    return utf16_range_from_bytes(text, b0, b1);
  }

  void handle(App& app, const SDL_Event& e) {
    if (e.type != SDL_TEXTINPUT) flush_key(app);
    switch (e.type) {
      case SDL_KEYDOWN:
        pending_ = PendingKey{e.key.windowID, key_event(e.key)};
        break;
      case SDL_TEXTINPUT:
        if (pending_ && pending_->window == e.text.windowID) {
          flush_key(app, std::string(e.text.text));
        } else {
          flush_key(app);
          if (Window* w = window_of(app, e.text.windowID)) w->dispatch_text_input(e.text.text);
        }
        break;
      case SDL_TEXTEDITING:
        if (Window* w = window_of(app, e.edit.windowID)) {
          std::string t = e.edit.text;
          w->dispatch_composition(t, composition_cursor(t, e.edit.start, e.edit.length));
        }
        break;
      case SDL_TEXTEDITING_EXT: {
        std::string t = e.editExt.text ? e.editExt.text : "";
        if (e.editExt.text) SDL_free(e.editExt.text);
        if (Window* w = window_of(app, e.editExt.windowID))
          w->dispatch_composition(t, composition_cursor(t, e.editExt.start, e.editExt.length));
        break;
      }
      case SDL_QUIT: app.platform_quit_request(); break;
      case SDL_MOUSEMOTION:
        if (Window* w = window_of(app, e.motion.windowID))
          w->dispatch_mouse_move({static_cast<float>(e.motion.x), static_cast<float>(e.motion.y)},
                                 held_buttons(e.motion.state), mods());
        break;
      case SDL_MOUSEBUTTONDOWN:
        if (Window* w = window_of(app, e.button.windowID))
          w->dispatch_mouse_down({static_cast<float>(e.button.x), static_cast<float>(e.button.y)}, button(e.button.button),
                                 mods(), e.button.clicks);
        break;
      case SDL_MOUSEBUTTONUP:
        if (Window* w = window_of(app, e.button.windowID))
          w->dispatch_mouse_up({static_cast<float>(e.button.x), static_cast<float>(e.button.y)}, button(e.button.button),
                               mods());
        break;
      case SDL_MOUSEWHEEL:
        if (Window* w = window_of(app, e.wheel.windowID)) {
          // Where the wheel turned, not where the pointer is by now: when the loop runs
          // behind, the motion read in the same pump has already moved the mouse state.
          const int mx = e.wheel.mouseX, my = e.wheel.mouseY;
          float dy = e.wheel.preciseY, dx = -e.wheel.preciseX;
          if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
            dy = -dy;
            dx = -dx;
          }
          // A wheel with notches sends whole notches; a smooth-scrolling device (a
          // touchpad) sends fractions of one, which are its pixels scaled down by SDL:
          // those scroll by the pixels, not by three lines a unit.
          const bool smooth = !whole(dy) || !whole(dx);
          if (smooth) {
            dy *= kSdlPixelsPerWheelUnit;
            dx *= kSdlPixelsPerWheelUnit;
          }
          w->dispatch_wheel({static_cast<float>(mx), static_cast<float>(my)}, dx, dy, smooth, mods());
        }
        break;
      case SDL_WINDOWEVENT: {
        Window* w = window_of(app, e.window.windowID);
        if (!w) break;
        switch (e.window.event) {
          case SDL_WINDOWEVENT_SIZE_CHANGED: {
            Size s{static_cast<float>(e.window.data1), static_cast<float>(e.window.data2)};
            // The minimum size is only a hint to the window manager; without one (or with
            // one that ignores it) a smaller size still arrives, and is put back.
            if (const auto& min = w->options().min_size; min && (s.width < min->width || s.height < min->height)) {
              s = {std::max(s.width, min->width), std::max(s.height, min->height)};
              SDL_SetWindowSize(SDL_GetWindowFromID(e.window.windowID), static_cast<int>(s.width),
                                static_cast<int>(s.height));
            }
            w->resize(s);
            break;
          }
          case SDL_WINDOWEVENT_EXPOSED: w->repaint_all(); break;
          // Text input stays on while a window has the focus, so key_char is known.
          case SDL_WINDOWEVENT_FOCUS_GAINED:
            SDL_StartTextInput();
            w->gained_focus();
            break;
          case SDL_WINDOWEVENT_LEAVE: w->dispatch_mouse_leave(); break;
          case SDL_WINDOWEVENT_CLOSE: app.platform_close_request(w->id()); break;
          default: break;
        }
        break;
      }
      default: break;  // wake-ups only end the wait
    }
  }

  Uint32 wake_event_;
  std::unordered_map<Uint32, WindowId> ids_;
  std::optional<PendingKey> pending_;
  SdlClipboard clipboard_;
};

}  // namespace

base::Result<std::unique_ptr<Platform>> make_sdl_platform(SdlConfig config) {
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  // Long compositions arrive whole (SDL_TEXTEDITING_EXT).
  SDL_SetHint(SDL_HINT_IME_SUPPORT_EXTENDED_TEXT, "1");
  // On X11, SDL otherwise drops a button press it reads within 10 ms of reading a focus
  // change. That depends on when the loop gets to its events, not on when they happened:
  // a busy frame lets the focus change and the press arrive in one batch, and the press
  // is lost while its release still comes (a click that never happened, a drag that
  // never started). Every press counts, also the one that focuses the window.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // A window's surface is otherwise a texture of a GL renderer on X11 (see SdlWindow):
  // the window system's own framebuffer takes the CPU-drawn frames directly.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
    return base::Error(std::string("SDL_Init: ") + SDL_GetError());
  // Without a display SDL falls back to its offscreen driver, whose windows nobody
  // sees; only a driver asked for by name is taken.
  const char* driver = SDL_GetCurrentVideoDriver();
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  if (driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) &&
      !(asked && std::strcmp(asked, driver) == 0)) {
    SDL_Quit();
    return base::Error("no display: set DISPLAY (or WAYLAND_DISPLAY), or run under xvfb-run");
  }
  Uint32 wake = SDL_RegisterEvents(1);
  if (wake == static_cast<Uint32>(-1)) {
    SDL_Quit();
    return base::Error("SDL_RegisterEvents failed");
  }
  return std::unique_ptr<Platform>(new SdlPlatform(wake, config));
}

}  // namespace ui
