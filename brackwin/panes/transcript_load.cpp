/*
 * Reads one transcript on a worker thread that starts in the constructor. The worker fills
 * `result_` and then sets `done_`; the owner polls take(), which joins the worker and gives the
 * conversation out.
 */
#include "brackwin/panes/transcript_load.h"

#include <utility>

#include "brackwin/panes/cli_session_discovery.h"

namespace brackwin {

TranscriptLoad::TranscriptLoad(std::filesystem::path path, agent::bridge::Provider provider, uint64_t epoch)
    : epoch_(epoch) {
  worker_ = std::thread([this, path = std::move(path), provider] {
    result_ = read_transcript(path, provider, &cancel_);
    // The release store pairs with the acquire load in done(), so an owner that sees true also
    // sees the finished `result_`.
    done_.store(true, std::memory_order_release);
  });
}

TranscriptLoad::TranscriptLoad(std::function<std::optional<std::filesystem::path>()> find,
                               agent::bridge::Provider provider, uint64_t epoch)
    : epoch_(epoch) {
  worker_ = std::thread([this, find = std::move(find), provider] {
    std::error_code ec;
    if (const auto path = find(); path && std::filesystem::is_regular_file(*path, ec)) {
      result_ = read_transcript(*path, provider, &cancel_);
    }
    done_.store(true, std::memory_order_release);
  });
}

TranscriptLoad::~TranscriptLoad() {
  // Set before the join, which would otherwise last for the whole read.
  cancel_.store(true, std::memory_order_relaxed);
  if (worker_.joinable()) worker_.join();
}

std::optional<brackwin_core::state::Conversation> TranscriptLoad::take() {
  if (!done()) return std::nullopt;
  if (worker_.joinable()) worker_.join();
  return std::exchange(result_, std::nullopt);
}

void TranscriptLoad::wait() {
  if (worker_.joinable()) worker_.join();
}

}  // namespace brackwin
