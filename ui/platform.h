#pragma once
// What a backend provides: windows that show frames, the loop, the clock and the
// clipboard. Two backends: headless (tests and tools) and SDL2.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "ui/window.h"

namespace ui {

// Clipboard kept in memory: the headless backend's, and the fallback.
class MemoryClipboard : public Clipboard {
 public:
  void write_text(const std::string& text) override;
  std::optional<std::string> read_text() override;
  bool has_text() override { return text_.has_value() || failing_ != ClipboardReadFailure::None; }
  ClipboardReadFailure last_read_failure() override { return last_failure_; }
  // What another program would put there (tests): raw bytes.
  void set_raw(std::optional<std::string> bytes) {
    text_ = std::move(bytes);
    failing_ = ClipboardReadFailure::None;
  }
  // Text of another program that reads fail on, for `why` (tests), until the next write.
  void set_unreadable(ClipboardReadFailure why) {
    text_.reset();
    failing_ = why;
  }

 private:
  std::optional<std::string> text_;
  ClipboardReadFailure failing_ = ClipboardReadFailure::None;
  ClipboardReadFailure last_failure_ = ClipboardReadFailure::None;
};

class PlatformWindow {
 public:
  virtual ~PlatformWindow() = default;
  // The window's frame; only the pixels inside `damage` (whole pixels, inside the
  // frame) differ from the frame presented before.
  virtual void present(const uint8_t* argb, int width, int height, int stride, const std::vector<Bounds>& damage) = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual void set_cursor(Cursor c) = 0;
  virtual void activate() = 0;
  // Takes the window off the screen at once, before it is destroyed: a quit that still
  // has work to finish (children to end, threads to join) does not keep it showing.
  virtual void hide() {}
  virtual Size size() const = 0;
  // Where the input method shows its candidates.
  virtual void set_text_input_rect(Bounds b) { (void)b; }
};

class Platform {
 public:
  virtual ~Platform() = default;
  virtual base::Result<std::unique_ptr<PlatformWindow>> open_window(const WindowOptions& o, WindowId id) = 0;
  // The whole frame of the primary display, if one is known.
  virtual std::optional<Bounds> primary_display_bounds() = 0;
  // Runs the loop until the app quits (the headless loop also ends when idle).
  virtual void run(App& app) = 0;
  // Wakes an idle loop; called from any thread.
  virtual void wake() = 0;
  // Milliseconds on the loop's clock.
  virtual double now_ms() = 0;
  // Moves a virtual clock forward (headless); real clocks ignore it.
  virtual void advance_to(double ms) { (void)ms; }
  virtual Clipboard& clipboard() { return memory_clipboard_; }

 private:
  MemoryClipboard memory_clipboard_;
};

// Headless backend: no display; a virtual clock that tests advance.
struct HeadlessConfig {
  std::optional<Bounds> display = Bounds{0, 0, 1440, 900};  // nullopt: no display known
};
std::unique_ptr<Platform> make_headless_platform(HeadlessConfig config = {});
// SDL2 backend.
struct SdlConfig {
  // How long another program may take for each answer or piece of its clipboard
  // selection before a read gives up on it as unreadable.
  std::chrono::milliseconds selection_step{2000};
};
// Fails when no display can be opened.
base::Result<std::unique_ptr<Platform>> make_sdl_platform(SdlConfig config = {});

}  // namespace ui
