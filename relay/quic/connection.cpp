/*
 * Drives one QUIC connection, either role, on top of ngtcp2 with GnuTLS for the handshake.
 * Datagrams enter through on_datagram(), ngtcp2 reports back through the static callbacks, which
 * update flags and buffers and call notify(), and flush() then sends what is due and rearms the
 * timer. The awaitable operations wait on those flags and test them again after each wake-up. One
 * stream is tracked, with received bytes in rx_ and outgoing chunks in tx_. Every ending runs
 * through terminate(), which frees the ngtcp2 and TLS state, so methods test closed_ before using
 * conn_.
 */
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "relay/quic/detail/host.h"
#include "relay/quic/detail/tls.h"
#include "relay/quic/endpoint.h"

namespace relay::quic {

namespace {

using detail::kCidLen;

// Must stay on steady_clock: update_timer() turns ngtcp2's expiry, counted from these values,
// straight back into a steady_timer time point.
ngtcp2_tstamp now_ts() {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Milliseconds to ngtcp2's nanoseconds: 30000 ms becomes 30,000,000,000. Zero stays zero, which as
// an idle time-out means none.
ngtcp2_duration to_duration(std::chrono::milliseconds ms) {
  return static_cast<ngtcp2_duration>(ms.count()) * NGTCP2_MILLISECONDS;
}

// Connection ids are raw bytes that may hold zeros, so the length is passed explicitly and the key
// isn't printable text.
std::string cid_key(const uint8_t* data, size_t len) {
  return std::string(reinterpret_cast<const char*>(data), len);
}

// The pointer is the self.get() handed to ngtcp2 when the connection was created; it holds no
// reference, so the Connection must outlive conn_.
Connection* from(void* user_data) { return static_cast<Connection*>(user_data); }

void rand_cb(uint8_t* dest, size_t len, const ngtcp2_rand_ctx*) {
  fill_random(std::span<uint8_t>(dest, len));
}

int get_new_cid_cb(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t cidlen, void* user) {
  return from(user)->on_new_cid(cid, token, cidlen);
}

int remove_cid_cb(ngtcp2_conn*, const ngtcp2_cid* cid, void* user) {
  from(user)->on_remove_cid(cid);
  return 0;
}

int recv_stream_data_cb(ngtcp2_conn*, uint32_t flags, int64_t stream_id, uint64_t, const uint8_t* data,
                        size_t len, void* user, void*) {
  return from(user)->on_stream_data(flags, stream_id, data, len);
}

int stream_open_cb(ngtcp2_conn*, int64_t stream_id, void* user) {
  from(user)->on_stream_open(stream_id);
  return 0;
}

int stream_close_cb(ngtcp2_conn*, uint32_t, int64_t stream_id, uint64_t, void* user, void*) {
  from(user)->on_stream_close(stream_id);
  return 0;
}

int stream_reset_cb(ngtcp2_conn*, int64_t stream_id, uint64_t, uint64_t, void* user, void*) {
  from(user)->on_stream_reset(stream_id);
  return 0;
}

int acked_cb(ngtcp2_conn*, int64_t stream_id, uint64_t offset, uint64_t len, void* user, void*) {
  from(user)->on_acked(stream_id, offset, len);
  return 0;
}

int handshake_completed_cb(ngtcp2_conn*, void* user) { return from(user)->on_handshake_completed(); }

int handshake_confirmed_cb(ngtcp2_conn*, void* user) {
  from(user)->on_handshake_confirmed();
  return 0;
}

// Nothing to do when the peer widens its window: the callback runs inside on_datagram(), whose
// flush() afterwards offers the waiting bytes again.
int extend_max_stream_data_cb(ngtcp2_conn*, int64_t, uint64_t, void*, void*) { return 0; }

// The two roles differ in how the first packet's keys are set up, in the client's handling of
// Retry, and in which event ends the handshake: a server settles it in on_handshake_completed(), a
// client in on_handshake_confirmed().
ngtcp2_callbacks make_callbacks(Connection::Role role) {
  ngtcp2_callbacks cb{};
  if (role == Connection::Role::Server) {
    cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  } else {
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  }
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.rand = rand_cb;
  cb.get_new_connection_id = get_new_cid_cb;
  cb.remove_connection_id = remove_cid_cb;
  cb.recv_stream_data = recv_stream_data_cb;
  cb.stream_open = stream_open_cb;
  cb.stream_close = stream_close_cb;
  cb.stream_reset = stream_reset_cb;
  cb.acked_stream_data_offset = acked_cb;
  cb.handshake_completed = handshake_completed_cb;
  if (role == Connection::Role::Client) cb.handshake_confirmed = handshake_confirmed_cb;
  cb.extend_max_stream_data = extend_max_stream_data_cb;
  return cb;
}

// The crypto helper finds the ngtcp2 connection from the TLS session through this, by way of
// conn_ref_, which has to keep its address as long as the session lives.
ngtcp2_conn* get_conn_cb(ngtcp2_crypto_conn_ref* ref) {
  return static_cast<Connection*>(ref->user_data)->raw();
}

bool random_cid(ngtcp2_cid& cid, size_t len) {
  cid.datalen = len;
  return fill_random(std::span<uint8_t>(cid.data, len));
}

}  // namespace

// signal_ is a timer used as a condition variable: set to the end of time, it never fires by
// itself, and waits on it end when notify() cancels them.
Connection::Connection(asio::any_io_executor executor, Params params)
    : executor_(executor),
      params_(std::move(params)),
      timer_(executor),
      signal_(executor, asio::steady_timer::time_point::max()) {}

// terminate() frees both and nulls the pointers, so this acts only on a connection that never got
// there, such as one whose set-up failed halfway.
Connection::~Connection() {
  if (conn_) ngtcp2_conn_del(conn_);
  if (session_) gnutls_deinit(session_);
}

// Needs conn_ to exist already, since the last step ties the TLS session to it. On an error the
// session stays in session_ for the destructor to free.
base::Status Connection::init_tls() {
  bool server = params_.role == Role::Server;
  // Both sides identify themselves by raw public keys instead of certificates. QUIC does without
  // TLS's EndOfEarlyData message, and with tickets off no session is resumed, so each connection
  // goes through the full key exchange and check.
  unsigned flags = (server ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_ENABLE_RAWPK |
                   GNUTLS_NO_END_OF_EARLY_DATA | GNUTLS_NO_TICKETS;
  int rv = gnutls_init(&session_, flags);
  if (rv != 0) return base::Error(fmt::format("gnutls_init: {}", gnutls_strerror(rv)));
  rv = gnutls_priority_set_direct(session_, detail::kPriority, nullptr);
  if (rv != 0) return base::Error(fmt::format("gnutls priority: {}", gnutls_strerror(rv)));
  rv = gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, params_.tls->cred);
  if (rv != 0) return base::Error(fmt::format("gnutls credentials: {}", gnutls_strerror(rv)));
  // Without this a client could finish the handshake without presenting a key, and there would be
  // nothing to pass to admit.
  if (server) gnutls_certificate_server_set_request(session_, GNUTLS_CERT_REQUIRE);
  gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(params_.alpn.data()),
                      static_cast<unsigned>(params_.alpn.size())};
  // Mandatory: a peer that offers no matching protocol name fails the handshake instead of
  // carrying on without one.
  rv = gnutls_alpn_set_protocols(session_, &alpn, 1, GNUTLS_ALPN_MANDATORY);
  if (rv != 0) return base::Error(fmt::format("gnutls alpn: {}", gnutls_strerror(rv)));
  conn_ref_.get_conn = get_conn_cb;
  conn_ref_.user_data = this;
  gnutls_session_set_ptr(session_, &conn_ref_);
  rv = server ? ngtcp2_crypto_gnutls_configure_server_session(session_)
              : ngtcp2_crypto_gnutls_configure_client_session(session_);
  if (rv != 0) return base::Error("ngtcp2 crypto session set-up failed");
  ngtcp2_conn_set_tls_native_handle(conn_, session_);
  return {};
}

// Sets up the state for a client's first packet but sends nothing; the reply goes out from flush()
// once that packet has been fed to on_datagram(). The steps that can fail come before the ids are
// registered, so a failed set-up leaves no entry with the host.
base::Result<std::shared_ptr<Connection>> Connection::make_server(
    asio::any_io_executor executor, Params params, const ngtcp2_pkt_hd& hd,
    const asio::ip::udp::endpoint& local, const asio::ip::udp::endpoint& remote, const ngtcp2_cid* odcid) {
  std::shared_ptr<Connection> self(new Connection(executor, std::move(params)));
  const EndpointConfig& config = self->params_.config;
  ngtcp2_path_storage_init(&self->path_, local.data(), static_cast<ngtcp2_socklen>(local.size()),
                           remote.data(), static_cast<ngtcp2_socklen>(remote.size()), nullptr);
  ngtcp2_cid scid;
  if (!random_cid(scid, kCidLen)) return base::Error("getrandom failed");

  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = now_ts();
  settings.handshake_timeout = to_duration(config.handshake_timeout);

  ngtcp2_transport_params tp;
  ngtcp2_transport_params_default(&tp);
  // The peer gets a single bidirectional stream and no others. Its window is never extended on
  // this side, so request_window bounds all the bytes it may ever send: with the default 65537,
  // byte 65538 is not permitted.
  tp.initial_max_streams_bidi = 1;
  tp.initial_max_streams_uni = 0;
  tp.initial_max_stream_data_bidi_remote = config.request_window;
  tp.initial_max_stream_data_bidi_local = 0;
  tp.initial_max_stream_data_uni = 0;
  tp.initial_max_data = config.request_window;
  tp.max_idle_timeout = to_duration(config.idle_timeout);
  // odcid is given when the client comes back after a Retry. hd.dcid is then the id the Retry
  // chose, and odcid the one the client picked at first. The client compares both with what it saw
  // and drops the handshake on a mismatch, so they must not be swapped.
  if (odcid) {
    tp.original_dcid = *odcid;
    tp.retry_scid = hd.dcid;
    tp.retry_scid_present = 1;
  } else {
    tp.original_dcid = hd.dcid;
  }
  tp.stateless_reset_token_present = 1;
  if (ngtcp2_crypto_generate_stateless_reset_token(tp.stateless_reset_token,
                                                   self->params_.static_secret.data(),
                                                   self->params_.static_secret.size(), &scid) != 0) {
    return base::Error("stateless reset token failed");
  }

  ngtcp2_callbacks cb = make_callbacks(Role::Server);
  int rv = ngtcp2_conn_server_new(&self->conn_, &hd.scid, &scid, &self->path_.path, hd.version, &cb,
                                  &settings, &tp, nullptr, self.get());
  if (rv != 0) return base::Error(fmt::format("ngtcp2_conn_server_new: {}", ngtcp2_strerror(rv)));
  TRY(self->init_tls());
  // Two ids lead here: our own, which the client uses once it has seen a reply, and the one it
  // made up for its first packets, which it may still repeat until then.
  self->cids_.insert(cid_key(scid.data, scid.datalen));
  self->cids_.insert(cid_key(hd.dcid.data, hd.dcid.datalen));
  for (const auto& cid : self->cids_) self->params_.host->add_cid(cid, self);
  return self;
}

// Unlike make_server(), this sends at once: the closing flush() puts out the first handshake
// packet and arms the timer. If that flush fails, the connection is returned already closed, and
// handshake() reports why.
base::Result<std::shared_ptr<Connection>> Connection::make_client(
    asio::any_io_executor executor, Params params, const asio::ip::udp::endpoint& local,
    const asio::ip::udp::endpoint& remote) {
  std::shared_ptr<Connection> self(new Connection(executor, std::move(params)));
  const EndpointConfig& config = self->params_.config;
  ngtcp2_path_storage_init(&self->path_, local.data(), static_cast<ngtcp2_socklen>(local.size()),
                           remote.data(), static_cast<ngtcp2_socklen>(remote.size()), nullptr);
  ngtcp2_cid scid, dcid;
  if (!random_cid(scid, kCidLen) || !random_cid(dcid, kCidLen)) return base::Error("getrandom failed");

  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = now_ts();
  settings.handshake_timeout = to_duration(config.handshake_timeout);

  ngtcp2_transport_params tp;
  ngtcp2_transport_params_default(&tp);
  // The node may open no streams; only the stream opened here gets room, 4 MiB to begin with (4 <<
  // 20 = 4194304 bytes). on_stream_data() extends it as bytes arrive, so a longer response still
  // gets through.
  tp.initial_max_streams_bidi = 0;
  tp.initial_max_streams_uni = 0;
  tp.initial_max_stream_data_bidi_local = 4u << 20;
  tp.initial_max_stream_data_bidi_remote = 0;
  tp.initial_max_stream_data_uni = 0;
  tp.initial_max_data = 4u << 20;
  tp.max_idle_timeout = to_duration(config.idle_timeout);

  ngtcp2_callbacks cb = make_callbacks(Role::Client);
  int rv = ngtcp2_conn_client_new(&self->conn_, &dcid, &scid, &self->path_.path, NGTCP2_PROTO_VER_V1,
                                  &cb, &settings, &tp, nullptr, self.get());
  if (rv != 0) return base::Error(fmt::format("ngtcp2_conn_client_new: {}", ngtcp2_strerror(rv)));
  if (config.keep_alive.count() > 0) {
    ngtcp2_conn_set_keep_alive_timeout(self->conn_, to_duration(config.keep_alive));
  }
  TRY(self->init_tls());
  self->cids_.insert(cid_key(scid.data, scid.datalen));
  for (const auto& cid : self->cids_) self->params_.host->add_cid(cid, self);
  self->flush();
  return self;
}

// ---- callbacks ----

int Connection::on_new_cid(ngtcp2_cid* cid, uint8_t* token, size_t cidlen) {
  if (!random_cid(*cid, cidlen)) return NGTCP2_ERR_CALLBACK_FAILURE;
  // A server derives the reset token from its static secret and the id, so it can compute the same
  // token again from the id alone. A client keeps no such secret and uses random bytes.
  if (params_.role == Role::Server) {
    if (ngtcp2_crypto_generate_stateless_reset_token(token, params_.static_secret.data(),
                                                     params_.static_secret.size(), cid) != 0) {
      return NGTCP2_ERR_CALLBACK_FAILURE;
    }
  } else if (!fill_random(std::span<uint8_t>(token, NGTCP2_STATELESS_RESET_TOKENLEN))) {
    return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  std::string key = cid_key(cid->data, cid->datalen);
  // Packets addressed to the new id reach this connection only once the host knows it; cids_
  // remembers it so that terminate() can take it out again.
  cids_.insert(key);
  if (params_.host) params_.host->add_cid(key, shared_from_this());
  return 0;
}

void Connection::on_remove_cid(const ngtcp2_cid* cid) {
  std::string key = cid_key(cid->data, cid->datalen);
  cids_.erase(key);
  if (params_.host) params_.host->remove_cid(key);
}

// Runs during the TLS handshake, where -1 makes it fail. The peer only sees a TLS alert; the text
// kept in handshake_error_ is what handshake() returns locally, ahead of ngtcp2's own message.
int Connection::on_verify_peer(gnutls_session_t session) {
  if (gnutls_certificate_type_get2(session, GNUTLS_CTYPE_PEERS) != GNUTLS_CRT_RAWPK) {
    handshake_error_ = "peer did not present a raw public key";
    return -1;
  }
  unsigned count = 0;
  const gnutls_datum_t* peers = gnutls_certificate_get_peers(session, &count);
  if (!peers || count != 1) {
    handshake_error_ = "peer did not present a key";
    return -1;
  }
  auto key = ed25519_from_spki(std::span<const uint8_t>(peers[0].data, peers[0].size));
  if (!key) {
    handshake_error_ = "peer key is not Ed25519";
    return -1;
  }
  // Only a connection given an expected key pins it; otherwise any Ed25519 key passes here, and on
  // a server admit decides later.
  if (params_.expected && *params_.expected != *key) {
    handshake_error_ = "peer key does not match the expected node id";
    return -1;
  }
  peer_key_ = key;
  return 0;
}

int Connection::on_handshake_completed() {
  // peer_key_ is set only at the end of on_verify_peer(), so this stops a handshake that completed
  // without that check.
  if (!peer_key_) {
    handshake_error_ = "peer key not verified";
    return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  // A missing admit function refuses everyone. The result is still 0, because a failure would end
  // the connection with a transport error; on_datagram() sees rejected_ once ngtcp2 has returned
  // and closes with kCloseNotAdmitted.
  if (params_.role == Role::Server && (!params_.admit || !params_.admit(*peer_key_))) {
    rejected_ = true;
    handshake_error_ = "peer not allowed";
    notify();
    return 0;
  }
  // A client counts the handshake as done only once the node confirmed it, which it
  // does after checking the client's key.
  if (params_.role == Role::Server) {
    handshake_done_ = true;
    notify();
  }
  return 0;
}

void Connection::on_handshake_confirmed() {
  handshake_done_ = true;
  notify();
}

void Connection::on_stream_open(int64_t stream_id) {
  // The first stream the peer opens becomes the connection's only one; events for other ids are
  // ignored.
  if (params_.role == Role::Server && stream_id_ < 0 && !rejected_) {
    stream_id_ = stream_id;
    notify();
  }
}

int Connection::on_stream_data(uint32_t flags, int64_t stream_id, const uint8_t* data, size_t len) {
  if (rejected_) return 0;
  if (stream_id_ < 0 && params_.role == Role::Server) stream_id_ = stream_id;
  if (stream_id != stream_id_) return 0;
  size_t limit = params_.role == Role::Server ? params_.config.request_window : SIZE_MAX;
  // A piece that would pass the limit is dropped whole, not cut, so rx_ never holds more than the
  // limit and rx_overflow_ records that the data is incomplete.
  if (rx_.size() + len > limit) {
    rx_overflow_ = true;
  } else {
    rx_.insert(rx_.end(), data, data + len);
  }
  // The client hands back credit for both the stream and the connection as soon as bytes arrive.
  // The server gives none back, which is what keeps a request within its window.
  if (params_.role == Role::Client) {
    ngtcp2_conn_extend_max_stream_offset(conn_, stream_id, len);
    ngtcp2_conn_extend_max_offset(conn_, len);
  }
  // The end mark may come with the last bytes or alone with len 0, so it is looked at whatever the
  // length.
  if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) rx_end_ = true;
  notify();
  return 0;
}

void Connection::on_stream_reset(int64_t stream_id) {
  if (stream_id == stream_id_) {
    rx_reset_ = true;
    notify();
  }
}

void Connection::on_stream_close(int64_t stream_id) {
  if (stream_id == stream_id_) {
    stream_closed_ = true;
    notify();
  }
}

// ngtcp2 points into the chunks for retransmission until they are acknowledged, so a chunk is
// freed only when all of it is. With tx_base_ at 0, chunks of 100 and 50 bytes and an
// acknowledgement up to 120, the first goes and tx_base_ becomes 100; the second ends at 150 and
// stays. The notify() lets a write_all() waiting for room look again.
void Connection::on_acked(int64_t stream_id, uint64_t offset, uint64_t len) {
  if (stream_id != stream_id_) return;
  uint64_t acked = offset + len;
  while (!tx_.empty() && tx_base_ + tx_.front().size() <= acked &&
         tx_base_ + tx_.front().size() <= tx_sent_) {
    tx_base_ += tx_.front().size();
    tx_.pop_front();
  }
  notify();
}

// ---- packets ----

void Connection::on_datagram(std::span<const uint8_t> data, const asio::ip::udp::endpoint& local,
                             const asio::ip::udp::endpoint& remote) {
  if (closed_ || !conn_) return;
  ngtcp2_path path{};
  path.local.addr = const_cast<ngtcp2_sockaddr*>(local.data());
  path.local.addrlen = static_cast<ngtcp2_socklen>(local.size());
  path.remote.addr = const_cast<ngtcp2_sockaddr*>(remote.data());
  path.remote.addrlen = static_cast<ngtcp2_socklen>(remote.size());
  ngtcp2_pkt_info pi{};
  // Handling the packet can end in terminate(), where the host may let go of its reference; this
  // one keeps the object alive until the method returns.
  auto keep = shared_from_this();
  int rv = ngtcp2_conn_read_pkt(conn_, &path, &pi, data.data(), data.size(), now_ts());
  if (rv != 0) {
    fail_read_packet(rv);
    return;
  }
  // Closing frees conn_, which would pull it from under ngtcp2 inside a callback, so the refusal
  // waits until the read has returned.
  if (rejected_) {
    close(kCloseNotAdmitted);
    return;
  }
  flush();
}

// Turns a failed read into an ending: silent when the peer has already closed or ngtcp2 says to
// drop the connection, otherwise with a close packet that carries the TLS alert or the transport
// error.
void Connection::fail_read_packet(int rv) {
  std::string reason = handshake_error_.empty() ? ngtcp2_strerror(rv) : handshake_error_;
  // Draining means the peer sent a close, which must not be answered. A close with
  // kCloseNotAdmitted, for one, reads "closed by peer (application error 257)". It also becomes
  // the handshake error if the handshake was still open.
  if (rv == NGTCP2_ERR_DRAINING) {
    ngtcp2_connection_close_error remote;
    ngtcp2_conn_get_connection_close_error(conn_, &remote);
    std::string text = remote.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION
                           ? fmt::format("closed by peer (application error {})", remote.error_code)
                           : fmt::format("closed by peer (transport error {})", remote.error_code);
    if (!handshake_done_ && handshake_error_.empty()) handshake_error_ = text;
    terminate(text);
    return;
  }
  if (rv == NGTCP2_ERR_DROP_CONN || rv == NGTCP2_ERR_CLOSING) {
    terminate(reason);
    return;
  }
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_default(&ccerr);
  if (rv == NGTCP2_ERR_CRYPTO) {
    ngtcp2_connection_close_error_set_transport_error_tls_alert(&ccerr, ngtcp2_conn_get_tls_alert(conn_),
                                                                nullptr, 0);
    if (handshake_error_.empty()) {
      reason = fmt::format("TLS alert {}", static_cast<int>(ngtcp2_conn_get_tls_alert(conn_)));
    }
  } else {
    ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, rv, nullptr, 0);
  }
  if (handshake_error_.empty()) handshake_error_ = reason;
  close_with(ccerr, reason);
}

// Sends packets until ngtcp2 has no more to send or may not send more, then sets the timer.
// Anything that changes what is to be sent has to be followed by a call to this. in_flush_ turns a
// nested call into a no-op, as two loops would advance tx_sent_ against each other.
void Connection::flush() {
  if (closed_ || !conn_ || in_flush_) return;
  in_flush_ = true;
  auto keep = shared_from_this();
  // Declared outside the loop because ngtcp2 may leave a packet half built here and go on filling
  // it in the next round.
  std::array<uint8_t, 1500> buf;
  size_t max_size = std::min(buf.size(), ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_));
  bool stream_blocked = false;
  int error = 0;
  for (;;) {
    std::array<ngtcp2_vec, 16> vecs;
    size_t nvec = 0;
    int64_t sid = -1;
    uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
    bool has_data = tx_sent_ < tx_end_;
    bool want_fin = fin_queued_ && !fin_sent_;
    if (stream_id_ >= 0 && !stream_blocked && (has_data || want_fin)) {
      sid = stream_id_;
      uint64_t chunk_start = tx_base_;
      // Collects the unsent part of up to 16 chunks. With tx_base_ 100, tx_sent_ 120 and chunks of
      // 50 and 80 bytes, the first covers 100 to 150 and gives its last 30 bytes, the second gives
      // all 80. That is 110 offered, and 120 + 110 = 230 = tx_end_, so the FIN may go along. With
      // a 17th unsent chunk the sum would fall short and the FIN would wait for a later round.
      for (auto& chunk : tx_) {
        uint64_t chunk_end = chunk_start + chunk.size();
        if (chunk_end > tx_sent_ && nvec < vecs.size()) {
          size_t skip = tx_sent_ > chunk_start ? static_cast<size_t>(tx_sent_ - chunk_start) : 0;
          vecs[nvec].base = chunk.data() + skip;
          vecs[nvec].len = chunk.size() - skip;
          ++nvec;
        }
        chunk_start = chunk_end;
      }
      // FIN goes with the last bytes only when every queued byte is in this call.
      uint64_t offered = 0;
      for (size_t i = 0; i < nvec; ++i) offered += vecs[i].len;
      if (want_fin && tx_sent_ + offered == tx_end_) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    }
    ngtcp2_ssize written_data = -1;
    ngtcp2_pkt_info pi{};
    ngtcp2_ssize n = ngtcp2_conn_writev_stream(conn_, &path_.path, &pi, buf.data(), max_size,
                                               &written_data, flags, sid, vecs.data(), nvec, now_ts());
    if (n < 0) {
      // Not a failure: the bytes were taken and the packet has room left. The loop has to call
      // again, with more stream data or with none, for the packet to be completed.
      if (n == NGTCP2_ERR_WRITE_MORE) {
        tx_sent_ += static_cast<uint64_t>(written_data);
        // When only part of the bytes fits, ngtcp2 leaves the FIN off, so it counts as sent only
        // once everything queued has gone.
        if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && tx_sent_ == tx_end_) fin_sent_ = true;
        continue;
      }
      if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR ||
          n == NGTCP2_ERR_STREAM_NOT_FOUND) {
        // Only the stream is stuck. Further rounds pass no stream, so that acknowledgements and
        // other control frames still go out; the next flush() tries the stream again.
        stream_blocked = true;
        continue;
      }
      error = static_cast<int>(n);
      break;
    }
    // Still -1 if the packet carried no stream frame. Zero is a real result: it is how a FIN
    // without bytes is recorded.
    if (written_data >= 0) {
      tx_sent_ += static_cast<uint64_t>(written_data);
      if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && tx_sent_ == tx_end_) fin_sent_ = true;
    }
    // Nothing to send, or the congestion window is full. In the second case the next datagram or
    // timer calls flush() again.
    if (n == 0) break;
    asio::ip::udp::endpoint to;
    // ngtcp2 fills path_ in with the path this packet belongs to, so the destination is read back
    // for each packet instead of being fixed at the start.
    std::memcpy(to.data(), path_.path.remote.addr, path_.path.remote.addrlen);
    to.resize(path_.path.remote.addrlen);
    if (params_.host) params_.host->send_datagram(to, std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)));
  }
  // Reset before the error handling below, which may free conn_; that is also why errors leave the
  // loop first.
  in_flush_ = false;
  if (error != 0) {
    if (error == NGTCP2_ERR_IDLE_CLOSE || error == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
      terminate(ngtcp2_strerror(error));
      return;
    }
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_default(&ccerr);
    ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, error, nullptr, 0);
    close_with(ccerr, ngtcp2_strerror(error));
    return;
  }
  update_timer();
}

void Connection::update_timer() {
  if (closed_ || !conn_) return;
  ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn_);
  if (expiry == UINT64_MAX) {
    timer_.cancel();
    return;
  }
  // Setting a new expiry cancels the earlier wait, whose handler then returns on its error code.
  // An expiry already past fires at once.
  timer_.expires_at(asio::steady_timer::time_point(std::chrono::nanoseconds(expiry)));
  // Held weakly, so that a pending timer doesn't keep an otherwise released connection alive.
  std::weak_ptr<Connection> weak = weak_from_this();
  timer_.async_wait([weak](const asio::error_code& ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->on_timer();
  });
}

// ngtcp2 does its time-based work here, such as loss detection and time-outs; the flush() then
// sends whatever that made due and arms the timer for the next deadline. The two time-outs end the
// connection without sending a close.
void Connection::on_timer() {
  if (closed_ || !conn_) return;
  int rv = ngtcp2_conn_handle_expiry(conn_, now_ts());
  if (rv != 0) {
    if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT && handshake_error_.empty()) handshake_error_ = "handshake timed out";
    if (rv == NGTCP2_ERR_IDLE_CLOSE || rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
      terminate(rv == NGTCP2_ERR_IDLE_CLOSE ? "idle time-out" : "handshake timed out");
      return;
    }
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_default(&ccerr);
    ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, rv, nullptr, 0);
    close_with(ccerr, ngtcp2_strerror(rv));
    return;
  }
  flush();
}

// Tries one close packet, then ends the connection whether or not it could be written. In the
// closing or draining period none is sent. Frees conn_, so it must not be called from an ngtcp2 or
// TLS callback.
void Connection::close_with(const ngtcp2_connection_close_error& ccerr, std::string reason) {
  if (closed_ || !conn_) return;
  if (!ngtcp2_conn_is_in_closing_period(conn_) && !ngtcp2_conn_is_in_draining_period(conn_)) {
    std::array<uint8_t, 1500> buf;
    ngtcp2_pkt_info pi{};
    ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn_, &path_.path, &pi, buf.data(), buf.size(),
                                                        &ccerr, now_ts());
    if (n > 0 && params_.host) {
      asio::ip::udp::endpoint to;
      std::memcpy(to.data(), path_.path.remote.addr, path_.path.remote.addrlen);
      to.resize(path_.path.remote.addrlen);
      params_.host->send_datagram(to, std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)));
    }
  }
  terminate(std::move(reason));
}

void Connection::close(uint64_t app_error) {
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_default(&ccerr);
  ngtcp2_connection_close_error_set_application_error(&ccerr, app_error, nullptr, 0);
  // Gives a handshake() still waiting a reason, without hiding a more exact one set earlier.
  if (handshake_error_.empty() && !handshake_done_) handshake_error_ = "closed";
  close_with(ccerr, app_error == kCloseNotAdmitted ? "peer not allowed" : "closed");
}

// Ends the connection without a close packet. With the host pointer cleared first, terminate()
// neither unregisters the ids nor reports the end to the host.
void Connection::abandon(std::string reason) {
  params_.host = nullptr;
  terminate(std::move(reason));
}

// The one place where a connection ends; later calls do nothing. closed_ is set first, so that a
// call coming back in through the host or the observer returns at once, and notify() comes last,
// so that whoever wakes finds the final state.
void Connection::terminate(std::string reason) {
  if (closed_) return;
  closed_ = true;
  close_reason_ = std::move(reason);
  timer_.cancel();
  // The host may drop its last reference while the ids are removed, with the rest of this method
  // still to run.
  auto keep = shared_from_this();
  if (params_.host) {
    for (const auto& cid : cids_) params_.host->remove_cid(cid);
    params_.host->connection_ended(this);
    params_.host = nullptr;
  }
  cids_.clear();
  // The TLS session and ngtcp2 state go now; this is never called from inside one of
  // their callbacks.
  if (conn_) {
    ngtcp2_conn_del(conn_);
    conn_ = nullptr;
  }
  if (session_) {
    gnutls_deinit(session_);
    session_ = nullptr;
  }
  // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
  std::vector<uint8_t>().swap(rx_);
  tx_.clear();
  notify();
}

// Cancelling wakes every waiting coroutine, and each tests its own condition again. The observer
// runs right here, often inside an ngtcp2 callback, so it must not do anything that ends the
// connection, such as close().
void Connection::notify() {
  signal_.cancel();
  if (observer_) observer_();
}

// ---- awaitable operations ----

namespace {
// Ends with an "aborted" error on each notify(), which is the normal wake-up and so is swallowed.
// A notify() with no one waiting leaves no trace; callers therefore test their condition directly
// before waiting, on the connection's own thread.
asio::awaitable<void> wait_signal(asio::steady_timer& signal) {
  asio::error_code ec;
  co_await signal.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}
}  // namespace

// Returns on success, on closing, or as soon as a server has refused the key, which can be before
// the connection is closed.
asio::awaitable<base::Status> Connection::handshake() {
  auto keep = shared_from_this();
  while (!handshake_done_ && !closed_ && !rejected_) co_await wait_signal(signal_);
  if (handshake_done_ && !closed_) co_return base::Status{};
  co_return base::Error(handshake_error_.empty() ? close_reason_ : handshake_error_);
}

asio::awaitable<base::Status> Connection::accept_bi() {
  auto keep = shared_from_this();
  while (stream_id_ < 0 && !closed_) co_await wait_signal(signal_);
  if (stream_id_ >= 0 && !closed_) co_return base::Status{};
  co_return base::Error(fmt::format("connection lost: {}", close_reason_));
}

// Waits for the end of the stream or for more than cap bytes. The window has to be larger than cap
// for the excess to show: with cap 65536 and a window of 65537, the one extra byte ends the wait,
// while with equal sizes a longer request would just stall at the limit.
asio::awaitable<base::Result<std::vector<uint8_t>>> Connection::read_to_end(size_t cap) {
  auto keep = shared_from_this();
  while (!rx_end_ && !rx_overflow_ && !rx_reset_ && !closed_ && rx_.size() <= cap) {
    co_await wait_signal(signal_);
  }
  if (rx_overflow_ || rx_.size() > cap) {
    co_return base::Error(fmt::format("the request is longer than {} bytes", cap));
  }
  if (rx_reset_) co_return base::Error("the peer reset the stream");
  if (!rx_end_) co_return base::Error(fmt::format("connection lost: {}", close_reason_));
  co_return std::move(rx_);
}

// Success means queued, not delivered. The coroutine starts only when awaited, so the caller's
// bytes must still be valid then; from there on the copy is used, and it lives in tx_ until
// acknowledged.
asio::awaitable<base::Status> Connection::write_all(std::span<const uint8_t> bytes) {
  auto keep = shared_from_this();
  std::vector<uint8_t> copy(bytes.begin(), bytes.end());
  // With a cap of 1048576 and 1000000 bytes buffered, 48576 more go in at once and 48577 wait. A
  // write larger than the cap is let in once nothing is buffered, as it would otherwise wait
  // forever.
  while (!closed_ && !stream_closed_ && buffered() > 0 &&
         buffered() + copy.size() > params_.config.send_buffer_cap) {
    co_await wait_signal(signal_);
  }
  // The state may have changed during the wait, so the checks come after it.
  if (closed_) co_return base::Error(fmt::format("connection lost: {}", close_reason_));
  if (stream_id_ < 0 || stream_closed_) co_return base::Error("stream closed");
  if (fin_queued_) co_return base::Error("stream already finished");
  if (copy.empty()) co_return base::Status{};
  tx_end_ += copy.size();
  tx_.push_back(std::move(copy));
  flush();
  if (closed_) co_return base::Error(fmt::format("connection lost: {}", close_reason_));
  co_return base::Status{};
}

// Marks the end after the bytes already queued. If they can't all go now, a later flush() sends
// the FIN, so success doesn't mean that the peer has seen it.
base::Status Connection::finish() {
  if (closed_) return base::Error(fmt::format("connection lost: {}", close_reason_));
  if (stream_id_ < 0 || stream_closed_) return base::Error("stream closed");
  if (fin_queued_) return base::Error("stream already finished");
  fin_queued_ = true;
  flush();
  if (closed_) return base::Error(fmt::format("connection lost: {}", close_reason_));
  return {};
}

asio::awaitable<void> Connection::closed() {
  auto keep = shared_from_this();
  while (!closed_) co_await wait_signal(signal_);
}

// Needs the peer's stream allowance, so it fails before the handshake has delivered that. Nothing
// is sent yet: the peer learns of the stream with the first write or finish.
base::Status Connection::open_bidi() {
  if (closed_ || !conn_) return base::Error(fmt::format("connection lost: {}", close_reason_));
  int64_t id = -1;
  int rv = ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr);
  if (rv != 0) return base::Error(fmt::format("cannot open a stream: {}", ngtcp2_strerror(rv)));
  if (stream_id_ >= 0) return base::Error("a stream is already open");
  stream_id_ = id;
  return {};
}

// Hands over everything received so far and leaves rx_ empty. When end is true, no bytes follow
// those returned; it stays true on later calls.
std::vector<uint8_t> Connection::take_received(bool& end) {
  std::vector<uint8_t> out;
  out.swap(rx_);
  end = rx_end_;
  return out;
}

}  // namespace relay::quic
