#pragma once
// The todo view: the body of the workspace shell on the todo tab. It lists the store's
// todos open before done, then by priority (P1, P2, P3, none), with the progress, and
// ticks, prioritises, labels, deletes, clears and hides them. It changes only the
// in-memory store under its mutex; the window tick writes workspace.json.
//
// Also the label table and the label marker shared with the kanban and calendar views.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "brackwin/root_view.h"
#include "brackwin_core/todo_item.h"
#include "brackwin_core/workspace.h"

namespace brackwin::planner {

using brackwin_core::state::TodoItem;

struct PlannerLabel {
  std::string_view name;
  uint32_t colour;  // 0xRRGGBB, fixed whatever the theme
};

// The six planner labels by number; the views draw only the colour.
inline constexpr std::array<PlannerLabel, 6> LABELS = {{
    {"긴급", 0xe5484d},
    {"진행", 0xf5a623},
    {"완료", 0x30a46c},
    {"아이디어", 0x3e63dd},
    {"보류", 0x8b8d98},
    {"검토", 0x8e4ec6},
}};

// An 11 x 11 px dot filled with the label's colour; hollow (a 1 px border in theme
// colour 11) without a label or for a number outside the table.
ui::AnyElement label_dot(std::optional<uint8_t> label);

// A row's "✕": faint, red under the pointer; the click stops there.
ui::Div delete_cross(ui::ElementId id);

// The label cycle: none, 0 .. 5, none; any larger number goes back to none.
std::optional<uint8_t> next_label(std::optional<uint8_t> label);

// The store indices in display order: open before done, then P1, P2, P3, none (a
// hand-edited priority above 3 keeps its value as rank), store order among equals;
// done todos left out when `hide_done`.
std::vector<size_t> todo_order(const std::vector<TodoItem>& todos, bool hide_done);

// Whether the todo is open and its due date (as `parse_ymd` reads it) is before today.
bool todo_overdue(const TodoItem& todo, brackwin_core::workspace::Ymd today);

// Today on the window's clock (its seam in tests).
brackwin_core::workspace::Ymd window_today(const RootView& v);

// The whole body column: the header, then the rows as a virtualised list (one line
// each, so that reordering never changes their heights).
ui::AnyElement render_todo_body(RootView& v, RootCx& cx);
// One row; `todo` is the copy the row was drawn from, its handlers act only while the
// store still holds that todo at `index`.
ui::AnyElement todo_row(size_t index, const TodoItem& todo, brackwin_core::workspace::Ymd today,
                        const ui::WeakEntity<RootView>& self);

// The handlers. A row handler changes nothing when the store's todo at `index` is no
// longer the one drawn (`seen`): after a reload from disk another todo may hold the
// index, and a tick or a delete must not land on it. Every handler re-renders.
void on_todo_check_click(RootView& v, size_t index, const TodoItem& seen, RootCx& cx);
void on_todo_label_click(RootView& v, size_t index, const TodoItem& seen, RootCx& cx);
void on_todo_priority_click(RootView& v, size_t index, const TodoItem& seen, RootCx& cx);
void on_todo_delete_click(RootView& v, size_t index, const TodoItem& seen, RootCx& cx);
void on_clear_done_click(RootView& v, RootCx& cx);
void on_todo_hide_done_click(RootView& v, RootCx& cx);

}  // namespace brackwin::planner
