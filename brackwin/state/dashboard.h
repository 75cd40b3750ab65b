#pragma once
// The dashboard's refresh bookkeeping; its slots belong to the dashboard layer.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace brackwin {

struct DashboardState {
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  bool busy = false;
  std::optional<std::string> last_root;
  uint64_t last_refresh_tick = 0;
};

}  // namespace brackwin
