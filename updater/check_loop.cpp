#include "updater/check_loop.h"

namespace updater {

CheckLoop::CheckLoop(Options options, std::shared_ptr<AvailableSlot> slot)
    : options_(std::move(options)), slot_(std::move(slot)) {
  thread_ = std::thread([this] { run(); });
}

CheckLoop::~CheckLoop() {
  stop();
  if (thread_.joinable()) thread_.join();
}

void CheckLoop::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
}

void CheckLoop::check_now() {
  {
    std::lock_guard lock(mutex_);
    wake_ = true;
  }
  cv_.notify_all();
}

int CheckLoop::checks() const {
  std::lock_guard lock(mutex_);
  return checks_;
}

void CheckLoop::run() {
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
    }
    // The request runs without any lock held; failures and empty answers leave the
    // slot's value.
    std::unique_ptr<Fetch> fetch = options_.make_fetch ? options_.make_fetch() : std::make_unique<HttpFetch>();
    // No update server configured: no check can run.
    auto found = options_.url.empty()
                     ? base::Result<std::optional<Available>>(base::Error("no update server configured"))
                     : check_url(options_.running_version, options_.platform, options_.url, *fetch);
    {
      std::lock_guard lock(slot_->mutex);
      // A failure is told apart from "nothing newer", so that no one is told they are
      // up to date when nobody could know.
      slot_->status = found.ok() ? CheckStatus::Checked : CheckStatus::Failed;
      if (found.ok() && found->has_value()) slot_->value = std::move(**found);
    }
    if (slot_->on_checked) slot_->on_checked();
    if (options_.on_wait) options_.on_wait(options_.period);
    std::unique_lock lock(mutex_);
    ++checks_;
    cv_.notify_all();
    cv_.wait_for(lock, options_.period, [this] { return stop_ || wake_; });
    wake_ = false;
    if (stop_) return;
  }
}

}  // namespace updater
