#pragma once
// The named way to let a failure go: where a caller cannot do anything about a failed
// Status or Result (a best-effort save, a notification nobody waits for), it hands it
// to log_if_error instead of discarding it, so the failure leaves a trace in the log.
//
//   braklog::log_if_error(save_index(index), "brackwin_core::session", "session index save");
//   // on failure: WARN brackwin_core::session] session index save failed: write …: Permission denied
//
// It lives in braklog rather than base because base sits below the logger.

#include <string_view>

#include "base/result.h"

namespace braklog {

// Writes "<what> failed: <chain>" at warn under `target` when `status` failed.
// Returns whether it succeeded.
bool log_if_error(const base::Status& status, std::string_view target, std::string_view what);

template <typename T>
bool log_if_error(const base::Result<T>& result, std::string_view target, std::string_view what) {
  if (result.ok()) return true;
  return log_if_error(base::Status(result.error()), target, what);
}

}  // namespace braklog
