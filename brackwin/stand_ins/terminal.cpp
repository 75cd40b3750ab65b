// Stand-in of "Terminal panel view".

#include "brackwin/root_view.h"
#include "brackwin/stand_ins/stand_ins.h"

namespace brackwin {

void install_terminal_stand_ins(Neighbours& n) {
  n.ensure_terminal = [](RootView&) {};
  // Shows the panel and keeps the command, which no terminal runs yet.
  n.run_in_terminal = [](RootView& v, const std::string& command) {
    v.model.terminal_open = true;
    v.model.composer_focus = false;
    v.model.editor_focus = false;
    v.workbench.commands.push_back(command);
  };
  n.keystroke_to_bytes = [](const ui::KeyDownEvent&) -> std::optional<std::string> { return std::nullopt; };
  n.paste_to_terminal = [](RootView&, ui::App&) {};
  n.copy_terminal_selection = [](RootView&, ui::App&) { return false; };
  n.render_terminal = [](RootView&, ui::Window&, RootCx&) -> ui::AnyElement {
    return stand_in_div("terminal").id("terminal").h(ui::px(262)).flex_shrink_0();
  };
}

}  // namespace brackwin
