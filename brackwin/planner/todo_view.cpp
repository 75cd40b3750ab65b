#include "brackwin/planner/todo_view.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "brackwin/planner/planner_list.h"
#include "brackwin/shell/frame.h"
#include "brackwin_core/i18n/i18n.h"

namespace brackwin::planner {

namespace workspace = brackwin_core::workspace;
namespace i18n = brackwin_core::i18n;

namespace {

// A priority as its sort rank: none after P3.
uint32_t rank(uint8_t priority) { return priority == 0 ? 9u : priority; }

// Runs `change` on the live store's todo at `index` when it is still the todo drawn.
template <typename F>
void change_row(RootView& v, size_t index, const TodoItem& seen, RootCx& cx, F&& change) {
  {
    std::lock_guard lock(v.planner.store->mutex);
    auto& todos = v.planner.store->store.todos;
    if (index < todos.size() && todos[index] == seen) change(todos, index);
  }
  // Asked for even when nothing matched, so that an outdated row is replaced by the current state.
  // The lock is released by then; render_todo_body takes the same mutex.
  cx.notify();
}

// A header button without its action: the caller chains `on_click`. `hover_text` colours the text
// only under the pointer.
ui::Div header_button(const char* id, std::string text, ui::Rgba hover_text) {
  return ui::div()
      .id(id)
      .p_y(ui::rem(0.25))
      .p_x(ui::rem(0.5))
      .rounded(ui::rem(0.375))
      .text_size(ui::rem(0.75))
      .text_color(theme(9))
      .cursor_pointer()
      .hover([hover_text](ui::Style& s) { s.bg(theme(5)).text_color(hover_text); })
      .stop_propagation()
      .child(std::move(text));
}

}  // namespace

// Steps through the indexes of LABELS and back to no label. With three labels the cycle would be
// none, 0, 1, 2, none. An index past the table also goes to none.
std::optional<uint8_t> next_label(std::optional<uint8_t> label) {
  if (!label) return uint8_t{0};
  if (*label + 1u < LABELS.size()) return static_cast<uint8_t>(*label + 1);
  return std::nullopt;
}

// Returned as a Div rather than a finished element so that the caller can still chain its click
// handler.
ui::Div delete_cross(ui::ElementId id) {
  return ui::div()
      .id(std::move(id))
      .flex_shrink_0()
      .p_x(ui::rem(0.25))
      .text_size(ui::rem(0.75))
      .text_color(theme(9))
      .cursor_pointer()
      .hover([](ui::Style& s) { s.text_color(theme(16)); })
      .stop_propagation()
      .child("✕");
}

ui::AnyElement label_dot(std::optional<uint8_t> label) {
  auto dot = ui::div().w(ui::px(11)).h(ui::px(11)).flex_shrink_0().rounded_full();
  if (label && *label < LABELS.size()) {
    dot.bg(ui::rgb(LABELS[*label].colour));
  } else {
    dot.border(ui::px(1)).border_color(theme(11));
  }
  return dot;
}

std::vector<size_t> todo_order(const std::vector<TodoItem>& todos, bool hide_done) {
  std::vector<size_t> order(todos.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const auto& x = todos[a];
    const auto& y = todos[b];
    if (x.done != y.done) return !x.done;
    return rank(x.priority) < rank(y.priority);
  });
  if (hide_done) std::erase_if(order, [&](size_t i) { return todos[i].done; });
  return order;
}

bool todo_overdue(const TodoItem& todo, workspace::Ymd today) {
  if (todo.done || !todo.due) return false;
  const auto due = workspace::parse_ymd(*todo.due);
  if (!due) return false;
  // Compares year first, then month, then day: 2024-12-31 comes before 2025-01-01 because the year
  // already decides.
  return std::tie(due->year, due->month, due->day) < std::tie(today.year, today.month, today.day);
}

// A clock set in the options takes the place of the system clock, and with it decides what counts
// as today.
workspace::Ymd window_today(const RootView& v) {
  return workspace::today_ymd(v.options.wall_clock ? v.options.wall_clock() : std::chrono::system_clock::now());
}

ui::AnyElement todo_row(size_t index, const TodoItem& todo, workspace::Ymd today,
                        const ui::WeakEntity<RootView>& self) {
  const auto i = static_cast<int64_t>(index);
  auto handler = [&self, index, &todo](void (*f)(RootView&, size_t, const TodoItem&, RootCx&)) -> ui::ClickHandler {
    return [self, f, index, seen = todo](const ui::ClickEvent&, ui::Window&, ui::App& app) {
      with_view(self, app, [&](RootView& v, RootCx& c) { f(v, index, seen, c); });
    };
  };

  auto check = ui::div()
                   .id(ui::ElementId("todo-check", i))
                   .w(ui::px(16))
                   .h(ui::px(16))
                   .flex_shrink_0()
                   .rounded(ui::rem(0.375))
                   .border(ui::px(1))
                   .border_color(theme(11))
                   .flex()
                   .items_center()
                   .justify_center()
                   .cursor_pointer()
                   .hover([](ui::Style& s) { s.border_color(theme(14)); })
                   .on_click(handler(on_todo_check_click))
                   .stop_propagation();
  if (todo.done) check.bg(theme(14)).child(ui::div().text_size(ui::rem(0.75)).text_color(theme(15)).child("✓"));

  auto label = ui::div()
                   .id(ui::ElementId("todo-label", i))
                   .flex()
                   .items_center()
                   .cursor_pointer()
                   .on_click(handler(on_todo_label_click))
                   .stop_propagation()
                   .child(label_dot(todo.label));

  // Priority 0, and a value above 3, shows as a plain dot in the muted colour.
  ui::Rgba pri_colour = theme(9);
  std::string pri_text = "·";
  switch (todo.priority) {
    case 1: pri_text = "P1", pri_colour = theme(16); break;
    case 2: pri_text = "P2", pri_colour = ui::rgb(0xf5a623); break;
    case 3: pri_text = "P3", pri_colour = ui::rgb(0x3e63dd); break;
    default: break;
  }
  auto priority = ui::div()
                      .id(ui::ElementId("todo-pri", i))
                      .w(ui::px(20))
                      .flex_shrink_0()
                      .cursor_pointer()
                      .text_size(ui::rem(0.75))
                      .font_weight(600)
                      .text_color(pri_colour)
                      .on_click(handler(on_todo_priority_click))
                      .stop_propagation()
                      .child(pri_text);

  // A zero basis and zero minimum width let a long text shrink and be cut, leaving room for the
  // date and the delete cross.
  auto text = ui::div()
                  .id(ui::ElementId("todo-text", i))
                  .flex_1()
                  .flex_basis(ui::px(0))
                  .min_w(ui::px(0))
                  .truncate()
                  .text_size(ui::rem(0.875))
                  .text_color(theme(todo.done ? 9 : 7))
                  .child(todo.text);
  if (todo.done) text.line_through();

  auto row = ui::div()
                 .flex()
                 .flex_row()
                 .items_center()
                 .gap(ui::rem(0.5))
                 .p_y(ui::rem(0.25))
                 .p_x(ui::rem(0.5))
                 .rounded(ui::rem(0.375))
                 .hover([](ui::Style& s) { s.bg(theme(5)); })
                 .child(check)
                 .child(label)
                 .child(priority)
                 .child(text);
  if (todo.due) {
    row.child(ui::div()
                  .id(ui::ElementId("todo-due", i))
                  .flex_shrink_0()
                  .text_size(ui::rem(0.75))
                  .text_color(theme(todo_overdue(todo, today) ? 16 : 9))
                  .child("📅 " + *todo.due));
  }
  row.child(delete_cross(ui::ElementId("todo-del", i)).on_click(handler(on_todo_delete_click)));
  return row;
}

ui::AnyElement render_todo_body(RootView& v, RootCx& cx) {
  // 1. One copy under the lock; nothing below holds it.
  std::vector<TodoItem> todos;
  {
    std::lock_guard lock(v.planner.store->mutex);
    todos = v.planner.store->store.todos;
  }
  const size_t done =
      static_cast<size_t>(std::count_if(todos.begin(), todos.end(), [](const auto& t) { return t.done; }));
  const size_t total = todos.size();
  // 2.-4. Today, the order and the filter.
  const bool hide_done = v.model.todo_hide_done;
  const i18n::Lang lang = v.model.lang;
  const auto today = window_today(v);
  const auto order = todo_order(todos, hide_done);

  auto buttons = ui::div().flex().flex_row().gap(ui::rem(0.25));
  if (done > 0) {
    buttons.child(header_button("todo-clear-done", i18n::tf(lang, "todo.clear_done", std::to_string(done)), theme(16))
                      .on_click(ui::view_handler(cx, [](RootView& view, const ui::ClickEvent&, ui::Window&,
                                                        RootCx& c) { on_clear_done_click(view, c); })));
  }
  // The caption names what a click will do, not the present state.
  buttons.child(header_button("todo-hide-done", std::string(i18n::t(lang, hide_done ? "todo.show_done" : "todo.hide_done")),
                              theme(7))
                    .on_click(ui::view_handler(cx, [](RootView& view, const ui::ClickEvent&, ui::Window&, RootCx& c) {
                      on_todo_hide_done_click(view, c);
                    })));
  auto header = ui::div()
                    .id("todo-header")
                    .flex()
                    .flex_row()
                    .items_center()
                    .justify_between()
                    .child(ui::div()
                               .id("todo-progress")
                               .text_size(ui::rem(0.75))
                               .text_color(theme(9))
                               .child(i18n::tf2(lang, "todo.progress", std::to_string(done), std::to_string(total))))
                    .child(buttons);

  // The rows are declared anew only when their number changes; their content is
  // drawn from this frame's snapshot whenever the list asks for a row.
  auto& rows = v.planner.todo_list;
  // The remembered count must change together with the reset. A click that only reorders rows,
  // such as a new priority, keeps the count and skips it.
  if (v.planner.todo_list_count != order.size()) {
    rows.reset(order.size());
    v.planner.todo_list_count = order.size();
  }
  struct Snapshot {
    std::vector<TodoItem> todos;
    std::vector<size_t> order;
  };
  // Shared ownership keeps the snapshot alive for the row callback after this function returns.
  auto snap = std::make_shared<const Snapshot>(Snapshot{std::move(todos), order});
  auto list = planner_list(
      "todo-rows", rows,
      [snap, today, self = cx.weak_entity()](size_t i, ui::Window&, ui::App&) -> ui::AnyElement {
        // A row number beyond this snapshot yields an empty element instead of an out-of-range
        // read.
        if (i >= snap->order.size()) return ui::AnyElement();
        const size_t index = snap->order[i];
        return ui::div().pt(ui::rem(0.25)).child(todo_row(index, snap->todos[index], today, self));
      },
      lang, cx);
  return ui::div()
      .id("todo-body")
      .flex()
      .flex_col()
      .p(ui::rem(1))
      .size_full()
      .child(header)
      .child(list);
}

void on_todo_check_click(RootView& v, size_t index, const TodoItem& seen, RootCx& cx) {
  change_row(v, index, seen, cx, [](auto& todos, size_t i) { todos[i].done = !todos[i].done; });
}

void on_todo_label_click(RootView& v, size_t index, const TodoItem& seen, RootCx& cx) {
  change_row(v, index, seen, cx, [](auto& todos, size_t i) { todos[i].label = next_label(todos[i].label); });
}

void on_todo_priority_click(RootView& v, size_t index, const TodoItem& seen, RootCx& cx) {
  change_row(v, index, seen, cx, [](auto& todos, size_t i) {
    // Cycles none, P1, P2, P3, none: 3 + 1 is 4, and 4 % 4 is 0.
    todos[i].priority = static_cast<uint8_t>((todos[i].priority + 1u) % 4u);
  });
}

void on_todo_delete_click(RootView& v, size_t index, const TodoItem& seen, RootCx& cx) {
  change_row(v, index, seen, cx,
             [](auto& todos, size_t i) { todos.erase(todos.begin() + static_cast<std::ptrdiff_t>(i)); });
}

// Takes no drawn copy to compare with: it removes whatever is done at the moment of the click,
// which may differ from the number on the button.
void on_clear_done_click(RootView& v, RootCx& cx) {
  {
    std::lock_guard lock(v.planner.store->mutex);
    std::erase_if(v.planner.store->store.todos, [](const TodoItem& t) { return t.done; });
  }
  cx.notify();
}

// Only the view's flag changes, not the store, so no lock is taken; the next draw filters anew.
void on_todo_hide_done_click(RootView& v, RootCx& cx) {
  v.model.todo_hide_done = !v.model.todo_hide_done;
  cx.notify();
}

}  // namespace brackwin::planner
