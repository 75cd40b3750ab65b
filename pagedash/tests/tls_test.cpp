// HTTPS against a loopback TLS server whose certificates the test makes itself.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "pagedash/net.h"
#include "pagedash/net_testing.h"

namespace pagedash::net {
namespace {

// The smart pointers carry OpenSSL's own free functions, so copies of a Cert share one key and one
// certificate, and the last copy frees them. The PEM text is what a test registers as a trust
// anchor.
struct Cert {
  std::shared_ptr<EVP_PKEY> key;
  std::shared_ptr<X509> cert;
  std::string pem;
};

// A self-signed P-256 certificate for one DNS name.
Cert make_cert(const std::string& dns) {
  Cert c;
  c.key.reset(EVP_EC_gen("P-256"), EVP_PKEY_free);
  c.cert.reset(X509_new(), X509_free);
  X509* x = c.cert.get();
  // The version field counts from zero: 2 means X.509 v3, the version that allows the extensions
  // added below.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  // Starting an hour in the past and ending an hour ahead keeps the certificate valid at handshake
  // time.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_set_pubkey(x, c.key.get());
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(dns.c_str()), -1, -1,
                             0);
  // Issuer equal to subject, with the signature made by the certificate's own key, is what makes
  // it self-signed.
  X509_set_issuer_name(x, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  std::string san = "DNS:" + dns;
  // The alternative name is what host checking compares, for example "DNS:localhost".
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, san.c_str()},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    // X509_add_ext stores a copy, so the extension made here still has to be freed. Position -1
    // appends it.
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Signing comes last because the signature covers every field set above; a later change would
  // invalidate it.
  X509_sign(x, c.key.get(), EVP_sha256());
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(bio.get(), x);
  char* data = nullptr;
  // The pointer refers to memory owned by the BIO, so the text is copied out before the BIO is
  // freed on return.
  long len = BIO_get_mem_data(bio.get(), &data);
  c.pem.assign(data, static_cast<size_t>(len));
  return c;
}

// Serves one connection: handshake, read the request head, answer "hello".
class TlsServer {
 public:
  TlsServer(const Cert& cert, int max_version) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    // OpenSSL 3 refuses TLS 1.1 at higher security levels. Level 0 lets the server offer it, so
    // that a refusal comes from the client.
    SSL_CTX_set_security_level(ctx_, 0);
    SSL_CTX_set_min_proto_version(ctx_, TLS1_VERSION);
    SSL_CTX_set_max_proto_version(ctx_, max_version);
    SSL_CTX_use_certificate(ctx_, cert.cert.get());
    SSL_CTX_use_PrivateKey(ctx_, cert.key.get());
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The socket was bound to port 0, so the kernel chose the port; it has to be read back for
    // url().
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 4);
    // Listening has already begun, so a client may connect as soon as the constructor returns,
    // even before this thread reaches accept.
    thread_ = std::thread([this] {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, c);
      if (SSL_accept(ssl) == 1) {
        std::string req;
        char buf[4096];
        while (req.find("\r\n\r\n") == std::string::npos) {
          int n = SSL_read(ssl, buf, sizeof buf);
          if (n <= 0) break;
          req.append(buf, static_cast<size_t>(n));
        }
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
        SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
      ::close(c);
    });
  }
  // Shutting the listening socket down wakes a thread still blocked in accept. The join comes
  // before the two releases because the thread uses both the socket and the context.
  ~TlsServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
    SSL_CTX_free(ctx_);
  }
  std::string url() const { return "https://localhost:" + std::to_string(port_) + "/"; }

 private:
  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

TEST(FetchTlsCerts, NameMismatchAndOldProtocolGiveNothing) {
  Cert localhost = make_cert("localhost");
  Cert other = make_cert("other.test");
  // It has the same name as the first certificate but its own key, and it is never registered, so
  // only trust can fail.
  Cert unknown = make_cert("localhost");
  // Both certificates are trusted: only the host name or the version can fail.
  testing::add_trust_anchor(localhost.pem);
  testing::add_trust_anchor(other.pem);
  {
    TlsServer ok(localhost, TLS1_3_VERSION);
    EXPECT_EQ(fetch(ok.url(), 4), "hello");
  }
  {
    TlsServer tls12(localhost, TLS1_2_VERSION);
    EXPECT_EQ(fetch(tls12.url(), 4), "hello");
  }
  {
    TlsServer wrong_name(other, TLS1_3_VERSION);
    // The URL asks for localhost while the certificate names other.test.
    EXPECT_EQ(fetch(wrong_name.url(), 4), std::nullopt);
  }
  {
    TlsServer tls11(localhost, TLS1_1_VERSION);
    EXPECT_EQ(fetch(tls11.url(), 4), std::nullopt);
  }
  {
    TlsServer untrusted(unknown, TLS1_3_VERSION);
    EXPECT_EQ(fetch(untrusted.url(), 4), std::nullopt);
  }
}

TEST(FetchTlsCerts, MissingRootBundleGivesNothing) {
  Cert localhost = make_cert("localhost");
  testing::set_root_bundle_path("/nonexistent/bundle.crt");
  TlsServer server(localhost, TLS1_3_VERSION);
  EXPECT_EQ(fetch(server.url(), 4), std::nullopt);
}

}  // namespace
}  // namespace pagedash::net
