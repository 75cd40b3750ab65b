/*
 * Computes and checks the keyed hash that proves possession of a pairing secret, and shortens keys
 * to fingerprints people can compare. A check decodes the hex it is given, recomputes the proof
 * from its own secret and keys, and compares the two.
 */
#include "relay/quic/pairing_proof.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

namespace relay::quic {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

PairingProof pairing_proof(std::span<const uint8_t> secret, const PublicKey& device, const PublicKey& node) {
  // The two 32-byte keys fill this exactly, device first. Swapping them gives a different proof,
  // so both sides must keep this order.
  std::array<uint8_t, 64> message{};
  std::copy(device.begin(), device.end(), message.begin());
  std::copy(node.begin(), node.end(), message.begin() + 32);
  PairingProof out{};
  unsigned len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), message.data(), message.size(), out.data(),
       &len);
  return out;
}

bool pairing_proof_matches(std::span<const uint8_t> secret, const PublicKey& device, const PublicKey& node,
                           std::string_view proof_hex) {
  if (proof_hex.size() != 64) return false;
  PairingProof given{};
  for (size_t i = 0; i < given.size(); ++i) {
    int hi = hex_digit(proof_hex[2 * i]);
    int lo = hex_digit(proof_hex[2 * i + 1]);
    // A character that is not a hex digit comes back as -1. The pair "aF" gives 10 * 16 + 15 =
    // 175.
    if (hi < 0 || lo < 0) return false;
    given[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  PairingProof expected = pairing_proof(secret, device, node);
  bool same = CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
  wipe(expected);
  return same;
}

std::string key_fingerprint(const PublicKey& key) {
  std::array<uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(key.data(), key.size(), digest.data());
  std::string hex = to_hex(std::span<const uint8_t>(digest.data(), 6));
  return hex.substr(0, 4) + "-" + hex.substr(4, 4) + "-" + hex.substr(8, 4);
}

}  // namespace relay::quic
