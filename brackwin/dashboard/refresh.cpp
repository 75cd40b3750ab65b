#include "brackwin/dashboard/refresh.h"

#include <sys/stat.h>

#include <exception>
#include <shared_mutex>
#include <thread>
#include <utility>

#include "braklog/braklog.h"
#include "brackwin/dashboard/dashboard_html.h"

namespace brackwin::dashboard {

namespace {

// Renders hold it shared; stopping takes it for good.
std::shared_mutex& render_gate() {
  static auto* gate = new std::shared_mutex;  // never destroyed: threads may still wait on it at exit
  return *gate;
}

}  // namespace

void stop_refresh_renders() {
  static std::once_flag once;
  std::call_once(once, [] { render_gate().lock(); });
}

std::shared_ptr<const ui::Bitmap> RefreshState::image_now() const {
  std::lock_guard lock(image->mutex);
  return image->value;
}

std::optional<Dashboard> RefreshState::data_now() const {
  std::lock_guard lock(data->mutex);
  return data->value;
}

bool enabled(const std::string& folder) {
  struct stat st {};
  const std::string path = (std::filesystem::path(folder) / kEnableFile).string();
  return ::stat(path.c_str(), &st) == 0;
}

bool tick_dashboard(RefreshState& s, const TickInputs& in, const RefreshHooks& hooks) {
  // 1. Gate. The cheap conditions first: the file-status call is made only while the
  // dashboard tab is shown with a folder.
  const bool due = !s.root || *s.root != in.folder || in.tick - s.tick >= kRefreshTicks || s.lang != in.lang ||
                   (in.now_ms > 0 && in.now_ms - s.started_ms >= kRefreshMs);
  const bool start = in.workspace_shown && in.dashboard_tab && in.folder && !s.busy && due &&
                     (hooks.enabled ? hooks.enabled(*in.folder) : enabled(*in.folder));

  // 2. Start.
  if (start) {
    s.busy = true;
    s.root = in.folder;
    s.tick = in.tick;
    s.started_ms = in.now_ms;
    s.lang = in.lang;
    auto job = [folder = *in.folder, data = s.data, image = s.image, done = s.done, hooks, lang = in.lang] {
      run_refresh(folder, data, image, done, hooks, lang);
    };
    if (hooks.start) {
      hooks.start(std::move(job));
    } else {
      // Never joined: a hanging admin API must not hold up closing the window or quitting.
      std::thread(std::move(job)).detach();
    }
  }

  // 3. Completion, after the gate, so that a due refresh starts one tick later.
  const bool finished = s.done->exchange(false);
  if (finished) s.busy = false;
  return finished;
}

std::shared_ptr<const ui::Bitmap> to_image(pagedash::PageBitmap page) {
  if (page.width == 0 || page.height == 0) return nullptr;
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(static_cast<uint64_t>(page.width), static_cast<uint64_t>(page.height), &bytes) ||
      __builtin_mul_overflow(bytes, uint64_t{4}, &bytes) || page.pixels.size() < bytes) {
    return nullptr;
  }
  // The bitmap's own int sides must hold the page's.
  if (page.width > static_cast<uint32_t>(INT32_MAX) || page.height > static_cast<uint32_t>(INT32_MAX)) return nullptr;
  auto bitmap = std::make_shared<ui::Bitmap>();
  bitmap->width = static_cast<int>(page.width);
  bitmap->height = static_cast<int>(page.height);
  bitmap->format = ui::Bitmap::Format::Rgba;
  page.pixels.resize(static_cast<size_t>(bytes));
  bitmap->pixels = std::move(page.pixels);
  return bitmap;
}

namespace {

// A failed refresh keeps what the slots held; an empty data slot gets the reason, so
// that the tab says what went wrong instead of waiting for a load that has ended.
void say_failure(DataSlot& data, std::string_view reason) noexcept {
  try {
    Dashboard failed = load_failed(reason);
    std::lock_guard lock(data.mutex);
    if (!data.value) data.value = std::move(failed);
  } catch (...) {
    // Out of memory even for the reason: the busy state still ends below.
  }
}

}  // namespace

void run_refresh(const std::string& folder, std::shared_ptr<DataSlot> data, std::shared_ptr<ImageSlot> image,
                 std::shared_ptr<std::atomic<bool>> done, const RefreshHooks& hooks, brackwin_core::i18n::Lang lang) {
  try {
    // 1–4. Load, page, render, image.
    Dashboard result = hooks.load ? hooks.load(folder) : load(folder);
    const std::string page = dashboard_html::to_html(result, lang);
    pagedash::PageBitmap bitmap;
    {
      std::shared_lock rendering(render_gate());
      bitmap = hooks.render ? hooks.render(page) : pagedash::render_html_opts(page, kPageWidth, 0);
    }
    std::shared_ptr<const ui::Bitmap> picture = to_image(std::move(bitmap));
    // 5–6. One slot after the other, never both locks at once.
    {
      std::lock_guard lock(data->mutex);
      data->value = std::move(result);
    }
    {
      std::lock_guard lock(image->mutex);
      image->value = std::move(picture);
    }
  } catch (const std::exception& e) {
    // The window must still leave its busy state, and say why it has nothing to show.
    braklog::warn("brackwin::dashboard", "dashboard refresh failed: {}", e.what());
    say_failure(*data, e.what());
  } catch (...) {
    braklog::warn("brackwin::dashboard", "dashboard refresh failed");
    say_failure(*data, "unknown error");
  }
  // 7.
  done->store(true);
  if (hooks.finished) hooks.finished();
}

}  // namespace brackwin::dashboard
