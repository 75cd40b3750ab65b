#include "brackwin/settings/account_share.h"

#include <map>
#include <mutex>

namespace brackwin {

std::shared_ptr<AccountShare> account_share(ui::App& app, bool signed_in) {
  // Keyed by app: tests run several apps in one process, each with windows of its own.
  // A weak entry lets a later app at the same address start afresh.
  static auto* shares = new std::map<ui::App*, std::weak_ptr<AccountShare>>();
  static auto* mu = new std::mutex();
  std::lock_guard lock(*mu);
  std::erase_if(*shares, [](const auto& entry) { return entry.second.expired(); });
  if (auto live = (*shares)[&app].lock()) return live;
  auto made = std::make_shared<AccountShare>();
  made->signed_in = signed_in;
  (*shares)[&app] = made;
  return made;
}

}  // namespace brackwin
