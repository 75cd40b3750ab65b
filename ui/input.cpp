/*
 * Mints focus identities, converts between UTF-16 ranges and byte offsets, checks action names and
 * holds clipboard text in memory. Action names sit in one process-wide set behind a mutex, so
 * registration and lookup may run on different threads. An action can be built only once its name
 * is in that set.
 */
#include "ui/input.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "base/utf8.h"
#include "ui/app.h"

namespace ui {

bool FocusHandle::is_focused(const Window& w) const { return id_ && w.focused_id() == *id_; }

void FocusHandle::focus(Window& w) const { w.focus(*this); }

FocusHandle App::focus_handle() {
  FocusHandle h;
  h.id_ = std::make_shared<const uint64_t>(++next_focus_id_);
  return h;
}

// With "a", a four-byte emoji and "b", the range {0, 2} ends inside the emoji's surrogate pair and
// becomes bytes {0, 5}.
ByteRange byte_range_from_utf16(std::string_view text, Utf16Range r) {
  auto to_byte = [&](size_t u) {
    size_t b = base::utf8::byte_offset_from_utf16(text, u);
    b = std::min(b, text.size());
    // A unit inside a surrogate pair lands inside a character: take the next boundary.
    if (base::utf8::utf16_offset(text, b) < u && b < text.size()) b = base::utf8::next_boundary(text, b);
    return b;
  };
  size_t s = to_byte(r.start);
  size_t e = r.end < r.start ? s : to_byte(r.end);
  return {s, std::max(s, e)};
}

Utf16Range utf16_range_from_bytes(std::string_view text, size_t start, size_t end) {
  start = std::min(start, text.size());
  // std::clamp needs its lower bound not above the upper one, which the line before ensures.
  end = std::clamp(end, start, text.size());
  return {base::utf8::utf16_offset(text, start), base::utf8::utf16_offset(text, end)};
}

namespace {
struct Registry {
  std::mutex mu;
  std::set<std::string> names{"brackwin::Quit", "brackwin::NewWindow", "brackwin::CloseWindow"};
};
Registry& registry() {
  // Built on first use, so static initialisers elsewhere can register names in any order.
  static Registry r;
  return r;
}
}  // namespace

void register_action(const std::string& name) {
  auto& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  r.names.insert(name);
}

bool is_known_action(const std::string& name) {
  auto& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  return r.names.count(name) > 0;
}

base::Result<Action> build_action(const std::string& name, const base::json::Json& params) {
  (void)params;  // actions carry no parameters
  if (!is_known_action(name)) return base::Error("unknown action \"" + name + "\"");
  return Action{name};
}

void MemoryClipboard::write_text(const std::string& text) {
  text_ = text;
  failing_ = ClipboardReadFailure::None;
}

std::optional<std::string> MemoryClipboard::read_text() {
  // Set before the early return, so that a read without text also updates the reason.
  last_failure_ = failing_;
  if (!text_ || text_->empty()) return std::nullopt;
  return base::utf8::lossy(*text_);
}

}  // namespace ui
