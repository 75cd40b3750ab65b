#pragma once
// The pairing overlay and its code slot.

#include <memory>
#include <string>

#include "brackwin/relay_node/pairing.h"

namespace brackwin {

// Shared with the pair-code thread, which leaves its code there.
using PairingSlot = relay_node::PairCodeSlot;

struct RelayState {
  bool pairing = false;
  std::string pairing_text;
  std::shared_ptr<PairingSlot> pairing_slot = std::make_shared<PairingSlot>();
};

}  // namespace brackwin
