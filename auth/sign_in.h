#pragma once
// Device sign-in, headless: the window's shared sign-in record, starting an attempt,
// the body of the sign-in thread, the window tick's pick-up of a finished sign-in and
// the sign-out steps. The window views only call these.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "auth/account.h"
#include "auth/http.h"
#include "base/result.h"

namespace auth {

// The sign-in state of one window.
struct LoginUi {
  std::string user_code;
  std::string verify_url;
  std::string status;  // "", "starting", "pending", "approved", "failed"
  std::string error;
  bool busy = false;
  // How the window words `error` in its own language: a catalogue key and the part
  // that fills it (the server's word, the error's reason). Empty: `error` as it is.
  std::string error_key;
  std::string error_arg;
  // Set: `error_arg` is this failure of the account service, which the window words
  // in its own language in place of `error_arg`.
  std::optional<ServiceFailure> error_cause{};
  // While waiting: a catalogue key the window shows in place of its waiting text (the
  // service asked to be polled less often); empty: none.
  std::string notice_key{};
};

// `LoginUi::error_key` of an attempt the service ended with a status word (or that
// ended for want of a service): `error_arg` is that word, "denied", "expired",
// "not_found", "disabled" or one this version does not know.
inline constexpr std::string_view kAnswerKey = "login.denied";

// LoginUi behind its mutex, shared between the windows and their sign-in thread.
struct LoginSlot {
  std::mutex mutex;
  LoginUi ui;
  // The attempt allowed to write `ui`. Starting and cancelling move it on (under the
  // mutex), so that a cancelled attempt's late answer changes nothing; its thread reads
  // it without the mutex while it waits.
  std::atomic<uint64_t> attempt{0};
  // Sign-in threads of this record that have not ended yet (a cancelled one ends when
  // its request in flight returns, or at once while it waits between polls).
  std::atomic<int> threads{0};

  LoginUi snapshot() {
    std::lock_guard lock(mutex);
    return ui;
  }
};

using SharedLogin = std::shared_ptr<LoginSlot>;

// What the sign-in thread uses of the outside world; tests replace each.
struct SignInEnv {
  std::function<Account()> account = [] { return Account::runtime(); };
  // Opens the approval page in the user's browser; ignores an empty address.
  std::function<void(const std::string&)> open_url;
  std::function<void(std::chrono::seconds)> sleep;            // null: a real sleep
  std::function<std::chrono::steady_clock::time_point()> now;  // null: steady_clock
  // Told (on the sign-in thread) after each change of the record, so that windows whose
  // tick rests look at it; null: nobody.
  std::function<void()> changed;
};

// Polling gives up after this long without a final answer.
inline constexpr std::chrono::minutes kSignInDeadline{30};

// The approval page address when it is safe to hand to the system opener: https, or
// http to a loopback host; otherwise "".
std::string openable_verify_url(const std::string& url);

// Steps 1–2 of starting: false (nothing changed) while an attempt is running; else the
// record is set to "starting" and busy.
bool begin_sign_in(LoginSlot& slot);
// Starts an attempt on its own detached thread; does nothing while one is running.
void start_sign_in(const SharedLogin& slot, SignInEnv env = {});
// The body of the sign-in thread: start, show the code, open the page, poll. It runs
// the attempt that the record holds when it is called.
void run_sign_in(LoginSlot& slot, const SignInEnv& env);
// Cancel: the running attempt ends (its thread stops polling, and whatever its request
// in flight answers is dropped) and the record is idle again, without an error. False
// (nothing changed) when no attempt runs.
bool cancel_sign_in(LoginSlot& slot);
// Quitting: every sign-in poll of the process ends at its next wait, and an answer that
// arrives afterwards is dropped. For good: nothing polls again in this process.
void stop_sign_in_polls();

// The window tick, while not signed in: true when the attempt was approved and the
// account now reads as signed in.
bool pick_up_sign_in(LoginSlot& slot, Account& account);

// Signs out: forgets the account and gives the window a fresh sign-in record, so that a
// thread still polling for the old one cannot sign the window back in. A failure is
// logged and returned.
base::Status sign_out(SharedLogin& slot, Account& account);

}  // namespace auth
