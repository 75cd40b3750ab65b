#pragma once
// Node and peer identities of the relay's QUIC endpoint: an Ed25519 key pair made from
// a 32-byte secret. A node id is the public key written as 64 lowercase hex digits.
//
// The secret never leaves this object except as the in-memory PEM that the TLS layer
// reads; every copy is zeroed when it is dropped.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace relay::quic {

using PublicKey = std::array<uint8_t, 32>;

// Lowercase hex of any bytes.
std::string to_hex(std::span<const uint8_t> bytes);
// 64 hex digits (either case) as a key; nothing for anything else.
std::optional<PublicKey> parse_node_id(std::string_view hex);

// 32 bytes from the kernel's CSPRNG (getrandom).
base::Result<std::array<uint8_t, 32>> random_secret();
// Fills `out` from the kernel's CSPRNG; false when it cannot.
bool fill_random(std::span<uint8_t> out);
// Zeroes memory in a way the compiler keeps.
void wipe(std::span<uint8_t> bytes);

class Identity {
 public:
  // The key pair of an Ed25519 secret of exactly 32 bytes.
  static base::Result<Identity> from_secret(std::span<const uint8_t> secret);
  // A key pair from a fresh random secret.
  static base::Result<Identity> generate();

  Identity(const Identity& other);
  Identity& operator=(const Identity& other);
  ~Identity();

  const PublicKey& public_key() const { return public_; }
  std::string node_id() const { return to_hex(public_); }
  // The raw secret, for writing the key file; the caller wipes its copy.
  std::array<uint8_t, 32> secret() const { return secret_; }

  // SubjectPublicKeyInfo and PKCS#8 private key, PEM, as the TLS layer reads them.
  std::string public_pem() const;
  // The caller wipes the returned text after use.
  std::string private_pem() const;

 private:
  Identity() = default;
  std::array<uint8_t, 32> secret_{};
  PublicKey public_{};
};

// The 32 key bytes of a DER SubjectPublicKeyInfo that holds an Ed25519 key; nothing
// for any other key or encoding.
std::optional<PublicKey> ed25519_from_spki(std::span<const uint8_t> der);

}  // namespace relay::quic
