#pragma once
// What a connection needs from the socket that carries it: sending datagrams and
// routing the connection ids it hands out back to itself.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <asio.hpp>
#include <gnutls/gnutls.h>

namespace relay::quic {
class Connection;
}

namespace relay::quic::detail {

// The length of every connection id this side hands out: the only length a short
// header addressed to us carries.
inline constexpr size_t kCidLen = 18;

class Host {
 public:
  virtual ~Host() = default;
  virtual void send_datagram(const asio::ip::udp::endpoint& to, std::span<const uint8_t> bytes) = 0;
  virtual void add_cid(const std::string& cid, const std::shared_ptr<Connection>& conn) = 0;
  virtual void remove_cid(const std::string& cid) = 0;
  // The connection has ended; the host drops its reference.
  virtual void connection_ended(Connection* conn) = 0;
};

// One credentials object shared by the connections of an endpoint or client.
struct TlsCredentials {
  gnutls_certificate_credentials_t cred = nullptr;
  ~TlsCredentials() {
    if (cred) gnutls_certificate_free_credentials(cred);
  }
};

}  // namespace relay::quic::detail
