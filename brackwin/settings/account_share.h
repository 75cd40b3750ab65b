#pragma once
// What the windows of one app share of the account: the sign-in record (one attempt at
// a time, whichever window started it) and whether the app is signed in. A window that
// signs in or out says so here; every other window follows at its next tick. Used on
// the UI thread only (the app's windows all live there).

#include <cstdint>
#include <memory>

#include "auth/sign_in.h"
#include "ui/app.h"

namespace brackwin {

struct AccountShare {
  // The current sign-in record; a sign-out puts a fresh one here, so that a thread still
  // polling for the old one cannot sign anybody in.
  auth::SharedLogin login = std::make_shared<auth::LoginSlot>();
  bool signed_in = false;
  // Moves on with every sign-in and sign-out; a window compares it with the value it
  // last followed.
  uint64_t serial = 0;

  // A window signed in or out; gives the new serial.
  uint64_t publish(bool now_signed_in) {
    signed_in = now_signed_in;
    return ++serial;
  }
};

// The share of `app`'s windows: made by the first window (signed in as it found the
// account), kept while any window of the app holds it.
std::shared_ptr<AccountShare> account_share(ui::App& app, bool signed_in);

}  // namespace brackwin
