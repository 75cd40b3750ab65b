#pragma once
// What every benchmark of the window layer starts in: a home, data directory and
// working directory of its own, and nothing that leaves the machine.

#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "brackwin/shell/process_services.h"
#include "testsupport/testsupport.h"

namespace bench_window {

// A home, data directory and working directory of the benchmark's own; nothing leaves
// the machine.
struct Sandbox {
  testsupport::TempDir dir;
  Sandbox() {
    std::filesystem::create_directories(dir / "home");
    std::filesystem::create_directories(dir / "work");
    setenv("HOME", (dir / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "home/.local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "home/.config").c_str(), 1);
    setenv("BRACKWIN_DATA_DIR", (dir / "data").c_str(), 1);
    setenv("BRACKWIN_RELAY", "http://127.0.0.1:9", 1);
    setenv("BRACKWIN_CONNCHECK", "http://127.0.0.1:9/generate_204", 1);
    std::filesystem::current_path(dir / "work");
    auto& services = brackwin::process_services();
    services.make_check_loop = [](std::shared_ptr<updater::AvailableSlot>) {
      return std::unique_ptr<updater::CheckLoop>();
    };
    services.run_cli_version_check = [](brackwin::CliUpdatesSlot&) {};
  }
};

}  // namespace bench_window
