#pragma once
// What a device shows to be paired: that it holds the secret the pairing modal put in
// its QR code, without sending the secret. The proof is HMAC-SHA256 keyed with that
// secret over the device's public key and then the node's, so a proof seen on the wire
// pairs neither another key nor another node.
//
//   auto proof = pairing_proof(secret, device_key, node_key);     // the device
//   bool ok = pairing_proof_matches(secret, device_key, node_key, proof_hex);  // the node
//
// Also the short fingerprint both sides show for a key, so the user can tell which
// device was paired.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "relay/quic/identity.h"

namespace relay::quic {

inline constexpr size_t kPairingSecretBytes = 16;
using PairingSecret = std::array<uint8_t, kPairingSecretBytes>;
using PairingProof = std::array<uint8_t, 32>;

PairingProof pairing_proof(std::span<const uint8_t> secret, const PublicKey& device, const PublicKey& node);

// `proof_hex` is the proof as 64 hex digits; anything else does not match. Compared in
// constant time.
bool pairing_proof_matches(std::span<const uint8_t> secret, const PublicKey& device, const PublicKey& node,
                           std::string_view proof_hex);

// The first 6 bytes of the key's SHA-256 as three groups of 4 lowercase hex digits
// ("3f9a-01bc-77d2").
std::string key_fingerprint(const PublicKey& key);

}  // namespace relay::quic
