// Stand-in of "Pane views: pane view, split-layout chooser and prompts, CLI session
// rows, CLI chips and question dock".

#include <string>
#include <vector>

#include "brackwin/root_view.h"
#include "brackwin/stand_ins/stand_ins.h"

namespace brackwin {

void install_pane_view_stand_ins(Neighbours& n) {
  // A zero basis and zero minimum sizes let sibling panes share the space evenly, whatever the
  // length of their labels. The pane number in the id keeps the siblings apart.
  n.render_pane = [](RootView&, size_t pane, ui::Window&, RootCx&) {
    return stand_in_div("pane " + std::to_string(pane))
        .id(ui::ElementId("pane", static_cast<int64_t>(pane)))
        .flex_1()
        .flex_basis(ui::px(0))
        .min_w(ui::px(0))
        .min_h(ui::px(0));
  };
  // The single layout is labelled "1" and the others share a dot, so the id, taken from the enum's
  // number, is what tells the choices apart.
  n.split_layout_choices = [](RootView&, brackwin_core::split::SplitLayout layout, RootCx&) {
    return stand_in_div(layout.key() == "single" ? "1" : "·")
        .id(ui::ElementId("layout", static_cast<int64_t>(layout)))
        .w(ui::px(30))
        .h(ui::px(22.5));
  };
  n.on_pane_views_click = [](RootView&, size_t, ui::Window&, RootCx&) {};
  n.render_cli_session_row = [](RootView&, size_t row, ui::Window&, RootCx&) {
    return stand_in_box("cli session " + std::to_string(row));
  };
  n.render_cli_question_dock = [](RootView&, ui::Window&, RootCx&) {
    return stand_in_div("question dock").id("cli-question-dock").h(ui::px(60));
  };
  n.render_cli_model_chips = [](RootView&, const std::vector<std::string>& models, ui::Window&, RootCx&) {
    // Ids come from the position and not the model's name, so two equal names still get different
    // ids. An empty list gives no chips.
    std::vector<ui::AnyElement> chips;
    for (size_t i = 0; i < models.size(); ++i) {
      chips.push_back(stand_in_div(models[i]).id(ui::ElementId("bridge-model", static_cast<int64_t>(i))).p_x(ui::px(4)));
    }
    return chips;
  };
  // The caller passes the id's name, so one pane's chip can be drawn in more than one place
  // without two elements sharing an id.
  n.render_pane_provider_chip = [](RootView&, size_t pane, Provider provider, const std::string& id_name,
                                   ui::Window&, RootCx&) -> ui::AnyElement {
    // Each provider other than Claude is labelled Codex.
    return stand_in_div(provider == Provider::Claude ? "Claude" : "Codex")
        .id(ui::ElementId(id_name, static_cast<int64_t>(pane)))
        .p_x(ui::px(4));
  };
}

}  // namespace brackwin
