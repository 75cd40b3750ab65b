/*
 * Lists the paired devices from the node's data directory and removes one in two steps, first from
 * the file and then from its live connections.
 */
#include "brackwin/relay_node/paired_devices.h"

#include "braklog/braklog.h"
#include "braklog/kept.h"
#include "brackwin/relay_node/log_target.h"
#include "brackwin/relay_node/relay_node.h"
#include "relay/quic/pairing_proof.h"

namespace brackwin::relay_node {

std::vector<PairedDevice> paired_devices() { return read_paired_devices(peers_file(node_data_dir())); }

base::Status remove_paired_device(const relay::quic::PublicKey& key) {
  // The file comes first, so a device that reconnects is no longer listed. A failure returns here
  // and closes nothing.
  TRY(PeerAllowlist::remove(peers_file(node_data_dir()), key));
  // At once rather than at the node's next look at the file.
  close_peer_connections([key](const relay::quic::PublicKey& k) { return k != key; });
  BRAKLOG_WARN_KEPT(kLogTarget, "relay 기기 페어링 해제 — key={} fingerprint={}", relay::quic::to_hex(key).substr(0, 16),
               relay::quic::key_fingerprint(key));
  return {};
}

}  // namespace brackwin::relay_node
