#pragma once
// The pairing overlay and its code slot.

#include <memory>
#include <optional>
#include <string>

#include "brackwin/relay_node/pairing.h"

namespace brackwin {

// Shared with the pair-code thread, which leaves its code there.
using PairingSlot = relay_node::PairCodeSlot;

struct RelayState {
  bool pairing = false;
  std::string pairing_text;
  std::shared_ptr<PairingSlot> pairing_slot = std::make_shared<PairingSlot>();
  // Why no code came (shown instead of the waiting text), with the request's reason.
  std::optional<relay_node::PairFailure> pairing_failure;
  std::string pairing_reason;
  // Set: the account service's failure behind the reason, worded in the window's language.
  std::optional<auth::ServiceFailure> pairing_cause{};
  // When the current request started (window clock, ms): no code by kPairCodeWait
  // after it is a failure too.
  double pairing_started_ms = 0;
};

}  // namespace brackwin
