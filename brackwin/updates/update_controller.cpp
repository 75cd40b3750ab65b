#include "brackwin/updates/update_controller.h"

#include <unistd.h>

#include <system_error>
#include <thread>

#include "updater/platform.h"

namespace brackwin {

namespace fs = std::filesystem;
using namespace update_stage;

void StageProgress::operator()(uint64_t read, std::optional<uint64_t> announced) {
  if (!announced || *announced == 0) return;
  // Split so that a length near 2^64 cannot overflow the product.
  uint64_t percent = read >= *announced ? 100
                     : read <= UINT64_MAX / 100 ? read * 100 / *announced
                                                : read / (*announced / 100 + 1);
  auto p = static_cast<uint8_t>(std::min<uint64_t>(percent, 100));
  if (p == last_) return;
  last_ = p;
  set_(p);
}

UpdateController::UpdateController(UpdateHost& host, Options options)
    : host_(host),
      options_(std::move(options)),
      stage_(std::make_shared<SharedSlot<UpdateStage>>()),
      plan_(std::make_shared<SharedSlot<std::optional<SwapPlan>>>()) {
  if (!options_.available) options_.available = std::make_shared<updater::AvailableSlot>();
  if (options_.pid == 0) options_.pid = getpid();
  if (options_.update_base.empty()) options_.update_base = updater::update_base();
}

std::optional<UpdateInfo> UpdateController::update_info() const {
  auto found = options_.available->get();
  if (!found) return std::nullopt;
  // The manifest's text is shown bounded and plain, never as it came.
  return UpdateInfo{updater::shown_version(found->version), found->release.download_url};
}

updater::CheckStatus UpdateController::check_status() const { return options_.available->check_status(); }

UpdateStage UpdateController::update_stage() const { return stage_->get(); }

std::optional<SwapPlan> UpdateController::swap_plan() const { return plan_->get(); }

namespace {

// The installer thread's work: everything it touches is its own or shared by handle,
// so it may outlive the window that started it.
void start_in_app_update(updater::Release release, fs::path install_path, updater::DownloadLimits limits,
             updater::StageOptions stage_options, std::shared_ptr<SharedSlot<UpdateStage>> stage,
             std::shared_ptr<SharedSlot<std::optional<SwapPlan>>> plan) {
  // The archive goes straight to disk, bounded by the release's own length, so that
  // neither memory nor the disk fills whatever the server sends.
  auto work = updater::make_work_dir();
  if (!work.ok()) {
    stage->set(failed_stage(work.error(), "update.failed"));
    return;
  }
  limits.expected_size = release.size;
  StageProgress progress([&](uint8_t p) { stage->set(Downloading{p}); });
  auto bytes = updater::download_verified_to(
      release.url, release.sha256, *work / "update.tar.gz",
      [&](uint64_t n, std::optional<uint64_t> of) { progress(n, of); }, limits);
  if (!bytes.ok()) {
    updater::remove_work_dir(*work);
    stage->set(failed_stage(bytes.error(), "update.failed"));
    return;
  }
  stage->set(Staging{});
  // A new staging replaces the previous one, whose directory goes first.
  if (auto previous = plan->get()) {
    plan->set(std::nullopt);
    updater::remove_work_dir(previous->work);
  }
  auto staged = updater::stage_archive_file(*work, stage_options);
  if (!staged.ok()) {
    stage->set(failed_stage(staged.error(), "update.apply_failed"));
    return;
  }
  // The plan is there before anyone can see Ready.
  plan->set(SwapPlan{install_path, staged->staged, staged->work});
  stage->set(Ready{});
}

}  // namespace

void UpdateController::trigger_update() {
  auto found = options_.available->get();
  if (!found) return;
  std::optional<fs::path> bundle;
  if (auto exe = options_.executable(); exe.ok()) bundle = updater::bundle_of(*exe);
  if (!bundle) {
    open_download_page(found->release.download_url.empty() ? options_.update_base : found->release.download_url);
    host_.request_render();
    return;
  }
  UpdateStage now = stage_->get();
  if (!std::holds_alternative<Idle>(now) && !std::holds_alternative<Failed>(now)) {
    host_.request_render();
    return;
  }
  // The stage leaves Idle/Failed before the thread exists: at most one installer runs.
  stage_->set(Downloading{0});
  std::thread(start_in_app_update, std::move(found->release), *bundle, options_.limits, options_.stage, stage_, plan_).detach();
  host_.request_render();
}

void UpdateController::open_download_page(const std::string& page) {
  // The manifest names the page: only a web address reaches the opener, never a path,
  // a mail address with attachments or anything the opener would run.
  if (!updater::page_address_allowed(page)) {
    stage_->set(Failed{"download page refused: not an https address", "update.failed", "update.reason.page_refused"});
    return;
  }
  if (!host_.open_url(page))
    stage_->set(Failed{"download page not opened: the opener did not start", "update.failed", "update.reason.page_unopened"});
}

void UpdateController::restart_to_apply() {
  auto plan = plan_->get();
  if (!plan) return;
  host_.save_session();
  host_.stop_agents();
  auto fail = [&](const base::Error& e) {
    stage_->set(failed_stage(e, "update.restart_failed"));
    host_.request_render();
  };
  auto script = updater::write_swap_script(
      plan->work, updater::swap_script(options_.pid, plan->install, plan->staged, plan->work));
  if (!script.ok()) return fail(script.error());
  auto helper = updater::start_detached(options_.shell, *script);
  if (!helper.ok()) {
    // The script is written anew by the next attempt.
    std::error_code ec;
    fs::remove(*script, ec);
    return fail(helper.error());
  }
  // The script removes the directory once it has swapped; the quit leaves it alone.
  updater::hand_over_work_dir(plan->work);
  host_.quit_application();
}

void UpdateController::tick() {
  if (noticed_ || !options_.available->filled()) return;
  noticed_ = true;
  host_.request_render();
}

std::unique_ptr<updater::CheckLoop> update_check_loop(std::shared_ptr<updater::AvailableSlot> slot) {
  updater::CheckLoop::Options options;
  options.platform = updater::platform_key();
  options.url = updater::manifest_url(updater::update_base());
  options.make_fetch = [] { return std::make_unique<updater::HttpFetch>(); };
  return std::make_unique<updater::CheckLoop>(std::move(options), std::move(slot));
}

}  // namespace brackwin
