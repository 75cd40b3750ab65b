#pragma once
// The dashboard's metrics loader: reads a project's ".brackwin/dashboard.local.toml",
// picks its first complete `[[project]]` entry, asks that project's own admin API for
// the last 30 days of revenue analytics and turns the answer into six metric cards, or
// into a setup hint or an error message.
//
//   brackwin::dashboard::Dashboard d = brackwin::dashboard::load(project_folder);
//   if (d.message) show(*d.message); else for (auto& w : d.widgets) draw(w);
//
// `load` blocks (up to the request time-out) and keeps no state: it runs on the
// dashboard's refresh thread, never on the UI thread. The token is never logged. What
// it decides from the file's and the answer's bytes lives in metrics.h.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "base/http.h"
#include "base/result.h"
#include "brackwin/dashboard/metrics.h"

namespace brackwin::dashboard {

// The whole exchange with the admin API, connect and redirects included.
inline constexpr std::chrono::milliseconds kRequestTimeout{12'000};
// At most this many redirects are followed.
inline constexpr int kMaxRedirects = 4;
// An answer longer than this is refused rather than held in memory.
inline constexpr size_t kBodyLimit = size_t{16} << 20;

struct LoadOptions {
  // Now, for today's date in the local time zone (null: the system clock).
  std::function<std::chrono::system_clock::time_point()> now;
  // The budget of the whole exchange.
  std::chrono::milliseconds timeout = kRequestTimeout;
  // Extra trusted CA certificate(s), PEM (tests' HTTPS stubs).
  std::string ca_pem;
  // The HTTP client (null: base::http::fetch).
  std::function<base::Result<base::http::Response>(const base::http::Request&)> fetch;
};

// Reads the project's configuration, asks its admin API and builds the cards. Never
// fails: every problem ends in one of the result shapes.
Dashboard load(const std::filesystem::path& root, const LoadOptions& options = {});

}  // namespace brackwin::dashboard
