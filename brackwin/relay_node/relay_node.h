#pragma once
// The relay node: one QUIC endpoint per process on the thread "relay-node", with an
// Ed25519 identity kept in the data directory, serving paired devices through the
// desktop bridge and registering with the account service every 30 s.
//
//   brackwin::relay_node::spawn();            // at start-up, and from the switch / pair button
//   for (auto& [session, text] : relay_node::drain_inbox()) ...   // the window tick
//
// The node starts at most once per process, when BRACKWIN_RELAY is present (any value)
// or the settings' remote_access is on, and then runs until quitting stops it. A start
// refused for an untrusted device list does not count: a later one tries again.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "brackwin/relay_node/desktop_bridge.h"
#include "brackwin/relay_node/inbox.h"
#include "brackwin/relay_node/pairing.h"
#include "brackwin/relay_node/registration.h"
#include "brackwin_core/trust_refusals.h"
#include "relay/quic/config.h"
#include "relay/quic/identity.h"

namespace brackwin::relay_node {

// A once-written text: empty until set.
class NodeIdSlot {
 public:
  bool set(std::string id);
  std::string get() const;

 private:
  std::atomic<std::string*> id_{nullptr};
};

// The node id once the endpoint is bound; "" before, and for good when binding failed.
extern NodeIdSlot NODE_ID;

struct NodeConfig {
  std::filesystem::path data_dir;  // empty: brackwin_core::session::data_dir()
  relay::quic::EndpointConfig endpoint = relay::quic::default_config();
  Registration registration;
  AdmissionOptions admission;
};

// Starts the node when it is wanted and not yet started; never fails towards the
// caller. Concurrent callers wait until the start-up body has run.
void spawn();
// The same with a configuration other than the production one (tests, probes).
void spawn(const NodeConfig& config);

// Starts the node now, whatever settings.json says: the pair button and the
// remote-access switch, whose window may not have saved the setting (a secondary window
// never writes it; a save may fail). Start-up keeps `spawn()`. Returns the refusal when
// the device list (or its folder) is not trusted, for the caller to say; it is also
// recorded with `brackwin_core::trust::refuse`.
std::optional<brackwin_core::trust::Refusal> spawn_wanted();
std::optional<brackwin_core::trust::Refusal> spawn_wanted(const NodeConfig& config);

// Quitting: closes the node's connections and its socket on its loop and ends the loop,
// waiting at most `wait` for that; no node starts afterwards. The node's threads end on
// their own (a registration request in flight is not waited for).
void stop(std::chrono::milliseconds wait);

// Lets keys not in relay_peers.json in (the pairing flow fills it); until set, only
// listed keys are admitted.
void set_admission_hook(std::function<bool(const relay::quic::PublicKey&)> hook);

// Closes the connections (and subscriptions) of paired devices whose key `keep`
// refuses; within a second, on the node's loop. Nothing while no node runs.
void close_peer_connections(std::function<bool(const relay::quic::PublicKey&)> keep);
// The data directory of the running node, or the data directory when none runs.
std::filesystem::path node_data_dir();

// relay_node.key, relay_peers.json and relay_node.addr in `data_dir`.
std::filesystem::path key_file(const std::filesystem::path& data_dir);
std::filesystem::path peers_file(const std::filesystem::path& data_dir);
std::filesystem::path addr_file(const std::filesystem::path& data_dir);

}  // namespace brackwin::relay_node
