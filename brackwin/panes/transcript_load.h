#pragma once
// A past CLI session's transcript read off the window's thread: a transcript can be
// hundreds of megabytes, and reading and parsing it where the window draws would stop
// the window for seconds. The pane shows the conversation once the tick finds it read.
//
// Threading: made, polled and dropped on the UI thread; the file is read on a thread of
// its own. Dropping the load stops the reading at its next piece and waits for it.
//
//   pane.transcript_load = std::make_unique<TranscriptLoad>(path, Provider::Claude, pane.conversation_epoch);
//   ...  // at a tick:
//   if (auto read = pane.transcript_load->take()) show(std::move(*read));

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "agent/bridge/types.h"
#include "brackwin_core/chat_message.h"

namespace brackwin {

class TranscriptLoad {
 public:
  // `epoch` is the pane's conversation epoch the transcript is for: it is shown only
  // while the pane's conversation has not been replaced by another since.
  TranscriptLoad(std::filesystem::path path, agent::bridge::Provider provider, uint64_t epoch);
  // The file is found on the reading thread too (a Codex session's file is looked for
  // among the rollouts); none found, or not a regular file, reads as none.
  TranscriptLoad(std::function<std::optional<std::filesystem::path>()> find, agent::bridge::Provider provider,
                 uint64_t epoch);
  ~TranscriptLoad();
  TranscriptLoad(const TranscriptLoad&) = delete;
  TranscriptLoad& operator=(const TranscriptLoad&) = delete;

  uint64_t epoch() const { return epoch_; }

  // A pane brought back at start keeps showing its stored conversation while the
  // transcript is read: once read, a transcript with messages replaces the first
  // `stored` messages of the whole conversation (what came meanwhile follows it), as it
  // would have replaced them had it been read at once. `turn` is the stored turn the
  // pane was given back (its prompt and whether it was stopped): while it is still the
  // pane's, its stop mark goes back on the transcript's reply, or it goes.
  struct Restore {
    size_t stored = 0;
    std::optional<std::pair<std::string, bool>> turn;
  };
  void set_restore(Restore restore) { restore_ = std::move(restore); }
  const std::optional<Restore>& restore() const { return restore_; }
  bool done() const { return done_.load(std::memory_order_acquire); }
  // Once done: the conversation (none when the file could not be read), given out
  // once; none while the reading goes on.
  std::optional<brackwin_core::state::Conversation> take();
  // Tests: blocks until the reading has ended.
  void wait();

 private:
  uint64_t epoch_;
  std::optional<Restore> restore_;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> done_{false};
  // Written by the worker before `done_`, read by the owner after it.
  std::optional<brackwin_core::state::Conversation> result_;
  std::thread worker_;
};

}  // namespace brackwin
