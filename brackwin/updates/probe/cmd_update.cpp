// fake-update-endpoint --version V --archive FILE [--platform KEY]: serves
// "/tideway-latest.json" and the archive on 127.0.0.1, prints the base address, and
// runs until interrupted; each request is written to standard error.
//
// update check: what the update check finds at BRACKWIN_UPDATE_BASE.
// update install --exe PATH [--restart]: checks, then installs the update for the
// application at PATH, printing every stage; with --restart it also writes and starts
// the swap script, which waits for this probe to end.
//
// cli-versions: the installed and the published versions of both CLI agents (runs the
// real `npm view`).

#include <openssl/evp.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "base/json.h"
#include "base/process.h"
#include "brackwin/updates/cli_version_check.h"
#include "brackwin/updates/update_controller.h"
#include "testsupport/http_server.h"
#include "tools/bwprobe/probe.h"
#include "updater/platform.h"
#include "updater/updater.h"

namespace {

namespace fs = std::filesystem;
using namespace brackwin;

// Gives the argument after the first match of the name. The bound i + 1 < size means that a flag
// in last place counts as absent, and writing it as a sum keeps an empty list from wrapping the
// unsigned size.
std::optional<std::string> flag(const bwprobe::Args& args, const std::string& name) {
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == name) return args[i + 1];
  return std::nullopt;
}

bool has(const bwprobe::Args& args, const std::string& name) {
  for (const auto& a : args)
    if (a == name) return true;
  return false;
}


// Serialises the text with its quotes and escapes, so that the manifest glued together below stays
// valid JSON whatever the arguments hold.
std::string quoted_json(std::string_view s) { return base::json::compact(base::json::Json(std::string(s))); }

int fake_update_endpoint(const bwprobe::Args& args) {
  auto version = flag(args, "--version");
  auto archive_path = flag(args, "--archive");
  std::string platform = flag(args, "--platform").value_or(updater::platform_key());
  if (!version || !archive_path) {
    std::fprintf(stderr, "usage: bwprobe fake-update-endpoint --version V --archive FILE [--platform KEY]\n");
    return 2;
  }
  std::ifstream in(*archive_path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "bwprobe: cannot read %s\n", archive_path->c_str());
    return 1;
  }
  // The archive is read whole before serving, so the checksum in the manifest and the bytes sent
  // come from the same copy even if the file changes later.
  std::string archive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Signals are taken by sigwait below; the server's threads inherit the mask.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // From here a signal that comes early stays pending until sigwait takes it, instead of ending
  // the process before the server is destroyed.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  const std::string name = "/brackwin-" + *version + "-" + platform + ".tar.gz";
  // The manifest contains the server's address, so it can only be written once the server exists,
  // when a handler may already be running; hence the mutex. A request in that gap would get an
  // empty manifest, but the address is printed only after the gap.
  std::mutex mutex;
  std::string manifest;
  testsupport::HttpServer server([&](const testsupport::HttpRequest& req, testsupport::HttpConnection& c) {
    std::fprintf(stderr, "%s %s\n", req.method.c_str(), req.target.c_str());
    std::string body;
    {
      std::lock_guard lock(mutex);
      body = manifest;
    }
    if (req.target == "/tideway-latest.json") return (void)c.respond(200, body, {}, "application/json");
    if (req.target == name) return (void)c.respond(200, archive, {}, "application/gzip");
    c.respond(404, "not found");
  });
  {
    std::lock_guard lock(mutex);
    manifest = "{\"version\":" + quoted_json(*version) + ",\"platforms\":{" + quoted_json(platform) +
               ":{\"url\":" + quoted_json(server.url() + name) + ",\"sha256\":" + quoted_json(updater::sha256_hex(archive)) +
               ",\"download_url\":" + quoted_json(server.url() + "/download") + "}}}";
  }
  std::printf("%s\n", server.url().c_str());
  // Standard output to a pipe is buffered in blocks, so without the flush a parent waiting for the
  // address would wait until the probe ends.
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
// Registered by hand: the command's name has dashes, which BWPROBE_COMMAND cannot make.
bwprobe::Registrar register_fake_update_endpoint("fake-update-endpoint", "--version V --archive FILE [--platform KEY]",
                                                 &fake_update_endpoint);

// Prints what the window would do.
struct PrintingUpdateHost : UpdateHost {
  bool open_url(const std::string& url) override {
    std::printf("open %s\n", url.c_str());
    return true;
  }
  void save_session() override { std::printf("save session\n"); }
  void stop_agents() override { std::printf("stop agents\n"); }
  void quit_application() override { std::printf("quit\n"); }
  // Nothing to redraw: the update command polls the stage itself.
  void request_render() override {}
};

std::string describe(const UpdateStage& s) {
  using namespace update_stage;
  if (std::holds_alternative<Idle>(s)) return "Idle";
  if (auto* d = std::get_if<Downloading>(&s)) return "Downloading " + std::to_string(d->percent);
  if (std::holds_alternative<Staging>(s)) return "Staging";
  if (std::holds_alternative<Ready>(s)) return "Ready";
  // Whatever was not matched above is taken as Failed; std::get would throw for any other stage.
  return "Failed " + std::get<Failed>(s).message;
}

// One check against the configured endpoint: 0 with an update, 1 without, 3 on error.
int check(updater::AvailableSlot& slot) {
  std::string url = updater::manifest_url(updater::update_base());
  std::printf("platform %s\nmanifest %s\n", updater::platform_key().c_str(), url.c_str());
  updater::HttpFetch fetch;
  auto found = updater::check_url(updater::kRunningVersion, updater::platform_key(), url, fetch);
  if (!found.ok()) {
    std::printf("error: %s\n", found.error().chain().c_str());
    return 3;
  }
  // The result holds an optional, so a successful check can still mean no update. The double
  // dereference below goes through both layers.
  if (!*found) {
    std::printf("no update (running %s)\n", std::string(updater::kRunningVersion).c_str());
    return 1;
  }
  const auto& a = **found;
  std::printf("available %s\nurl %s\nsha256 %s\ndownload_url %s\n", a.version.c_str(), a.release.url.c_str(),
              a.release.sha256.c_str(), a.release.download_url.c_str());
  std::lock_guard lock(slot.mutex);
  // The controller reads its offer from this slot, so an install uses the very release printed
  // above.
  slot.value = a;
  return 0;
}

BWPROBE_COMMAND(update, "check | install --exe PATH [--restart]") {
  auto slot = std::make_shared<updater::AvailableSlot>();
  if (args.size() == 1 && args[0] == "check") return check(*slot);
  auto exe = flag(args, "--exe");
  if (args.empty() || args[0] != "install" || !exe) {
    std::fprintf(stderr, "usage: bwprobe update check | install --exe PATH [--restart]\n");
    return 2;
  }
  // No update (1) ends the command here just as an error (3) does, before a controller is made.
  if (int rc = check(*slot); rc != 0) return rc;
  PrintingUpdateHost host;
  UpdateController::Options options;
  options.available = slot;
  std::error_code ec;
  fs::path exe_path = fs::weakly_canonical(*exe, ec);
  // The lambda refers to exe_path, which is declared before the controller and therefore outlives
  // it.
  options.executable = [&]() -> base::Result<fs::path> { return exe_path; };
  UpdateController controller(host, options);
  controller.trigger_update();
  std::string last;
  // Samples the stage every 20 ms and prints it only when its text has changed, so a stage shorter
  // than that may go unprinted. Idle, Ready and Failed end the loop.
  while (true) {
    UpdateStage s = controller.update_stage();
    std::string text = describe(s);
    if (text != last) std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    last = text;
    if (!std::holds_alternative<update_stage::Downloading>(s) && !std::holds_alternative<update_stage::Staging>(s))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto plan = controller.swap_plan();
  // No plan with an Idle stage means that the download page was opened instead of installing,
  // which counts as success; a failure gives 1.
  if (!plan) return std::holds_alternative<update_stage::Idle>(controller.update_stage()) ? 0 : 1;
  std::printf("install %s\nstaged %s\nwork %s\n", plan->install.c_str(), plan->staged.c_str(), plan->work.c_str());
  if (!has(args, "--restart")) return 0;
  controller.restart_to_apply();
  // The host's quit only prints, so control comes back here and the stage tells whether the swap
  // script could be started.
  UpdateStage after = controller.update_stage();
  if (std::holds_alternative<update_stage::Failed>(after)) {
    std::printf("%s\n", describe(after).c_str());
    return 1;
  }
  std::printf("swap script %s started; it waits for pid %d to end\n", (plan->work / "swap.sh").c_str(),
              static_cast<int>(getpid()));
  return 0;
}

int cli_versions(const bwprobe::Args&) {
  using agent::bridge::Provider;
  CliVersionSources sources = cli_version_sources();
  for (Provider p : {Provider::Claude, Provider::Codex}) {
    std::string name(agent::bridge::provider_executable(p));
    auto installed = sources.installed(p);
    auto latest = updater::npm_latest_version(updater::npm_package(name), sources.npm);
    // A lookup without an answer prints as a dash, and the suffix follows the same condition as
    // the real check. With 1.0.113 installed and 1.0.120 published the line reads "claude
    // installed 1.0.113 published 1.0.120 (update offered)".
    std::printf("%s installed %s published %s%s\n", name.c_str(), installed.value_or("-").c_str(),
                latest.value_or("-").c_str(),
                installed && latest && semver_gt(*latest, *installed) ? " (update offered)" : "");
  }
  return 0;
}
bwprobe::Registrar register_cli_versions("cli-versions", "", &cli_versions);

}  // namespace
