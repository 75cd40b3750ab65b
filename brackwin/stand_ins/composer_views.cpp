// Stand-in of "Composer views: draft and clipboard, composer stack, input row, popovers
// and chips".

#include "brackwin/root_view.h"
#include "brackwin/stand_ins/stand_ins.h"

namespace brackwin {

void install_composer_view_stand_ins(Neighbours& n) {
  n.render_composer = [](RootView&, ui::Window&, RootCx&) -> ui::AnyElement {
    return stand_in_div("composer").id("composer").h(ui::px(120)).flex_shrink_0();
  };
  n.copy_composer = [](RootView&, ui::App&) {};
  n.cut_composer = [](RootView&, ui::App&) {};
  n.paste_composer = [](RootView&, ui::App&) {};
  n.render_draft_text = [](RootView& v, const std::string& placeholder, ui::Window&, RootCx&) -> ui::AnyElement {
    return ui::text(v.model.draft.empty() ? placeholder : v.model.draft);
  };
}

}  // namespace brackwin
