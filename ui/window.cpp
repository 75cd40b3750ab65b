// A window's frame, step by step: the root view renders an element tree (when it was
// notified), styles and layout are resolved, the tree is painted, and the result is
// presented. Each step lives in the file of its concern: window_frame.cpp (render,
// styles, layout), window_paint.cpp (Cairo), window_input.cpp (dispatch, hover) and
// window_inspect.cpp (dumps, pixels).

#include <utility>

#include "ui/detail/window_impl.h"

namespace ui {

Window::Window(App& app, WindowId id, WindowOptions options, Size size)
    : impl_(std::make_unique<Impl>()), app_(&app), id_(id), options_(std::move(options)), size_(size) {}

Window::~Window() = default;

Bounds Window::bounds() const {
  Bounds b = options_.bounds.value_or(Bounds{0, 0, size_.width, size_.height});
  b.width = size_.width;
  b.height = size_.height;
  return b;
}

void Window::set_title(const std::string& title) {
  options_.title = title;
  if (platform_) platform_->set_title(title);
}

void Window::activate() {
  if (platform_) platform_->activate();
}

void Window::hide() {
  if (platform_) platform_->hide();
}

void Window::request_close() { app_->platform_close_request(id_); }

bool Window::animating() const { return impl_->animating; }

uint64_t Window::text_layouts_created() const { return impl_->text.created(); }
size_t Window::text_cache_size() const { return impl_->text.size(); }
Size Window::measure_text(std::string_view text, const std::string& family, float size_px, int weight) {
  detail::TextParams p;
  p.text = text;
  p.family = family;
  p.size = size_px;
  p.weight = weight;
  p.overflow = TextOverflow::Clip;
  const detail::TextEntry& e = impl_->text.get(p);
  return {e.width, e.height};
}

size_t Window::frame_arena_bytes() const { return impl_->arenas[impl_->cur].bytes_used(); }

void Window::repaint_all() {
  impl_->repaint_all = true;
  needs_paint_ = true;
}

const std::vector<Bounds>& Window::last_damage() const { return impl_->damage; }

void Window::resize(Size s) {
  if (s.width == size_.width && s.height == size_.height) return;
  size_ = s;
  needs_paint_ = true;
}

void Window::repaint_live() {
  Impl& w = *impl_;
  if (dirty_ || needs_paint_ || w.animating || closed_ || !w.repaint_live(*this)) {
    needs_paint_ = true;
    return;
  }
  if (w.damage.empty()) return;
  ++paint_count_;
  if (platform_) platform_->present(w.surface.data(), w.surface.width(), w.surface.height(), w.surface.stride(), w.damage);
  if (present_hook_) app_->guarded("present hook", [&] { present_hook_(*this); });
}

void Window::draw(bool rerender) {
  Impl& w = *impl_;
  if (rerender && render_root_) w.render(*this);
  needs_paint_ = false;
  ++w.frame;
  // An animation still running moves styles with the clock: it is laid out again.
  const bool was_animating = w.animating;
  w.animating = false;
  const Impl::LayoutInputs inputs = w.layout_inputs(*this);
  const bool keep_layout =
      !rerender && !was_animating && w.laid_out_with == inputs && w.frame - w.laid_out_frame < Impl::kKeepLayoutFrames;
  if (!rerender && part_due_) {
    part_due_ = false;
    // Parts rendered again alone: laid out in their boxes when the rest of the layout
    // is kept, else with the whole tree below. One that cannot be renders the whole.
    if (!w.render_parts(*this, keep_layout, app_->now_ms())) {
      w.parts_due.clear();
      --w.frame;
      w.animating = was_animating;
      dirty_ = true;
      draw(true);
      return;
    }
  }
  if (keep_layout) {
    w.clear_frame_lists();
  } else {
    w.lay_out(*this, app_->now_ms());
    w.laid_out_with = inputs;
    w.laid_out_frame = w.frame;
  }
  w.paint(*this);

  if (rerender) {
    // Element state of ids not drawn in this frame is dropped.
    for (auto it = w.states.begin(); it != w.states.end();) {
      if (it->second.last_frame != w.frame) it = w.states.erase(it);
      else ++it;
    }
  }
  w.text.end_frame();
  ++paint_count_;
  // A focused handle whose element was not drawn loses the focus.
  if (rerender && w.focused && !w.focus_nodes.count(w.focused)) w.focused = 0;
  w.place_text_input(*this);
  // The hovered set may change with the new geometry.
  w.update_hover(*this);
  if (w.animating) needs_paint_ = true;
  if (platform_ && !w.damage.empty())
    platform_->present(w.surface.data(), w.surface.width(), w.surface.height(), w.surface.stride(), w.damage);
  if (present_hook_) app_->guarded("present hook", [&] { present_hook_(*this); });
}

}  // namespace ui
