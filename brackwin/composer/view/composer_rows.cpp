// The rows of the built-in slash and mention popovers and the suggestion and attachment
// chips. Each click acts on the values captured when its row was drawn.

#include <fmt/format.h>

#include <filesystem>

#include "base/utf8.h"
#include "brackwin/composer/view/composer_parts.h"
#include "brackwin_core/i18n/i18n.h"
#include "brackwin_core/state.h"
#include "ui/keep_in_view.h"

namespace brackwin::composer_view {

namespace {

namespace i18n = brackwin_core::i18n;

// The catalogue keys of the built-in commands' titles and descriptions, in the command
// table's order; the names and the Korean titles the matching reads stay in that table.
constexpr std::string_view kSlashTitleKeys[] = {"palette.new_session.title", "slash.compact.title",
                                                "slash.mcp.title",           "slash.clear.title",
                                                "palette.review.title",      "palette.fork.title"};
// Read with the same command number as the titles, so a new command needs an entry at the same
// place in both arrays and in the command table.
constexpr std::string_view kSlashDescKeys[] = {"slash.new.desc",   "slash.compact.desc", "slash.mcp.desc",
                                               "slash.clear.desc", "slash.review.desc",  "slash.fork.desc"};
// These checks stop the build when a command is added without its keys. They compare lengths only:
// two swapped entries still compile and label the wrong commands.
static_assert(std::size(kSlashTitleKeys) == std::size(brackwin_core::state::kSlashCommands));
static_assert(std::size(kSlashDescKeys) == std::size(brackwin_core::state::kSlashCommands));

}  // namespace

// command indexes the whole command table and the key arrays, unchecked, so it must be in range;
// position is the row's place in the list as drawn. With only "mcp" matching, command is 2 and
// position is 0.
ui::AnyElement slash_row(size_t command, size_t position, size_t highlighted, i18n::Lang lang, RootCx& cx) {
  const auto& c = brackwin_core::state::kSlashCommands[command];
  const bool on = position == highlighted;
  // The id comes from the command, not the position, so a row keeps its identity when typing moves
  // it up or down the list. The highlighted row also asks to be kept in view, so it can be
  // followed through a list that scrolls.
  return ui::div()
      .id(ui::ElementId("slash", static_cast<int64_t>(command)))
      .flex()
      .flex_col()
      .flex_shrink_0()
      .p_y(ui::rem(0.25))
      .p_x(ui::rem(0.5))
      .rounded(ui::rem(0.375))
      .border_l(ui::px(2))
      .border_color(theme(on ? 14 : 2))
      .when(on, [](ui::Div& d) { d.bg(theme(4)).text_color(theme(6)); ui::keep_in_view(d); })
      .cursor_pointer()
      .hover([](ui::Style& s) { s.bg(theme(5)); })
      .on_click(on_click(cx,
                         [position](RootView& view) {
                           // The click moves the highlight to this row first, because applying
                           // takes no command argument and works from slash_index. Position is the
                           // right value here; the table index would pick another row whenever the
                           // list is filtered.
                           view.model.slash_index = position;
                           view.nb().apply_brak_slash(view);
                         }))
      .child(ui::div()
                 .flex()
                 .flex_row()
                 .items_center()
                 .gap(ui::rem(0.5))
                 .child(ui::div()
                            .text_size(ui::rem(0.75))
                            .font_weight(500)
                            .text_color(theme(6))
                            .child(fmt::format("/{}", c.name)))
                 .child(ui::div()
                            .text_size(ui::rem(0.75))
                            .text_color(theme(7))
                            .child(std::string(i18n::t(lang, kSlashTitleKeys[command])))))
      .child(ui::div()
                 .text_size(ui::rem(0.75))
                 .text_color(theme(9))
                 .child(std::string(i18n::t(lang, kSlashDescKeys[command]))));
}

// rel is both the path to attach and the dimmed text on the right; only the drawn copy goes
// through the lossy conversion, so the captured path keeps its bytes. position serves the element
// id alone.
ui::AnyElement mention_row(size_t position, const std::string& rel, const std::string& name, RootCx& cx) {
  return ui::div()
      .id(ui::ElementId("at", static_cast<int64_t>(position)))
      .flex()
      .flex_row()
      .items_center()
      .justify_between()
      .flex_shrink_0()
      .gap(ui::rem(0.5))
      .p_y(ui::rem(0.25))
      .p_x(ui::rem(0.5))
      .rounded(ui::rem(0.375))
      .text_size(ui::rem(0.75))
      .cursor_pointer()
      .hover([](ui::Style& s) { s.bg(theme(5)); })
      // Attachments are absolute paths (what the send takes); the draft shows the name.
      .on_click(on_click(cx,
                         [rel](RootView& view) {
                           // The project root is read at the click, not when the row was drawn.
                           // With root /p, a rel of src/a.cpp is attached as /p/src/a.cpp.
                           view.model.apply_at(std::filesystem::absolute(view.shell.project_root / rel).string());
                         }))
      .child(ui::div().flex_shrink_0().text_color(theme(6)).child(name))
      .child(ui::div().min_w(ui::px(0)).truncate().text_color(theme(9)).child(base::utf8::lossy(rel)));
}

// The handler takes its own copy of the text, since it runs long after the reference passed in
// here may have gone.
ui::AnyElement suggestion_chip(size_t position, const std::string& text, RootCx& cx) {
  auto chip = outlined_chip(ui::ElementId("suggest", static_cast<int64_t>(position)))
                  .flex()
                  .flex_row()
                  .items_center()
                  .gap(ui::rem(0.25))
                  // The chip's text goes out on its own, as a paired device's prompt does:
                  // what the user was typing, its files and its undo history stay put.
                  .on_click(on_click(cx, [text](RootView& view) {
                    // The target is the pane active at the moment of the click, and the empty
                    // second field sends the prompt without attachments.
                    view.nb().send_prompt(view, view.model.active_pane, PanePrompt{text, {}});
                  }));
  // Only the first chip gets the key hint, so its fixed id occurs once in the row. The child is
  // added to the chip in place, ahead of the text, which puts the hint on the left.
  if (position == 0) {
    chip.child(ui::div()
                   .id("suggest-tab")
                   .p_x(ui::rem(0.25))
                   .rounded(ui::rem(0.25))
                   .bg(theme(1))
                   .text_color(theme(9))
                   .child("Tab"));
  }
  return chip.child(text);
}

// Shows just the part after the last slash: /p/src/a.cpp becomes @a.cpp, and a path without a
// slash is shown whole. Two files of the same name in different folders look alike here but have
// separate ids, which come from the position.
ui::AnyElement attachment_chip(size_t position, const std::string& path, RootCx& cx) {
  const size_t slash = path.rfind('/');
  // Drawn as text; the attachment keeps the path's bytes.
  const std::string name = base::utf8::lossy(slash == std::string::npos ? path : path.substr(slash + 1));
  return ui::div()
      .id(ui::ElementId("ctx", static_cast<int64_t>(position)))
      .flex()
      .flex_row()
      .items_center()
      .gap(ui::rem(0.25))
      .p_y(ui::rem(0.125))
      .p_x(ui::rem(0.5))
      .rounded(ui::rem(0.375))
      .bg(theme(4))
      .text_size(ui::rem(0.75))
      .text_color(theme(7))
      .child(ui::div().id("ctx-name").child(fmt::format("@{}", name)))
      .child(ui::div()
                 .id(ui::ElementId("ctx-remove", static_cast<int64_t>(position)))
                 .text_color(theme(9))
                 .cursor_pointer()
                 .hover([](ui::Style& s) { s.text_color(theme(6)); })
                 .on_click(on_click(cx,
                                    [position](RootView& view) {
                                      // This is the live list at the time of the click, which may
                                      // differ from the one the chip was drawn from.
                                      auto& list = view.model.attachments;
                                      // The bound matters when the list has shrunk since drawing:
                                      // a second click on the last of three chips finds position 2
                                      // in a list of two and does nothing. Removal goes by place,
                                      // not by path, so it takes whatever stands there now.
                                      if (position < list.size()) list.erase(list.begin() + static_cast<long>(position));
                                    }))
                 .child("✕"));
}

}  // namespace brackwin::composer_view
