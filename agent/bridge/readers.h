#pragma once
// The two threads every agent process gets: the stdout reader, which turns each line
// into events and makes sure a turn never ends silently, and the stderr watcher, which
// logs the agent's complaints and turns a few kinds into visible notices. Both are
// detached, own their pipe, and share only a channel sender (and, for Claude's stderr,
// the resume-failed flag) with the bridge.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string_view>

#include "agent/bridge/channel.h"
#include "agent/bridge/types.h"
#include "base/unique_fd.h"

namespace agent::bridge {

using EventSender = Sender<BridgeEvent>;
using EventReceiver = Receiver<BridgeEvent>;

struct ReaderLimits {
  // A longer stdout line is dropped up to its "\n" with one warning.
  size_t max_stdout_line = size_t{64} << 20;
  // A longer stderr line is cut.
  size_t max_stderr_line = size_t{64} << 10;
};

void spawn_reader(base::UniqueFd stdout_pipe, EventSender tx, Provider provider, ReaderLimits limits = {});
void spawn_stderr_logger(base::UniqueFd stderr_pipe, Provider provider,
                         std::shared_ptr<std::atomic<bool>> resume_failed, EventSender tx,
                         ReaderLimits limits = {});

// The stderr watcher's test for a certificate problem (on the lower-cased line).
bool is_certificate_problem(std::string_view lower_line);

}  // namespace agent::bridge
