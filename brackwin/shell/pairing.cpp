// The pairing overlay: the code a remote device types, and the same code as a QR code
// it can scan. The QR matrix comes from the pairing cache, which encodes each code
// once; the frame only paints it.

#include <memory>
#include <string>

#include "brackwin/relay_node/admission.h"
#include "brackwin/relay_node/pair_qr.h"
#include "brackwin/shell/frame.h"
#include "brackwin_core/i18n/addresses.h"
#include "brackwin_core/i18n/i18n.h"

namespace brackwin {

namespace {

namespace i18n = brackwin_core::i18n;

constexpr float kModulePx = 6;
// Four modules of quiet zone.
constexpr float kQuietPx = 24;

// White box with the quiet zone around one canvas painting the dark modules; the whole
// image is (6 W + 48) px square.
ui::AnyElement qr_image(const relay_node::QrMatrix& m) {
  const float side = kModulePx * static_cast<float>(m.width);
  // A copy per frame: a few hundred bytes, and the cache may move on to another
  // window's code before this frame is painted.
  auto matrix = std::make_shared<const relay_node::QrMatrix>(m);
  auto modules = ui::canvas([matrix](ui::Bounds b, ui::Painter& p) {
                   const auto& q = *matrix;
                   for (int y = 0; y < q.width; ++y) {
                     for (int x = 0; x < q.width; ++x) {
                       if (!q.at(x, y)) continue;
                       p.fill_rect(ui::Bounds{b.x + kModulePx * static_cast<float>(x),
                                              b.y + kModulePx * static_cast<float>(y), kModulePx, kModulePx},
                                   ui::rgb(0x000000));
                     }
                   }
                 })
                     .id("pair-qr-modules")
                     .w(ui::px(side))
                     .h(ui::px(side))
                     .flex_shrink_0();
  return ui::div().id("pair-qr").bg(ui::rgb(0xffffff)).p(ui::px(kQuietPx)).flex_shrink_0().child(std::move(modules));
}

}  // namespace

ui::AnyElement render_pairing_overlay(RootView& v, ui::Window&, RootCx& cx) {
  const auto lang = v.model.lang;
  auto body = ui::div()
                  .id("pairing")
                  .flex()
                  .flex_col()
                  .items_center()
                  .gap(ui::rem(0.75))
                  .p(ui::rem(1))
                  .child(ui::div()
                             .id("pair-title")
                             .text_size(ui::rem(0.875))
                             .font_weight(600)
                             .text_color(theme(6))
                             .child(std::string(i18n::t(lang, "pair.title"))));
  const std::string& code = v.relay.pairing_text;
  // The node's pairing window, process-wide: a new opening of the modal closes the old
  // window and so clears its outcome.
  const auto outcome = relay_node::pairing_outcome();
  if (outcome && !outcome->fingerprint.empty()) {
    // The node admits no one else now; the user checks the fingerprint on the device.
    body.child(ui::div()
                   .id("pair-paired")
                   .max_w(ui::rem(24))
                   .p_y(ui::rem(1))
                   .text_size(ui::rem(0.875))
                   .text_color(theme(6))
                   .child(i18n::tf(lang, "pair.paired", outcome->fingerprint)));
  } else if (outcome && outcome->refused) {
    body.child(ui::div()
                   .id("pair-refused")
                   .max_w(ui::rem(24))
                   .pt(ui::rem(1))
                   .text_size(ui::rem(0.75))
                   .text_color(theme(7))
                   .child(std::string(i18n::t(lang, "pair.refused"))));
    body.child(quiet_button("pair-retry", std::string(i18n::t(lang, "pair.retry")))
                   .on_click(view_click(cx, [](RootView& view, ui::Window& win, RootCx& c) {
                     view.nb().open_pair_panel(view, win, c);
                     c.notify();
                   })));
  }
  // The way to pair only once there is a code to enter or scan; until then the state
  // below (waiting, failed, no service) is what is true.
  if (outcome) {
    // Said above.
  } else if (!code.empty()) {
    body.child(ui::div()
                   .id("pair-hint")
                   .text_size(ui::rem(0.75))
                   .text_color(theme(8))
                   .child(std::string(i18n::t(lang, "pair.hint"))));
  }
  if (outcome) {
    // Nothing more to scan: the pairing is over.
  } else if (code.empty() && v.relay.pairing_failure == relay_node::PairFailure::NoService) {
    body.child(ui::div()
                   .id("pair-no-service")
                   .max_w(ui::rem(24))
                   .p_y(ui::rem(1))
                   .text_size(ui::rem(0.75))
                   .text_color(theme(7))
                   .child(std::string(i18n::t(lang, "pair.no_service"))));
  } else if (code.empty() && v.relay.pairing_failure) {
    body.child(ui::div()
                   .id("pair-failed")
                   .max_w(ui::rem(24))
                   .pt(ui::rem(1))
                   .text_size(ui::rem(0.75))
                   .text_color(theme(7))
                   .child(i18n::tf(lang, "pair.failed",
                                   v.relay.pairing_cause ? worded_service_failure(lang, *v.relay.pairing_cause)
                                                         : v.relay.pairing_reason)));
    body.child(quiet_button("pair-retry", std::string(i18n::t(lang, "pair.retry")))
                   .on_click(view_click(cx, [](RootView& view, ui::Window& win, RootCx& c) {
                     view.nb().open_pair_panel(view, win, c);
                     c.notify();
                   })));
  } else if (code.empty()) {
    body.child(ui::div()
                   .id("pair-generating")
                   .p_y(ui::rem(1))
                   .text_color(theme(8))
                   .child(std::string(i18n::t(lang, "pair.generating"))));
  } else {
    // The cache keeps the matrix alive until another code is asked for, which only
    // a later frame can do.
    const auto& qr = relay_node::pair_qr(code);
    if (qr.matrix) {
      body.child(qr_image(*qr.matrix));
    } else {
      body.child(ui::div().id("pair-qr-empty"));
    }
    body.child(ui::div()
                   .id("pair-code")
                   .text_size(ui::rem(1.5))
                   .font_weight(700)
                   .text_color(theme(6))
                   .child(code));
  }
  body.child(ui::div()
                 .id("pair-noapp")
                 .text_size(ui::rem(0.75))
                 .text_color(theme(9))
                 .child(std::string(
                     i18n::t(lang, i18n::kDownloadPageConfigured ? "pair.noapp" : "pair.noapp_none"))));
  body.child(quiet_button("pair-close", std::string(i18n::t(lang, "common.close")))
                 .on_click(view_click(cx, [](RootView& view, ui::Window&, RootCx& c) {
                   // The code and its slot stay: only a new opening asks again.
                   view.relay.pairing = false;
                   view.nb().close_admission(view);
                   c.notify();
                 })));
  return modal_overlay(std::move(body)).id("pairing-layer");
}

}  // namespace brackwin
