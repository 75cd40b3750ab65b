#pragma once
// The node's identity on disk (relay_node.key: the raw 32-byte Ed25519 secret) and the
// list of paired device keys (relay_peers.json).

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "base/result.h"
#include "relay/quic/identity.h"

namespace brackwin::relay_node {

// The secret from `path` when it holds exactly 32 bytes (a file others may read is set
// to 0600 first, with a warning); otherwise a new random secret, written through a
// private file. When that write fails the new secret serves this run only.
base::Result<std::array<uint8_t, 32>> load_or_create_key(const std::filesystem::path& path);

// A paired device as relay_peers.json lists it.
struct PairedDevice {
  relay::quic::PublicKey key{};
  int64_t paired_at = 0;             // ms since the Unix epoch; 0 when not recorded
  std::optional<int64_t> last_seen;  // ms; absent in older files and before a first request
};

// Paired devices: pretty JSON [{"key":"<64 hex>","paired_at":<ms>,"last_seen":<ms>}]
// ("last_seen" optional), mode 0600. Re-read
// whenever the file's modification time or size changes, so removing an entry unpairs
// that device at its next connection. A damaged file is moved aside as
// "<name>.corrupt-<ms>" and counts as empty.
class PeerAllowlist {
 public:
  explicit PeerAllowlist(std::filesystem::path path) : path_(std::move(path)) {}
  bool contains(const relay::quic::PublicKey& key);
  // The listed keys as the file holds them now.
  std::vector<relay::quic::PublicKey> keys();
  // Adds a key (kept once) with the time it was paired.
  static base::Status trust(const std::filesystem::path& path, const relay::quic::PublicKey& key, int64_t paired_at_ms);
  // Takes a key off the list; removing a key not listed is no error.
  static base::Status remove(const std::filesystem::path& path, const relay::quic::PublicKey& key);
  // Records when a listed key was last served; a key not listed stays unlisted.
  static base::Status note_seen(const std::filesystem::path& path, const relay::quic::PublicKey& key, int64_t at_ms);

 private:
  void reload_if_changed();
  std::filesystem::path path_;
  std::mutex mu_;
  std::optional<std::pair<int64_t, uintmax_t>> seen_;  // mtime (ns) and size
  std::vector<relay::quic::PublicKey> keys_;
};

// Reads the list, moving a damaged file aside.
std::vector<relay::quic::PublicKey> read_allowlist(const std::filesystem::path& path);
std::vector<PairedDevice> read_paired_devices(const std::filesystem::path& path);

}  // namespace brackwin::relay_node
