#pragma once
// The pairing overlay and its code slot.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace brackwin {

struct PairingSlot {
  std::mutex mutex;
  std::optional<std::string> text;
};

struct RelayState {
  bool pairing = false;
  std::string pairing_text;
  std::shared_ptr<PairingSlot> pairing_slot = std::make_shared<PairingSlot>();
};

}  // namespace brackwin
