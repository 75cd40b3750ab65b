#pragma once
// The devices paired with this desktop, as Settings lists them, and their removal.
//
//   for (const auto& d : relay_node::paired_devices()) show(key_fingerprint(d.key), d.paired_at, d.last_seen);
//   relay_node::remove_paired_device(key);   // its connections end within a second
//
// Both read and write relay_peers.json in the node's data directory; callable from any
// thread (the UI thread in practice).

#include <vector>

#include "base/result.h"
#include "brackwin/relay_node/key_file.h"
#include "relay/quic/identity.h"

namespace brackwin::relay_node {

std::vector<PairedDevice> paired_devices();

// Takes the device off the list and ends its connections and subscriptions; its next
// connection is refused. Logged as a warning, so a filtered log keeps it.
base::Status remove_paired_device(const relay::quic::PublicKey& key);

}  // namespace brackwin::relay_node
