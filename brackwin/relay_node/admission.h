#pragma once
// How a new device gets paired while the admission window (pairing.h) is open: it shows
// that it holds the secret the modal's QR code carries, and the node checks that proof.
//
//   std::string k = relay_node::pairing_secret_hex();          // into the QR code
//   relay_node::prove_pairing(device, node, proof_hex);        // the node, per proof
//   if (auto o = relay_node::pairing_outcome()) show(o->fingerprint);   // the modal
//
// Threads: the same process-wide state and mutex as the admission window; the proof is
// checked on the node's loop, the rest is read by the UI thread.

#include <optional>
#include <string>
#include <string_view>

#include "relay/quic/identity.h"

namespace brackwin::relay_node {

// Refused proofs (a wrong one, none, or another request) that close a pairing.
inline constexpr int kPairAttempts = 5;

// A new key's proof ("" when it sent none): right, it is written to relay_peers.json
// and the window closes; wrong, it counts against kPairAttempts. Paired, refused proofs
// and the closing they cause are logged as kept warnings.
bool prove_pairing(const relay::quic::PublicKey& peer, const relay::quic::PublicKey& node, std::string_view proof);

// The open window's secret as hex, for the QR code; "" while none is open.
std::string pairing_secret_hex();

// How the last pairing window ended, for the modal.
struct PairingOutcome {
  std::string fingerprint;  // set: a device was paired (its key's fingerprint)
  bool refused = false;     // closed after kPairAttempts refused proofs
  bool operator==(const PairingOutcome&) const = default;
};
// Since the window was last opened; nothing while it is open or after the modal closed it.
std::optional<PairingOutcome> pairing_outcome();

}  // namespace brackwin::relay_node
