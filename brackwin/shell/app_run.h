#pragma once
// The application run: the start callback (main window, menu, actions, restored
// windows, IPC poll task), opening secondary windows, and the signal thread.

#include <signal.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brackwin/root_view.h"
#include "brackwin/startup/single_instance.h"
#include "brackwin_core/i18n/i18n.h"
#include "ui/app.h"

namespace brackwin {

// The application's three actions: what the application menu's items dispatch.
inline constexpr const char* kNewWindowAction = "brackwin::NewWindow";
inline constexpr const char* kCloseWindowAction = "brackwin::CloseWindow";
inline constexpr const char* kQuitAction = "brackwin::Quit";

// "w<pid>-<ns since the epoch>-<sequence>", lower-case hexadecimal.
std::string make_window_id();

// Opens a secondary window rooted at `folder` (else the current directory) and brings
// the application to the front; a failure is logged.
void open_secondary_window(ui::App& app, const std::optional<std::string>& folder,
                           RootOptions options = {});

struct RunOptions {
  RootOptions root;  // for every window
  // Pause between attempts at the main window.
  double retry_pause_ms = 400;
};

// The start callback's work. False when the main window could not be opened (the
// application was asked to quit and `server` dropped).
// The application's one menu ("New Window", "Close Window", a separator, "Quit Brackwin")
// in `lang`; set at start and again when the interface language changes.
std::vector<ui::App::Menu> app_menus(brackwin_core::i18n::Lang lang);

bool start_application(ui::App& app, std::unique_ptr<brackwin_core::single_instance::IpcServer>& server,
                       const RunOptions& options = {});

// Runs the whole application on `app` until it quits; gives the exit status.
int run_application(ui::App& app, std::unique_ptr<brackwin_core::single_instance::IpcServer> server,
                    const RunOptions& options = {});

// A thread that takes SIGINT and SIGTERM (blocked in every thread) and posts the quit.
void start_signal_thread(ui::App& app, sigset_t signals);

}  // namespace brackwin
