// The modal overlays of the window, each drawn inside `modal_overlay`: the CLI install
// and login prompts with their buttons, the update modal, the file-name prompt, the
// unsaved-changes prompt, the pane-navigation hint, help, the onboarding frame and the
// workspace-views modal.

#include <string>
#include <string_view>
#include <utility>

#include "brackwin/composer/view/composer_views.h"
#include "brackwin/file_ops.h"
#include "brackwin/shell/chords.h"
#include "brackwin/shell/frame.h"
#include "brackwin/shell/question_keys.h"
#include "brackwin/shell/text_field.h"
#include "brackwin/workbench/side_panel.h"
#include "brackwin_core/i18n/i18n.h"
#include "brackwin_core/project_name.h"
#include "file_tree/file_tree.h"
#include "updater/cli_versions.h"

namespace brackwin {

namespace {

namespace i18n = brackwin_core::i18n;

// A failed lookup of a freshly installed agent waits this many renders.
constexpr uint32_t kInstallWaitRenders = 120;
constexpr float kFileNameMinPx = 340;

// The command lines of one provider, held as owned strings. `cli_card` keeps a view into one of
// them, so the struct has to live at least as long as that view.
struct CliTexts {
  std::string install;
  std::string login;
  std::string update;
};

// The commands are made from the same package names the version check asks npm about,
// so that what is installed is what was checked.
CliTexts cli_texts(Provider p) {
  // For a package `pkg`, install becomes "npm i -g pkg" and update "npm i -g pkg@latest".
  const std::string package(updater::npm_package(agent::bridge::provider_executable(p)));
  // The login command does not come from the package name: `Provider::Claude` gets its own, and
  // whatever other value is passed falls through to the codex one. A provider added to the enum
  // needs a branch here.
  return {"npm i -g " + package, p == Provider::Claude ? "claude auth login" : "codex login",
          "npm i -g " + package + "@latest"};
}

// What a CLI prompt asks the user to go ahead with.
enum class CliAsk : uint8_t { Install, Login, Update };


// Every button of the prompts and the update modal has this shape.
ui::Div button_shape(const char* id) {
  // Shape alone: colours, pointer cursor and click handler are left to `accept_button`,
  // `quiet_button` and their callers.
  return ui::div().id(id).p_y(ui::rem(0.25)).p_x(ui::rem(0.75)).rounded(ui::rem(0.375)).text_size(ui::rem(0.75));
}

// Accepts the offered CLI update, from the card's button or from Enter through
// `press_highlighted_button`. The prompt is emptied first, then the command goes to a terminal and
// the offer is withdrawn.
void on_cli_update_click(RootView& v, ui::Window&, RootCx& cx) {
  // Taking the provider makes a second click before the next frame a no-op.
  const auto provider = std::exchange(v.panes.update_prompt, std::nullopt);
  if (!provider) return;
  v.nb().run_in_terminal(v, cli_texts(*provider).update);
  // Withdrawn here and not in the cancel handler: cancelling closes the question but leaves the
  // offer itself alone.
  remove_cli_update_offer(v, *provider);
  cx.notify();
}

// Closes the question without running anything. Emptying `update_prompt` is enough, since that
// optional is both the open state and the provider asked about.
void on_cli_update_cancel_click(RootView& v, ui::Window&, RootCx& cx) {
  v.panes.update_prompt.reset();
  cx.notify();
}

// The CLI prompts share one card: the question, the command and two buttons.
ui::AnyElement cli_card(RootView& v, RootCx& cx, Provider p, CliAsk ask) {
  const auto lang = v.model.lang;
  const std::string name(agent::bridge::provider_name(p));
  // Must stay a named local: `shape.command` below is a view into one of these strings, and a
  // temporary would be gone before the card copies the text.
  const auto texts = cli_texts(p);
  const auto& n = v.nb();
  // What differs between the three questions: element ids, translation keys, the two handlers and
  // the command shown. The layout after it is the same for the three.
  struct Shape {
    const char *card, *yes, *no, *yes_key, *no_key, *question;
    std::function<void(RootView&, ui::Window&, RootCx&)> on_yes, on_no;
    std::string_view command;
  };
  // The login and install handlers are taken from the `v.nb()` table, while the update pair are
  // this file's own functions, named directly. `press_highlighted_button` makes the same split, so
  // that Enter and a click run the same handler; change both together.
  const Shape shape =
      ask == CliAsk::Login     ? Shape{"cli-login-card", "cli-login-yes", "cli-login-no", "cli.login.yes", "common.later",
                                   "cli.login.prompt", n.on_cli_login_click, n.on_cli_login_later_click, texts.login}
      : ask == CliAsk::Install ? Shape{"cli-install-card", "cli-install-yes", "cli-install-no", "cli.install.yes",
                                       "common.no", "cli.install.prompt", n.on_cli_install_click,
                                       n.on_cli_install_dismiss_click, texts.install}
                               : Shape{"cli-update-card", "cli-update-yes", "cli-update-no", "cli.update.yes",
                                       "common.cancel", "cli.update.prompt", on_cli_update_click,
                                       on_cli_update_cancel_click, texts.update};
  // `accept_button` gives no sign of being clickable by itself, as the update modal also draws it
  // disabled. The pointer cursor and the hover fade are therefore added here.
  auto accept = accept_button(shape.yes, std::string(i18n::t(lang, shape.yes_key)))
                    .cursor_pointer()
                    .hover([](ui::Style& s) { s.opacity(0.85f); })
                    .on_click(view_click(cx, shape.on_yes));
  auto decline = quiet_button(shape.no, std::string(i18n::t(lang, shape.no_key))).on_click(view_click(cx, shape.on_no));
  // The "$ " before the command is for show. The handlers build the command again from
  // `cli_texts`, without the prefix, so what runs matches what the card displays.
  return prompt_card(shape.card)
      .child(ui::div()
                 .id("cli-question")
                 .text_size(ui::rem(0.75))
                 .text_color(theme(7))
                 .child(i18n::tf(lang, shape.question, name)))
      .child(ui::div()
                 .id("cli-command")
                 .text_size(ui::rem(0.75))
                 .text_color(theme(8))
                 .child("$ " + std::string(shape.command)))
      .child(ui::div().flex().flex_row().gap(ui::rem(0.5)).child(std::move(accept)).child(std::move(decline)));
}

// The look of the teaching overlays' buttons ("pane-hint-ok", "help-close").
ui::Div got_it_button(const char* id, i18n::Lang lang) {
  // Returned without a click handler; the caller adds one that clears its own overlay's flag. Both
  // buttons carry the same "common.got_it" label, the help overlay's close button included.
  return ui::div()
      .id(id)
      .p_y(ui::rem(0.25))
      .p_x(ui::rem(1))
      .rounded(ui::rem(0.375))
      .text_size(ui::rem(0.75))
      .text_color(theme(6))
      .bg(theme(5))
      .cursor_pointer()
      .hover([](ui::Style& s) { s.text_color(theme(7)); })
      .child(std::string(i18n::t(lang, "common.got_it")));
}

ui::Div title_text(const char* id, std::string text) {
  return ui::div().id(id).text_size(ui::rem(0.875)).font_weight(600).text_color(theme(6)).child(std::move(text));
}

}  // namespace

// Turns a handler written against the view into one the ui library can call. The closure outlives
// the render that made it, so it holds the view by a weak handle and owns `f`; whatever `f`
// captures must be held by value or otherwise outlive the frame. No redraw is requested here, so
// `f` has to call `notify` when it changes something, unlike the callback given to `press_closes`.
ui::ClickHandler view_click(RootCx& cx, std::function<void(RootView&, ui::Window&, RootCx&)> f) {
  return [self = cx.weak_entity(), f = std::move(f)](const ui::ClickEvent&, ui::Window& w, ui::App& app) {
    // Stopped before the handler runs, so a click is used up even when the handler finds nothing
    // to do, as with a prompt that was already taken.
    w.stop_propagation();
    with_view(self, app, [&](RootView& v, RootCx& c) { f(v, w, c); });
  };
}

// An empty bordered column; the caller appends the contents, which are stacked in the order they
// are added.
ui::Div prompt_card(const char* id) {
  return ui::div()
      .id(id)
      .flex()
      .flex_col()
      .gap(ui::rem(0.5))
      .p_y(ui::rem(0.5))
      .p_x(ui::rem(0.75))
      .rounded(ui::rem(0.375))
      .bg(theme(4))
      .border(ui::px(1))
      .border_color(theme(14));
}

// The filled button that marks the default answer. It has neither pointer cursor nor hover effect,
// so that it can also stand for an action that is not available yet; `question_accept` is the
// variant with both.
ui::Div accept_button(const char* id, std::string label) {
  return button_shape(id).font_weight(600).text_color(theme(15)).bg(theme(14)).child(std::move(label));
}

// The unfilled button for the answers that are not the default. Pointer and hover are built in, so
// it is meant for buttons that can be clicked; the handler is still the caller's to add.
ui::Div quiet_button(const char* id, std::string label) {
  return button_shape(id)
      .text_color(theme(9))
      .cursor_pointer()
      .hover([](ui::Style& s) { s.text_color(theme(7)).bg(theme(5)); })
      .child(std::move(label));
}

// ---- CLI prompts ----

void on_cli_install_click(RootView& v, ui::Window&, RootCx& cx) {
  // Taking the provider makes a second click before the next frame a no-op.
  const auto provider = std::exchange(v.panes.install_prompt, std::nullopt);
  // Empty when an earlier click or Enter has already taken the provider; returning here keeps the
  // command from being run twice.
  if (!provider) return;
  v.nb().run_in_terminal(v, cli_texts(*provider).install);
  // Remembers which provider was being installed and for which pane, with a budget of 120 renders
  // for finding the new agent. The pane comes from `install_prompt_pane`, a field of its own, so
  // emptying `install_prompt` above does not lose it.
  v.panes.install_wait = CliInstallWait{*provider, v.panes.install_prompt_pane, kInstallWaitRenders};
  cx.notify();
}

// Declines the install: the question goes, no command is run and no `install_wait` is set.
void on_cli_install_dismiss_click(RootView& v, ui::Window&, RootCx& cx) {
  v.panes.install_prompt.reset();
  cx.notify();
}

// Same take-then-run order as the install handler, so a repeated click finds the prompt empty.
// Nothing is waited for afterwards: the login continues in the terminal.
void on_cli_login_click(RootView& v, ui::Window&, RootCx& cx) {
  const auto provider = std::exchange(v.panes.login_prompt, std::nullopt);
  if (!provider) return;
  v.nb().run_in_terminal(v, cli_texts(*provider).login);
  cx.notify();
}

// Puts the login off by emptying the prompt; nothing is recorded here about the choice.
void on_cli_login_later_click(RootView& v, ui::Window&, RootCx& cx) {
  v.panes.login_prompt.reset();
  cx.notify();
}

// Does for the keyboard what a click on the filled button does, given the layer that currently has
// the input. Returns true when a button was pressed on that layer, and false when the layer has no
// such button here or the button is disabled, so the caller can tell whether the key was used.
bool press_highlighted_button(RootView& v, brackwin_core::state::InputLayer layer, ui::Window& w, RootCx& cx) {
  using brackwin_core::state::InputLayer;
  switch (layer) {
    case InputLayer::QuitPrompt:
      // `true` means quit, the same value the prompt's "quit-confirm" button passes.
      answer_quit_prompt(v, true, cx);
      return true;
    case InputLayer::CliPrompt:
      // The one drawn last is in front, as for Escape.
      if (v.panes.update_prompt) {
        // Update is tested before install, and install before login. With both an update and a
        // login prompt open, Enter answers the update and leaves the login question for the next
        // press.
        on_cli_update_click(v, w, cx);
      } else if (v.panes.install_prompt) {
        v.nb().on_cli_install_click(v, w, cx);
      } else {
        // Reached without testing `login_prompt`; `on_cli_login_click` itself returns early when
        // that is empty.
        v.nb().on_cli_login_click(v, w, cx);
      }
      return true;
    case InputLayer::UpdatePrompt: {
      const auto info = v.nb().update_info(v);
      // Worked out with the same call as in `render_update_modal`, so Enter follows the state the
      // button is drawn from. Only `clickable` and `restarts` are used here, not the wording.
      const auto label = update_button_label(UpdateButton::Prompt, v.nb().update_stage(v), info ? info->version : "");
      // A disabled button, such as one drawn dimmed in the modal, is not pressed by Enter either.
      if (!label.clickable) return false;
      v.nb().on_update_click(v, label.restarts, w, cx);
      return true;
    }
    // Layers without a case here report the key as unused. A new overlay with a default button
    // needs its own case if Enter is to reach it through this function.
    default: return false;
  }
}

// Requires `install_prompt` to hold a provider, as it is dereferenced without a test; the caller
// draws this layer only while the prompt is open. The login and update variants below have the
// same precondition on their own optionals.
ui::AnyElement render_cli_install_prompt(RootView& v, ui::Window&, RootCx& cx) {
  return modal_overlay(cli_card(v, cx, *v.panes.install_prompt, CliAsk::Install)).id("cli-install-layer");
}

ui::AnyElement render_cli_login_prompt(RootView& v, ui::Window&, RootCx& cx) {
  return modal_overlay(cli_card(v, cx, *v.panes.login_prompt, CliAsk::Login)).id("cli-login-layer");
}

ui::AnyElement render_cli_update_prompt(RootView& v, ui::Window&, RootCx& cx) {
  return modal_overlay(cli_card(v, cx, *v.panes.update_prompt, CliAsk::Update)).id("cli-update-layer");
}

// ---- Update modal ----

ui::AnyElement render_update_modal(RootView& v, ui::Window&, RootCx& cx) {
  const auto lang = v.model.lang;
  const auto info = v.nb().update_info(v);
  const std::string version = info ? info->version : std::string();
  const UpdateStage stage = v.nb().update_stage(v);
  // One label decides the wording, whether the button can be clicked and whether the click
  // restarts, so these three cannot disagree within a frame.
  const auto label = update_button_label(UpdateButton::Prompt, stage, version);

  auto buttons = ui::div().id("update-buttons").flex().flex_row().justify_end().gap(ui::rem(0.5));
  // The cancel button exists only in the stages `update_later_shown` accepts. In the others the
  // row holds the main button alone, kept at the right edge by `justify_end`.
  if (update_later_shown(stage)) {
    buttons.child(quiet_button("update-later", std::string(i18n::t(lang, "common.cancel")))
                      .on_click(view_click(cx, v.nb().on_update_later_click)));
  }
  // Drawn in every stage, because its label also tells the user how far the update has come. What
  // varies is whether it reacts.
  auto now = accept_button("update-now", worded_update_text(lang, label.text));
  if (label.clickable) {
    // The click keeps the stage it was drawn for: "restart" never downloads again.
    now.cursor_pointer()
        .hover([](ui::Style& s) { s.opacity(0.85f); })
        .on_click(view_click(cx, [restarts = label.restarts](RootView& view, ui::Window& w, RootCx& c) {
          view.nb().on_update_click(view, restarts, w, c);
        }));
  } else {
    // No handler is attached in this branch: the button is dimmed and the default cursor shown, so
    // a press on it starts nothing.
    now.opacity(0.6f).cursor_default();
  }
  buttons.child(std::move(now));

  return modal_overlay(ui::div()
                           .id("update-modal")
                           .flex()
                           .flex_col()
                           .gap(ui::rem(0.75))
                           .p(ui::rem(1))
                           .child(title_text("update-title", i18n::tf(lang, "update.available", "v" + version)))
                           .child(std::move(buttons)))
      .id("update-modal-layer");
}

// ---- File-name prompt ----

ui::AnyElement render_file_name_prompt(RootView& v, ui::Window&, RootCx&) {
  // Draws the prompt for both a new file and a rename; `prompt.rename` changes the title and
  // nothing else here. There are no buttons. The line under the input has two uses: with `refused`
  // empty it shows the usual hint, otherwise it names the refused character in a different colour.
  const auto lang = v.model.lang;
  // The prompt must be open, since the optional is dereferenced unchecked. The text lives in
  // `prompt.input` while its selection comes from `file_name_field.cursor`, so the two have to be
  // kept in step by whoever edits the name.
  const auto& prompt = *v.sidebar.file_name_prompt;
  // The keys edit the name (the key handler's work); the bar only marks its end.
  return modal_overlay(ui::div()
                           .id("file-name-prompt")
                           .flex()
                           .flex_col()
                           .gap(ui::rem(0.75))
                           .p(ui::rem(1))
                           .min_w(ui::px(kFileNameMinPx))
                           .child(title_text("file-name-title",
                                             std::string(i18n::t(lang, prompt.rename ? "filemenu.rename" : "filemenu.new"))))
                           .child(ui::div()
                                      .id("file-name-input")
                                      .p_y(ui::rem(0.5))
                                      .p_x(ui::rem(0.75))
                                      .rounded(ui::rem(0.375))
                                      .bg(theme(0))
                                      .border(ui::px(1))
                                      .border_color(theme(14))
                                      .text_size(ui::rem(0.875))
                                      .text_color(theme(7))
                                      .child(field_line("file-name-text", prompt.input,
                                                        v.sidebar.file_name_field.cursor.selection(prompt.input),
                                                        FieldCaret::Glyph)))
                           .child(ui::div()
                                      .id("file-name-hint")
                                      .text_size(ui::rem(0.75))
                                      .text_color(theme(prompt.refused.empty() ? 9 : 16))
                                      .child(prompt.refused.empty() ? std::string(i18n::t(lang, "filemenu.hint"))
                                                                    : i18n::tf(lang, "filemenu.refused_char", prompt.refused))))
      .id("file-name-layer");
}

// ---- Unsaved-changes prompt ----

namespace {

// The frame of a question over the window: its title, a line of detail, the notes the
// caller adds, then its buttons.
struct Question {
  // The ids are plain pointers and are not copied here, so pass string literals, as the callers
  // below do. Title and detail are owned strings, which lets callers pass text they have just
  // formatted.
  const char* id;
  const char* title_id;
  std::string title;
  const char* detail_id;
  std::string detail;
};

// Taken by value so that the two texts can be moved into the elements. The column comes back open
// at the end: what a caller appends lands below the detail line, which is how the unsaved prompt
// puts its failure note above the buttons.
ui::Div question_body(Question q) {
  return ui::div()
      .id(q.id)
      .flex()
      .flex_col()
      .gap(ui::rem(0.75))
      .p(ui::rem(1))
      .child(title_text(q.title_id, std::move(q.title)))
      .child(ui::div()
                 .id(q.detail_id)
                 .text_size(ui::rem(0.75))
                 .text_color(theme(9))
                 .child(std::move(q.detail)));
}

}  // namespace

// A row filled from the left. Callers put an empty `flex_1` element in it, which takes up the
// spare width and pushes the buttons added after it to the right edge.
ui::Div question_buttons(const char* id) {
  return ui::div().id(id).flex().flex_row().items_center().gap(ui::rem(0.5));
}

// The default button of a question, which can be clicked whenever it is drawn, so pointer and
// hover come with it. The handler is still added by the caller.
ui::Div question_accept(const char* id, std::string label) {
  return accept_button(id, std::move(label)).cursor_pointer().hover([](ui::Style& s) { s.opacity(0.85f); });
}

// Needs `quit_prompt` to be set, because the title names its program. The body is built first and
// wrapped in the modal frame last.
ui::AnyElement render_quit_prompt(RootView& v, ui::Window&, RootCx& cx) {
  const auto lang = v.model.lang;
  // Makes the handler for either button. `cx` may be captured by reference because this lambda is
  // used up within the render; the inner one is kept until a click, so it copies `quit` and uses
  // the `cx` it is handed then. The prompts below follow the same pattern with their own answer
  // types.
  auto answer = [&cx](bool quit) {
    return view_click(cx, [quit](RootView& view, ui::Window&, RootCx& c) {
      answer_quit_prompt(view, quit, c);
      c.notify();
    });
  };
  auto body = question_body({"quit-prompt", "quit-title", i18n::tf(lang, "quit.running.title", v.shell.quit_prompt->program),
                             "quit-detail", std::string(i18n::t(lang, "quit.running.detail"))});
  // Cancel (Escape) keeps everything running; Quit (Enter) ends the program with the rest.
  body.child(question_buttons("quit-buttons")
                 .child(ui::div().flex_1())
                 .child(quiet_button("quit-cancel", std::string(i18n::t(lang, "common.cancel"))).on_click(answer(false)))
                 .child(question_accept("quit-confirm", std::string(i18n::t(lang, "quit.running.quit")))
                            .on_click(answer(true))));
  return modal_overlay(std::move(body)).id("quit-layer");
}

ui::AnyElement render_planner_quit_prompt(RootView& v, ui::Window&, RootCx& cx) {
  const auto lang = v.model.lang;
  auto answer = [&cx](PlannerQuitAnswer a) {
    return view_click(cx, [a](RootView& view, ui::Window&, RootCx& c) {
      view.answer_planner_quit(a, c);
      c.notify();
    });
  };
  // The reason for the failed save is looked up at each draw, not stored with the prompt. If no
  // planner entry is in `failed_saves`, the detail line is formatted with an empty reason.
  const auto failed = v.shell.failed_saves.find(SavedRecord::Planner);
  const std::string why = failed != v.shell.failed_saves.end() ? failed->second.why : std::string();
  auto body = question_body({"planner-quit-prompt", "planner-quit-title", std::string(i18n::t(lang, "quit.planner.title")),
                             "planner-quit-detail", i18n::tf(lang, "quit.planner.detail", why)});
  // Retry is the default (Enter), Cancel the way back (Escape); letting the changes
  // go takes a click on the button that says so.
  body.child(question_buttons("planner-quit-buttons")
                 .child(quiet_button("planner-quit-discard", std::string(i18n::t(lang, "quit.planner.discard")))
                            .on_click(answer(PlannerQuitAnswer::QuitWithout)))
                 .child(ui::div().flex_1())
                 .child(quiet_button("planner-quit-cancel", std::string(i18n::t(lang, "common.cancel")))
                            .on_click(answer(PlannerQuitAnswer::Cancel)))
                 .child(question_accept("planner-quit-retry", std::string(i18n::t(lang, "quit.planner.retry")))
                            .on_click(answer(PlannerQuitAnswer::Retry))));
  return modal_overlay(std::move(body)).id("planner-quit-layer");
}

ui::AnyElement render_trash_prompt(RootView& v, ui::Window&, RootCx& cx) {
  const auto lang = v.model.lang;
  auto answer = [&cx](bool trash) {
    return view_click(cx, [trash](RootView& view, ui::Window&, RootCx& c) {
      // `answer_trash_prompt` is given no `cx`, so the `notify` after it is what makes the window
      // draw the result.
      workbench::answer_trash_prompt(view, trash);
      c.notify();
    });
  };
  // Shortened for the title in two steps, from the stored path to its display form and then
  // through `toast_name`. The prompt must be open, as its path is read without a test.
  const std::string name = toast_name(file_tree::display_path(v.shell.trash_prompt->path));
  auto body = question_body({"trash-prompt", "trash-title", i18n::tf(lang, "files.trash_unsaved.title", name),
                             "trash-detail", std::string(i18n::t(lang, "files.trash_unsaved.detail"))});
  // Nothing answers on Enter, so no button is drawn as the default: the edits are lost
  // only by a click on the button that says so (apart on the left, as on the planner's
  // quit question); Cancel (Escape) keeps the file, the edits and the keyboard where
  // they were.
  body.child(
      question_buttons("trash-buttons")
          .child(quiet_button("trash-confirm", std::string(i18n::t(lang, "files.trash_unsaved.confirm")))
                     .on_click(answer(true)))
          .child(ui::div().flex_1())
          .child(quiet_button("trash-cancel", std::string(i18n::t(lang, "common.cancel"))).on_click(answer(false))));
  return modal_overlay(std::move(body)).id("trash-layer");
}

// Needs two things at once: an open `unsaved_prompt` and an editor in the model, whose name goes
// in the title. Closing the editor must therefore not leave this prompt up.
ui::AnyElement render_unsaved_prompt(RootView& v, ui::Window&, RootCx& cx) {
  const auto lang = v.model.lang;
  const auto& prompt = *v.shell.unsaved_prompt;
  auto answer = [&cx](UnsavedAnswer a) {
    return view_click(cx, [a](RootView& view, ui::Window&, RootCx& c) {
      view.answer_unsaved(a, c);
      c.notify();
    });
  };
  auto body = question_body({"unsaved-prompt", "unsaved-title", i18n::tf(lang, "unsaved.title", v.model.editor->name),
                             "unsaved-detail", std::string(i18n::t(lang, "unsaved.detail"))});
  // Set when the prompt is still open after a save that did not go through. The most specific
  // reason wins: a recorded `save_error` first, then the outside change, which needs both of its
  // flags, then the general text. With no error, `external_changed` true and `overwrite_next`
  // false, the general text is shown.
  if (prompt.save_failed) {
    const auto& f = *v.model.editor;
    // A save stopped by another program's change to the file is no failure to look up
    // in the log: the user is told what happened and what the next Save does.
    std::string why = f.save_error ? i18n::tf(lang, "unsaved.save_failed_because", *f.save_error)
                      : f.external_changed && f.overwrite_next
                          ? std::string(i18n::t(lang, "unsaved.save_refused_changed"))
                          : std::string(i18n::t(lang, "unsaved.save_failed"));
    // Appended before the button row, so the note sits between the detail and the buttons.
    body.child(ui::div().id("unsaved-failed").text_size(ui::rem(0.75)).text_color(theme(16)).child(std::move(why)));
  }
  // Save is the default (Enter), Cancel the way back (Escape).
  body.child(question_buttons("unsaved-buttons")
                 .child(quiet_button("unsaved-discard", std::string(i18n::t(lang, "unsaved.discard")))
                            .on_click(answer(UnsavedAnswer::DontSave)))
                 .child(ui::div().flex_1())
                 .child(quiet_button("unsaved-cancel", std::string(i18n::t(lang, "common.cancel")))
                            .on_click(answer(UnsavedAnswer::Cancel)))
                 .child(question_accept("unsaved-save", std::string(i18n::t(lang, "unsaved.save")))
                            .on_click(answer(UnsavedAnswer::Save))));
  return modal_overlay(std::move(body)).id("unsaved-layer");
}

// ---- Pane hint, help, onboarding ----

ui::AnyElement render_pane_hint(RootView& v, ui::Window&, RootCx& cx) {
  const auto lang = v.model.lang;
  // Always the default chord: the hint teaches the arrows, whatever is rebound.
  const std::string chip = chord({"mod", "alt", "\u2190\u2192\u2191\u2193"});
  return modal_overlay(
      ui::div()
          .id("pane-hint")
          .flex()
          .flex_col()
          .items_center()
          .gap(ui::rem(0.75))
          .p(ui::rem(1.25))
          .child(title_text("pane-hint-title", std::string(i18n::t(lang, "pane_hint.title"))))
          .child(ui::div()
                     .id("pane-hint-chip")
                     .p_y(ui::rem(0.25))
                     .p_x(ui::rem(0.75))
                     .rounded(ui::rem(0.375))
                     .bg(theme(5))
                     .font_weight(700)
                     .text_color(theme(6))
                     .child(chip))
          .child(ui::div()
                     .id("pane-hint-body")
                     .text_size(ui::rem(0.75))
                     .text_center()
                     .text_color(theme(8))
                     .child(std::string(i18n::t(lang, "pane_hint.body"))))
          .child(got_it_button("pane-hint-ok", lang).on_click(view_click(cx, [](RootView& view, ui::Window&, RootCx& c) {
            // Two separate flags: clearing `pane_hint` takes the overlay down, while
            // `pane_hint_shown` records that the hint has been seen. Both are set before
            // `persist_settings`, so the saved settings include them.
            view.settings.pane_hint = false;
            view.settings.pane_hint_shown = true;
            view.persist_settings();
            c.notify();
          }))))
      .id("pane-hint-layer");
}

// Supplies the frame, the title and the close button; the three sections between them come from
// the `v.nb()` table and appear in the order of the calls.
ui::AnyElement render_help_overlay(RootView& v, ui::Window& w, RootCx& cx) {
  const auto lang = v.model.lang;
  const auto& n = v.nb();
  return modal_overlay(
      ui::div()
          .id("help")
          .flex()
          .flex_col()
          .gap(ui::rem(1))
          .p(ui::rem(1.25))
          .child(title_text("help-title", std::string(i18n::t(lang, "help.title"))))
          .child(n.render_help_modes(v, w, cx))
          .child(n.render_help_shortcuts(v, w, cx))
          .child(n.render_help_rulebook(v, w, cx))
          .child(ui::div().flex().flex_row().justify_end().child(
              got_it_button("help-close", lang).on_click(view_click(cx, [](RootView& view, ui::Window&, RootCx& c) {
                // Unlike the pane hint, closing help does not save the settings: the flag is
                // changed for the running window and a redraw requested.
                view.settings.help = false;
                c.notify();
              })))))
      .id("help-layer");
}

// Adds nothing but the modal frame and a layer id; the onboarding content, with whatever buttons
// it has, is built by `render_onboarding`.
ui::AnyElement render_onboarding_overlay(RootView& v, ui::Window& w, RootCx& cx) {
  return modal_overlay(v.nb().render_onboarding(v, w, cx)).id("onboarding-layer");
}

// ---- Workspace-views modal ----

ui::AnyElement render_views_modal(RootView& v, ui::Window& w, RootCx& cx) {
  const auto lang = v.model.lang;
  const auto& m = v.model;
  std::optional<std::string> root = v.planner.views_modal_root;
  // A root set for the modal wins; otherwise the active pane's is used. The bounds test matters
  // because the index can lie outside the list: with two roots, pane 1 gives `pane_roots[1]`,
  // while pane 2 leaves `root` empty.
  if (!root && m.active_pane < m.pane_roots.size()) root = m.pane_roots[m.active_pane];
  // Without a root the project name is empty, and the folder line in the header shows just
  // "/.brackwin/" after its icon.
  const std::string project = root ? brackwin_core::state::project_name_from_root(*root) : std::string();

  auto body = ui::div()
                  .id("views-modal")
                  .flex()
                  .flex_col()
                  .gap(ui::rem(0.25))
                  .p(ui::rem(0.75))
                  .child(ui::div()
                             .id("views-header")
                             .flex()
                             .flex_col()
                             .gap(ui::rem(0.25))
                             .pb(ui::rem(0.5))
                             .child(title_text("views-title", std::string(i18n::t(lang, "ws.views.title"))))
                             .child(ui::div()
                                        .id("views-notice")
                                        .text_size(ui::rem(0.75))
                                        .text_color(theme(8))
                                        .child(std::string(i18n::t(lang, "ws.views.notice"))))
                             .child(ui::div()
                                        .id("views-project")
                                        .text_size(ui::rem(0.75))
                                        .text_color(theme(9))
                                        .child("\U0001F4C2 " + project + "/.brackwin/")));
  // The rows go between the header and the close line. They receive `root` as the optional it is,
  // so `workspace_view_rows` has to cope with having none.
  for (auto& row : v.nb().workspace_view_rows(v, root, w, cx)) body.child(std::move(row));
  body.child(ui::div()
                 .id("ws-views-close")
                 .pt(ui::rem(0.25))
                 .text_size(ui::rem(0.75))
                 .text_color(theme(9))
                 .cursor_pointer()
                 .hover([](ui::Style& s) { s.text_color(theme(7)); })
                 .on_click(view_click(cx, [](RootView& view, ui::Window&, RootCx& c) {
                   view.planner.views_modal = false;
                   c.notify();
                 }))
                 .child(std::string(i18n::t(lang, "common.close"))));
  // Kept in a named variable because `press_closes` takes the layer by reference and adds its
  // handlers to it in place.
  auto layer = modal_overlay(std::move(body)).id("views-modal-layer");
  // A left or right press on the backdrop closes this modal, which the other overlays in this file
  // do not offer. It relies on the panel from `modal_overlay` stopping its own presses; otherwise
  // pressing a row would close the modal too. `press_closes` requests the redraw, so the callback
  // just clears the flag.
  press_closes(layer, cx, [](RootView& view) { view.planner.views_modal = false; });
  return layer;
}

}  // namespace brackwin
