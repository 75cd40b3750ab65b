/*
 * Creates and converts Ed25519 identities: a 32-byte secret, the public key derived from it, and
 * their hex, PEM and DER forms. Secrets come from the system's random source or from the caller,
 * and the public half is computed by OpenSSL, so the two match. Temporary buffers that held a
 * secret are wiped after use, as is an identity when it is destroyed.
 */
#include "relay/quic/identity.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <openssl/evp.h>

#include "base/base64.h"

namespace relay::quic {

namespace {

// Fixed DER prefixes of an Ed25519 key (RFC 8410): a 44-byte SPKI and a 48-byte PKCS#8.
constexpr std::array<uint8_t, 12> kSpkiPrefix = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03,
                                                 0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};
constexpr std::array<uint8_t, 16> kPkcs8Prefix = {0x30, 0x2e, 0x02, 0x01, 0x00, 0x30,
                                                  0x05, 0x06, 0x03, 0x2b, 0x65, 0x70,
                                                  0x04, 0x22, 0x04, 0x20};

// Writes the base64 body as one line, which PEM allows up to 64 characters: the 48-byte private
// form gives exactly 64 and the 44-byte public form 60.
std::string pem(std::string_view label, std::span<const uint8_t> der) {
  std::string body = base::base64::encode(der);
  std::string out = "-----BEGIN " + std::string(label) + "-----\n" + body + "\n-----END " +
                    std::string(label) + "-----\n";
  // Only the intermediate text is wiped; the result holds the same key and belongs to the caller.
  wipe(std::span<uint8_t>(reinterpret_cast<uint8_t*>(body.data()), body.size()));
  return out;
}

}  // namespace

std::string to_hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xf]);
  }
  return out;
}

// Takes exactly 64 hex digits in either case; "a7" gives 10 << 4 | 7 = 167. Whether the bytes form
// a usable Ed25519 key is not checked.
std::optional<PublicKey> parse_node_id(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  PublicKey key{};
  for (size_t i = 0; i < 32; ++i) {
    int hi = nibble(hex[2 * i]);
    int lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    key[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return key;
}

// getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop goes
// on from what it has. After false the buffer may be partly filled and errno holds the cause,
// which random_secret() reports.
bool fill_random(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

base::Result<std::array<uint8_t, 32>> random_secret() {
  std::array<uint8_t, 32> secret{};
  if (!fill_random(secret)) return base::Error::from_errno("getrandom", errno);
  return secret;
}

void wipe(std::span<uint8_t> bytes) {
  // Unlike a plain memset, explicit_bzero is not optimised away when the buffer is never read
  // again.
  if (!bytes.empty()) ::explicit_bzero(bytes.data(), bytes.size());
}

base::Result<Identity> Identity::from_secret(std::span<const uint8_t> secret) {
  if (secret.size() != 32) {
    return base::Error("Ed25519 secret must be 32 bytes", base::ErrorKind::InvalidData);
  }
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, secret.data(), 32);
  if (!key) return base::Error("Ed25519 key derivation failed");
  Identity id;
  size_t len = id.public_.size();
  bool ok = EVP_PKEY_get_raw_public_key(key, id.public_.data(), &len) == 1 && len == 32;
  // Freed before ok is tested, so the failure path releases the key too.
  EVP_PKEY_free(key);
  if (!ok) return base::Error("Ed25519 public key derivation failed");
  std::copy(secret.begin(), secret.end(), id.secret_.begin());
  return id;
}

base::Result<Identity> Identity::generate() {
  TRY_ASSIGN(secret, random_secret());
  auto id = from_secret(secret);
  // from_secret() made its own copy, so this one is wiped whether or not it succeeded.
  wipe(secret);
  return id;
}

Identity::Identity(const Identity& other) : secret_(other.secret_), public_(other.public_) {}

Identity& Identity::operator=(const Identity& other) {
  secret_ = other.secret_;
  public_ = other.public_;
  return *this;
}

// Every copy of an identity has its own secret and wipes just that one.
Identity::~Identity() { wipe(secret_); }

std::string Identity::public_pem() const {
  std::vector<uint8_t> der(kSpkiPrefix.begin(), kSpkiPrefix.end());
  der.insert(der.end(), public_.begin(), public_.end());
  return pem("PUBLIC KEY", der);
}

std::string Identity::private_pem() const {
  std::array<uint8_t, 48> der{};
  std::copy(kPkcs8Prefix.begin(), kPkcs8Prefix.end(), der.begin());
  std::copy(secret_.begin(), secret_.end(), der.begin() + kPkcs8Prefix.size());
  std::string out = pem("PRIVATE KEY", der);
  // The array held the raw secret after the prefix, so it is wiped before it goes out of scope.
  wipe(der);
  return out;
}

// Accepts only the exact 44-byte encoding that public_pem() wraps: a 12-byte prefix compared byte
// for byte, then the 32 key bytes. Another length or algorithm gives nullopt.
std::optional<PublicKey> ed25519_from_spki(std::span<const uint8_t> der) {
  if (der.size() != kSpkiPrefix.size() + 32) return std::nullopt;
  if (!std::equal(kSpkiPrefix.begin(), kSpkiPrefix.end(), der.begin())) return std::nullopt;
  PublicKey key{};
  std::copy(der.begin() + kSpkiPrefix.size(), der.end(), key.begin());
  return key;
}

}  // namespace relay::quic
