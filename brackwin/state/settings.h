#pragma once
// Account, sign-in, updates and the settings overlays' flags.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "auth/account.h"
#include "auth/sign_in.h"
#include "brackwin/settings/account_share.h"
#include "brackwin/startup/open_url.h"
#include "brackwin/updates/cli_version_check.h"
#include "brackwin/updates/update_controller.h"
#include "updater/check_loop.h"

namespace brackwin {

using LoginUi = auth::LoginUi;
using LoginSlot = auth::LoginSlot;
using SharedLogin = auth::SharedLogin;

struct SettingsState {
  std::shared_ptr<auth::Account> account;
  bool signed_in = false;
  // The sign-in record of every window of the app (the share's, followed each tick).
  SharedLogin login = std::make_shared<LoginSlot>();
  // What the app's windows share of the account, and its serial this window followed.
  std::shared_ptr<AccountShare> share;
  uint64_t share_serial = 0;
  // What the window's sign-in threads use of the outside world: the real account, the
  // desktop's opener and real sleeps; tests put in a recording opener and a sleeper that
  // returns at once.
  auth::SignInEnv sign_in = [] {
    auth::SignInEnv env;
    env.open_url = [](const std::string& url) { open_url(url); };
    return env;
  }();
  // The login status the previous tick saw.
  std::string last_login_status;
  bool last_login_busy = false;

  std::shared_ptr<updater::AvailableSlot> update_slot;
  std::unique_ptr<UpdateHost> update_host;
  std::unique_ptr<UpdateController> updates;
  std::shared_ptr<CliUpdatesSlot> cli_updates;
  bool update_postponed = false;
  bool update_dismissed = false;

  bool onboarding_shown = false;
  bool pane_hint_shown = false;
  bool onboarding = false;
  // The guide's step: 0 welcome, 1 open a folder, 2 shortcuts; not saved.
  uint32_t onboarding_step = 0;
  bool help = false;
  bool pane_hint = false;
};

}  // namespace brackwin
