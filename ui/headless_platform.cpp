// The headless backend: windows without a display, painted into memory only, and a
// virtual clock that tests move forward.

#include <condition_variable>

#include "ui/app.h"

namespace ui {

namespace {

class HeadlessWindow : public PlatformWindow {
 public:
  explicit HeadlessWindow(Size s) : size_(s) {}
  void present(const uint8_t*, int, int, int, const std::vector<Bounds>&) override {}
  void set_title(const std::string&) override {}
  void set_cursor(Cursor) override {}
  void activate() override {}
  Size size() const override { return size_; }

 private:
  Size size_;
};

class HeadlessPlatform : public Platform {
 public:
  explicit HeadlessPlatform(HeadlessConfig c) : config_(c) {}

  base::Result<std::unique_ptr<PlatformWindow>> open_window(const WindowOptions& o, WindowId) override {
    Bounds b = o.bounds.value_or(Bounds{0, 0, 1440, 900});
    return std::unique_ptr<PlatformWindow>(new HeadlessWindow({b.width, b.height}));
  }
  std::optional<Bounds> primary_display_bounds() override { return config_.display; }
  void run(App& app) override {
    // Without a display there are no events: the loop ends once nothing is due.
    app.run_until_idle();
  }
  void wake() override {}
  double now_ms() override { return now_; }
  void advance_to(double ms) override {
    if (ms > now_) now_ = ms;
  }

 private:
  HeadlessConfig config_;
  double now_ = 0;
};

}  // namespace

std::unique_ptr<Platform> make_headless_platform(HeadlessConfig config) {
  return std::make_unique<HeadlessPlatform>(config);
}

}  // namespace ui
