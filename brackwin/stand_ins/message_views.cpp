// Stand-in of "Message views: segment drawing, selectable text, message bubble and
// timeline item, copying the selection".

#include "brackwin/root_view.h"
#include "brackwin/stand_ins/stand_ins.h"

namespace brackwin {

void install_message_view_stand_ins(Neighbours& n) {
  n.copy_selection = [](RootView&, ui::App&) { return false; };
  n.selectable_text = [](RootView&, size_t, const std::string& text, ui::Window&, RootCx&) -> ui::AnyElement {
    return ui::text(text);
  };
  n.clear_message_selection = [](RootView&) {};
  n.clear_expanded_texts = [](RootView& v) { v.messages.expanded.clear(); };
}

}  // namespace brackwin
