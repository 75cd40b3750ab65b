// The chips of a CLI pane: the provider chips that switch a pane between Claude,
// Codex and the built-in agent, and the model chips of the focused pane's agent.

#include <string>

#include <fmt/format.h>

#include "agent/bridge/discovery.h"
#include "brackwin/panes/view/pane_views.h"
#include "brackwin/root_view.h"
#include "brackwin/shell/frame.h"
#include "brackwin_core/i18n/i18n.h"

namespace brackwin {

namespace {

constexpr ui::Rgba kWhite = ui::rgb(0xFFFFFF);

ui::Rgba provider_colour(Provider p) { return p == Provider::Claude ? ui::rgb(0xD97757) : ui::rgb(0x10A37F); }

ui::Div chip(ui::ElementId id) {
  return ui::div()
      .id(std::move(id))
      .p_y(ui::rem(0.25))
      .p_x(ui::rem(0.5))
      .rounded(ui::rem(0.375))
      .text_size(ui::rem(0.75))
      .flex_shrink_0()
      .cursor_pointer();
}

}  // namespace

// The agent lookup walks the search path: asked at most once per provider and frame,
// not for every chip. None while discovery has not answered.
std::optional<bool> cli_agent_known(RootView& v, Provider provider) {
  auto& answer = v.pane_views.installed[provider == Provider::Claude ? 0 : 1];
  if (!answer) answer = v.cli_known(provider);
  if (!answer) {
    // Still being looked for (the first frames of the process): asked again later.
    v.pane_views.cli_checking_drawn = true;
    return std::nullopt;
  }
  return answer;
}

// Only an agent known to be there is offered.
bool cli_agent_installed(RootView& v, Provider provider) { return cli_agent_known(v, provider).value_or(false); }

ui::AnyElement render_pane_provider_chip(RootView& v, size_t pane, Provider provider, const std::string& id_name,
                                         RootCx& cx) {
  const bool active = pane < v.panes.panes.size() && v.panes.panes[pane].mode == pane_mode_of(provider);
  const auto& wait = v.panes.install_wait;
  const bool installing = wait && wait->pane == pane && wait->provider == provider;
  const std::string name(agent::bridge::provider_name(provider));
  std::string label;
  const std::optional<bool> installed = installing ? std::optional<bool>(false) : cli_agent_known(v, provider);
  if (installing) {
    label = brackwin_core::i18n::tf(v.model.lang, "cli.install.chip_busy", name);
  } else if (!installed) {
    // Neither installed nor missing until discovery answers: a neutral chip.
    label = brackwin_core::i18n::tf(v.model.lang, "cli.install.chip_checking", name);
  } else if (*installed) {
    label = name;
  } else {
    label = brackwin_core::i18n::tf(v.model.lang, "cli.install.chip", name);
  }
  const ui::Rgba colour = installing || installed ? provider_colour(provider) : theme(8);
  return chip(ui::ElementId(id_name, static_cast<int64_t>(pane)))
      .when(active, [&](ui::Div& d) { d.bg(colour).text_color(kWhite); })
      .when(!active, [&](ui::Div& d) { d.text_color(colour); })
      .on_click(view_click(cx,
                           [pane, provider](RootView& view, ui::Window&, RootCx& c) {
                             on_pane_provider_chip_click(view, pane, provider);
                             c.notify();
                           }))
      .child(label);
}

void on_pane_provider_chip_click(RootView& v, size_t pane, Provider provider) {
  v.nb().focus_pane(v, pane);
  const PaneMode wanted = pane_mode_of(provider);
  const bool already = pane < v.panes.panes.size() && v.panes.panes[pane].mode == wanted;
  v.nb().set_pane_mode(v, pane, already ? PaneMode::Brak : wanted);
}

std::vector<ui::AnyElement> render_cli_model_chips(RootView& v, const std::vector<std::string>& models,
                                                   RootCx& cx) {
  const size_t p = v.model.active_pane;
  std::optional<std::string> current;
  if (p < v.panes.panes.size() && v.panes.panes[p].bridge) current = v.panes.panes[p].bridge->current_model_alias();
  std::vector<ui::AnyElement> out;
  out.reserve(models.size());
  for (size_t i = 0; i < models.size(); ++i) {
    const std::string& name = models[i];
    const bool is_current = current ? name == *current : name == "default";
    out.push_back(chip(ui::ElementId("bridge-model", static_cast<int64_t>(i)))
                      .when(is_current, [](ui::Div& d) { d.bg(theme(4)).text_color(theme(6)); })
                      .when(!is_current, [](ui::Div& d) { d.text_color(theme(8)); })
                      .hover([](ui::Style& s) { s.bg(theme(5)); })
                      .on_click(view_click(cx,
                                           [p, name](RootView& view, ui::Window&, RootCx& c) {
                                             view.nb().bridge_send_with_images(view, p, "/model " + name, {});
                                             c.notify();
                                           }))
                      .child(name));
  }
  return out;
}

}  // namespace brackwin
