// The application entry point.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <variant>

#include "agent/bridge/discovery.h"
#include "base/file_io.h"
#include "base/owned_privately.h"
#include "auth/sign_in.h"
#include "base/child_env.h"
#include "base/child_groups.h"
#include "braklog/braklog.h"
#include "brackwin/relay_node/relay_node.h"
#include "brackwin/startup/crash.h"
#include "brackwin/startup/first_frame.h"
#include "brackwin/shell/app_run.h"
#include "brackwin/startup/ipc_poll.h"
#include "brackwin/startup/login_env.h"
#include "brackwin/startup/single_instance.h"
#include "brackwin_core/mcp_server.h"
#include "brackwin_core/session.h"
#include "brackwin_core/trust_refusals.h"
#include "brackwin_settings/settings.h"
#include "ui/app.h"
#include "ui/text_warm_up.h"

namespace {

namespace si = brackwin_core::single_instance;

// How long quitting waits for the relay node to close its socket, and for terminal
// shells to hang up their jobs, before the children's groups are killed.
constexpr std::chrono::milliseconds kRelayStopWait{300};
constexpr std::chrono::milliseconds kHangupWait{300};

// Every way of quitting ends here. The relay node closes its connections and socket,
// the sign-in polls stop, and every process group we started is killed (terminal shells
// hung up first, so that their jobs go with them). The process still ends through
// `_Exit`: a worker blocked in a request to a server that does not answer (a sign-in
// poll, the relay's registration, the update check) cannot be interrupted from here
// within the quit's budget, and running the static destructors under it would tear down
// what it uses. Nothing is lost by skipping them: sessions were flushed at quit, every
// stored file is replaced whole, and the log is unbuffered.
[[noreturn]] void end_process(int status) {
  brackwin::relay_node::stop(kRelayStopWait);
  auth::stop_sign_in_polls();
  base::process::end_child_groups(kHangupWait);
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  // A write to a dead child's pipe must be an error, not the end of the process.
  signal(SIGPIPE, SIG_IGN);

  // The planner's MCP server mode speaks on stdin/stdout and never opens a window, so it
  // comes before logging, whose records would otherwise share the process with it.
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--mcp-serve") == 0) brackwin_core::mcp_server::run_mcp_server();
  }

  // Only the signal thread takes SIGINT and SIGTERM; every thread started from here on
  // inherits the mask (children get a clean one).
  const sigset_t stop = brackwin::stop_signals();
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  // Work that waits on other processes comes after the window's first frame; the login
  // shell's variables reach every child through the overlay, never through setenv
  // (other threads read the environment by then). Both before any thread starts.
  brackwin::startup::hold_until_first_frame();
  brackwin::expect_login_env();
  // The fonts load beside the rest of the start (the data folder, the lock, the display
  // connection, the view), not inside the first frame's layout.
  ui::warm_up_text();
  // Conversations and plans are the user's alone; a data folder an older build left
  // open to other accounts is closed before anything is read or written in it, and one
  // that another account made (or may change) is not used at all: not even the log
  // goes there.
  const auto data_dir = brackwin_core::session::data_dir();
  auto prepared = brackwin_core::session::prepare_data_dir(data_dir);
  if (!prepared) {
    // No window comes and no log is written, so stderr is all there is: it is worded
    // in the window's language (settings.json lives outside the data folder).
    const auto settings = brackwin_settings::Settings::load(brackwin_settings::default_settings_file());
    brackwin_core::trust::refuse_before_any_window(brackwin_core::trust::Place::DataFolder, prepared.error().chain(),
                                                   brackwin_core::i18n::Lang::from_key(settings.lang));
    return 1;
  }
  braklog::init();
  if (*prepared) braklog::info("brackwin", "data folder made private to its owner (0700): {}", data_dir.string());

  const std::filesystem::path lock_path = si::default_lock_path();
  bool lock_trusted = true;
  if (lock_path.has_parent_path()) {
    // The lock names the IPC port and its token: its folder is the user's alone. One
    // that another account made could hold a lock that sends every launch away.
    (void)base::make_folders(lock_path.parent_path(), true);
    if (auto trusted = base::check_owned_privately(lock_path.parent_path()); !trusted) {
      lock_trusted = false;
      braklog::error("brackwin", "lock folder refused: {}", trusted.error().chain());
      brackwin_core::trust::refuse(brackwin_core::trust::Place::LockFolder, trusted.error().chain());
    }
  }
  std::unique_ptr<si::IpcServer> server;
  auto acquired = lock_trusted ? si::acquire(lock_path, si::IpcCommand::open_window())
                               : base::Result<si::Acquire>(base::Error("lock folder refused"));
  if (!acquired) {
    braklog::info("brackwin", "single-instance 비활성({}) — 단독 실행", acquired.error().outermost());
  } else if (std::holds_alternative<si::AlreadyRunning>(*acquired)) {
    braklog::info("brackwin", "이미 실행 중 — 새 창 요청 전송 후 종료");
    return 0;
  } else if (std::holds_alternative<si::Unanswered>(*acquired)) {
    // Saying nothing and ending well would let the user wait for a window that never
    // comes.
    braklog::warn("brackwin", "running instance did not acknowledge the request for a new window");
    std::fprintf(stderr,
                 "brackwin: another instance holds %s but did not acknowledge the request for a new window; "
                 "no window was opened\n",
                 lock_path.c_str());
    return 1;
  } else {
    server = std::move(std::get<si::Owned>(*acquired).server);
  }

  brackwin::crash::install_panic_hook();
  brackwin::crash::flush_pending_async();
  // Serves paired devices when BRACKWIN_RELAY is present or remote access is on.
  brackwin::relay_node::spawn();
  braklog::info("brackwin", "Brackwin 기동");
  // The login shell, then the CLI agents' search path (its own interactive shell),
  // once the window is on screen; a launch that needs them earlier waits for them.
  brackwin::startup::after_first_frame("login shell environment", [] { base::process::start_environment_overlay(); });
  agent::bridge::probe_rich_path_later();
  brackwin::startup::after_first_frame("CLI agents' search path", [] { (void)agent::bridge::rich_path(); });

  auto platform = ui::make_sdl_platform();
  if (!platform) {
    std::fprintf(stderr, "brackwin: cannot open a window: %s\n", platform.error().chain().c_str());
    server.reset();
    end_process(1);
  }
  int status = 0;
  {
    // The app owns the windows and the single-instance server, whose lock file goes with
    // it; both are gone before the process ends.
    ui::App app(std::move(*platform));
    brackwin::start_signal_thread(app, stop);
    status = brackwin::run_application(app, std::move(server));
  }
  end_process(status);
}
