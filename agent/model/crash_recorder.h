#pragma once
// Where a worker reports a failure it caught instead of taking the process down. The
// process start-up keeps these as crash reports; tests record them.

#include <string_view>

namespace agent {

class CrashRecorder {
 public:
  virtual ~CrashRecorder() = default;
  // `kind` names the failure ("AgentWorkerPanic"), `message` says what happened.
  virtual void record(std::string_view kind, std::string_view message) = 0;
};

}  // namespace agent
