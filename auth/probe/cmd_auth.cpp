// fake-account-service [--approve-after N] [--token-ttl S] [--delay MS] [--final WORD]
//                      [--hold-while FILE] [--approve-when FILE]:
// serves the tests' fake account service on 127.0.0.1, prints its port and runs until
// interrupted. Every answer waits MS milliseconds, and then as long as the hold file
// exists; the poll number N (or the first poll once the approval file exists) answers
// WORD ("approved" by default, with tokens).
//
// login: runs the device sign-in body against BRACKWIN_BILLING and prints every change
// of the sign-in record; the approval page is printed, not opened.
//
// account status|logout: the stored account (the token only as its length) or sign-out.

#include <unistd.h>

#include <cstdio>
#include <string>

#include "auth/sign_in.h"
#include "auth/tests/fake_account_service.h"
#include "tools/bwprobe/probe.h"

namespace {

void print_ui(const auth::LoginUi& ui) {
  std::printf("status=%s user_code=%s verify_url=%s error=%s busy=%s\n", ui.status.c_str(),
              ui.user_code.c_str(), ui.verify_url.c_str(), ui.error.c_str(), ui.busy ? "true" : "false");
  std::fflush(stdout);
}

}  // namespace

static int fake_account_service(const bwprobe::Args& args);
static bwprobe::Registrar register_fake_account_service(
    "fake-account-service", "[--approve-after N] [--token-ttl S] [--delay MS] [--final WORD] [--hold-while FILE] [--approve-when FILE]",
    &fake_account_service);

static int fake_account_service(const bwprobe::Args& args) {
  int approve_after = 1;
  long ttl = 3600;
  long delay_ms = 0;
  std::string final_word = "approved";
  std::string hold_file;
  std::string approval_file;
  for (size_t i = 0; i < args.size(); ++i) {
    bool has_value = i + 1 < args.size();
    if (args[i] == "--approve-after" && has_value) {
      approve_after = std::atoi(args[++i].c_str());
    } else if (args[i] == "--token-ttl" && has_value) {
      ttl = std::atol(args[++i].c_str());
    } else if (args[i] == "--delay" && has_value) {
      delay_ms = std::atol(args[++i].c_str());
    } else if (args[i] == "--final" && has_value && !args[i + 1].empty()) {
      final_word = args[++i];
    } else if (args[i] == "--hold-while" && has_value && !args[i + 1].empty()) {
      hold_file = args[++i];
    } else if (args[i] == "--approve-when" && has_value && !args[i + 1].empty()) {
      approval_file = args[++i];
    } else {
      std::fprintf(stderr,
                   "usage: bwprobe fake-account-service [--approve-after N] [--token-ttl S] [--delay MS] "
                   "[--final WORD] [--hold-while FILE] [--approve-when FILE]\n");
      return 2;
    }
  }
  auth::testing::FakeAccountService service(approve_after, std::chrono::seconds(ttl));
  service.set_delay(std::chrono::milliseconds(delay_ms));
  service.set_final_word(final_word);
  if (!hold_file.empty()) service.set_hold([hold_file] { return ::access(hold_file.c_str(), F_OK) == 0; });
  if (!approval_file.empty()) {
    service.set_approval([approval_file] { return ::access(approval_file.c_str(), F_OK) == 0; });
  }
  std::printf("%u\n", service.port());
  std::fflush(stdout);
  for (;;) ::pause();
}

BWPROBE_COMMAND(login, "") {
  if (!args.empty()) {
    std::fprintf(stderr, "usage: bwprobe login\n");
    return 2;
  }
  auth::LoginSlot slot;
  auth::LoginUi last;
  auto note = [&] {
    auth::LoginUi ui = slot.snapshot();
    if (ui.status != last.status || ui.user_code != last.user_code || ui.verify_url != last.verify_url ||
        ui.error != last.error || ui.busy != last.busy) {
      print_ui(ui);
    }
    last = ui;
  };
  auth::begin_sign_in(slot);
  note();
  auth::SignInEnv env;
  env.open_url = [&](const std::string& url) {
    note();
    std::printf("open %s\n", url.c_str());
  };
  env.sleep = [&](std::chrono::seconds s) {
    note();
    ::sleep(static_cast<unsigned>(s.count()));
  };
  auth::run_sign_in(slot, env);
  note();
  return slot.snapshot().status == "approved" ? 0 : 1;
}

BWPROBE_COMMAND(account, "status|logout") {
  auto account = auth::Account::runtime();
  if (args.size() == 1 && args[0] == "status") {
    auth::Status status = account.status();
    auto record = account.read();
    std::printf("signed_in=%s user_id=%s email=%s expires_at=%lld token_length=%zu\n",
                status.signed_in ? "true" : "false", status.user_id.value_or("-").c_str(),
                status.email.value_or("-").c_str(), record ? static_cast<long long>(record->expires_at) : 0LL,
                record ? record->access.size() : size_t{0});
    return 0;
  }
  if (args.size() == 1 && args[0] == "logout") {
    auto result = account.logout();
    if (!result.ok()) {
      std::fprintf(stderr, "bwprobe: %s\n", result.error().chain().c_str());
      return 1;
    }
    std::printf("signed out\n");
    return 0;
  }
  std::fprintf(stderr, "usage: bwprobe account status|logout\n");
  return 2;
}
