// The sign-in gate, starting a sign-in and signing out.

#include "brackwin/settings/login_gate.h"

#include <string>
#include <string_view>
#include <utility>

#include "auth/sign_in.h"
#include "brackwin/shell/frame.h"
#include "brackwin/shell/tick_wake.h"
#include "brackwin_core/i18n/i18n.h"

namespace brackwin {

namespace i18n = brackwin_core::i18n;

namespace {

constexpr const char* kGlyph = "\u26A1\uFE0E";  // text presentation, not the emoji
constexpr const char* kProduct = "Brackwin";

// The account service's final answers this version knows, each a sentence of its own.
constexpr std::pair<std::string_view, const char*> kAnswerKeys[] = {
    {"denied", "login.answer.denied"},
    {"expired", "login.answer.expired"},
    {"not_found", "login.answer.not_found"},
    {"disabled", "login.answer.disabled"},
};

// Why the last attempt ended, in the window's language. A status word this version does
// not know is shown as the service gave it, after a sentence that says what it is.
std::string worded_login_failure(const LoginUi& login, i18n::Lang lang) {
  if (login.error_key.empty()) return login.error;
  if (login.error_key == auth::kAnswerKey) {
    for (const auto& [word, key] : kAnswerKeys) {
      if (login.error_arg == word) return std::string(i18n::t(lang, key));
    }
  }
  const std::string arg = login.error_cause ? worded_service_failure(lang, *login.error_cause) : login.error_arg;
  return i18n::tf(lang, login.error_key, arg);
}

// Shown while an attempt runs: the code to approve, what is awaited, the way back to its
// page and the way out.
ui::AnyElement waiting_body(const LoginUi& login, i18n::Lang lang, const ui::WeakEntity<RootView>& self) {
  auto body = ui::div().id("login-body").flex().flex_col().items_center().gap(ui::rem(0.75));
  body.child(ui::text(i18n::t(lang, "login.approve_code")).id("login-hint").text_size(ui::rem(0.875)).text_color(theme(8)));
  body.child(ui::div()
                 .id("login-code")
                 .p_y(ui::rem(0.5))
                 .p_x(ui::rem(1))
                 .border(ui::px(1))
                 .border_color(theme(12))
                 .rounded(ui::rem(0.375))
                 .bg(theme(0))
                 .font_weight(700)
                 .text_color(theme(7))
                 .child(login.user_code.empty() ? std::string(i18n::t(lang, "login.code_coming")) : login.user_code));
  // While the code request is out the service is awaited; afterwards, the user's approval.
  // The service's own request to be polled less often replaces the latter.
  const char* awaited = login.status == "starting"    ? "login.waiting_service"
                        : !login.notice_key.empty() ? login.notice_key.c_str()
                                                    : "login.waiting_approval";
  body.child(ui::text(i18n::t(lang, awaited)).id("login-waiting").text_size(ui::rem(0.75)).text_color(theme(8)));
  if (!login.verify_url.empty()) {
    // The address as it was when this frame was drawn, not whatever the thread holds
    // by the time of the click.
    body.child(ui::div()
                   .id("verify-url")
                   .cursor_pointer()
                   .text_size(ui::rem(0.75))
                   .text_color(theme(14))
                   .child(std::string(i18n::t(lang, "login.reopen")))
                   .on_click([self, url = login.verify_url](const ui::ClickEvent&, ui::Window&, ui::App& app) {
                     if (!self.upgrade()) return;
                     with_view(self, app, [&](RootView& v, RootCx&) {
                       if (v.settings.sign_in.open_url) v.settings.sign_in.open_url(url);
                     });
                   })
                   .stop_propagation());
  }
  body.child(ui::div()
                 .id("login-cancel")
                 .cursor_pointer()
                 .p_y(ui::rem(0.375))
                 .p_x(ui::rem(1))
                 .border(ui::px(1))
                 .border_color(theme(12))
                 .rounded(ui::rem(0.375))
                 .text_size(ui::rem(0.75))
                 .text_color(theme(7))
                 .hover([](ui::Style& s) { s.opacity(0.85f); })
                 .child(std::string(i18n::t(lang, "common.cancel")))
                 .on_click([self](const ui::ClickEvent&, ui::Window&, ui::App& app) {
                   with_view(self, app, [](RootView& v, RootCx& cx) {
                     if (v.cancel_login()) cx.notify();
                   });
                 })
                 .stop_propagation());
  return body;
}

// Shown before the first attempt and after one ended: the last failure and the button.
ui::AnyElement idle_body(const LoginUi& login, i18n::Lang lang, const ui::WeakEntity<RootView>& self) {
  auto body = ui::div().id("login-body").flex().flex_col().items_center().gap(ui::rem(0.75));
  if (!login.error.empty()) {
    body.child(ui::text(worded_login_failure(login, lang)).id("login-error").text_size(ui::rem(0.75)).text_color(theme(16)));
  }
  body.child(ui::div()
                 .id("login-btn")
                 .cursor_pointer()
                 .p_y(ui::rem(0.5))
                 .p_x(ui::rem(1))
                 .rounded(ui::rem(0.375))
                 .bg(theme(14))
                 .font_weight(600)
                 .text_color(theme(15))
                 .hover([](ui::Style& s) { s.opacity(0.85f); })
                 .child(std::string(i18n::t(lang, "login.cta")))
                 .on_click([self](const ui::ClickEvent&, ui::Window&, ui::App& app) {
                   // No redraw asked: the tick redraws while the attempt is busy.
                   with_view(self, app, [](RootView& v, RootCx&) { v.start_login(); });
                 })
                 .stop_propagation());
  return body;
}

}  // namespace

ui::AnyElement render_login_gate(RootView& v, ui::Window&, RootCx& cx) {
  const LoginUi login = v.settings.login->snapshot();
  const i18n::Lang lang = v.model.lang;
  const auto self = cx.weak_entity();
  const bool waiting = login.status == "starting" || login.status == "pending";

  auto card = ui::div()
                  .id("login-card")
                  .flex()
                  .flex_col()
                  .items_center()
                  .gap(ui::rem(1.25))
                  .p_y(ui::px(40))
                  .p_x(ui::px(48))
                  .border(ui::px(1))
                  .border_color(theme(12))
                  .rounded(ui::rem(0.5))
                  .bg(theme(2));
  card.child(ui::div()
                 .id("login-head")
                 .flex()
                 .flex_row()
                 .items_center()
                 .gap(ui::rem(0.5))
                 .child(ui::text(kGlyph).id("login-glyph").text_size(ui::px(22)).text_color(theme(14)))
                 .child(ui::text(std::string(kProduct) + " " + std::string(i18n::t(lang, "login.signin")))
                            .id("login-title")
                            .font_weight(700)
                            .text_color(theme(7))));
  card.child(ui::text(i18n::t(lang, "login.sub")).id("login-sub").text_size(ui::rem(0.75)).text_color(theme(8)));
  card.child(waiting ? waiting_body(login, lang, self) : idle_body(login, lang, self));

  // Opaque and over the whole window: nothing drawn before it may take the pointer.
  return ui::div()
      .id("login-gate")
      .absolute()
      .inset(ui::px(0))
      .bg(theme(0))
      .flex()
      .items_center()
      .justify_center()
      .occlude()
      .child(std::move(card));
}

void RootView::start_login() {
  settings.login = settings.share->login;
  auth::start_sign_in(settings.login, settings.sign_in);
  // The other windows show the attempt too (and refuse a second one).
  wake_window_ticks();
}

bool RootView::cancel_login() {
  if (!auth::cancel_sign_in(*settings.share->login)) return false;
  wake_window_ticks();
  return true;
}

void RootView::sign_out(RootCx& cx) {
  settings.signed_in = false;
  auto result = auth::sign_out(settings.share->login, *settings.account);
  settings.login = settings.share->login;
  settings.share_serial = settings.share->publish(false);
  wake_window_ticks();
  if (!result.ok()) {
    // Said on the gate, so that the window does not claim a sign-out that left the
    // tokens behind.
    std::lock_guard lock(settings.login->mutex);
    settings.login->ui.error = result.error().outermost();
    settings.login->ui.error_key.clear();
  }
  cx.notify();
}

}  // namespace brackwin
