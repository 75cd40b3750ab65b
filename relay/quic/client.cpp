/*
 * Offers a blocking QUIC client on top of an asio loop that runs in a thread of its own. Calls
 * that act on the connection are posted to that thread and waited for, so the connection is used
 * by one thread while the loop runs. In the other direction, observe copies received bytes and
 * state into fields guarded by mu and wakes the callers waiting in connect, read or wait_closed. A
 * Client exists for the caller only after a completed handshake, and its destructor stops the loop
 * and joins the thread.
 */
#include "relay/quic/client.h"

#include <future>

#include <fmt/format.h>

#include "relay/quic/detail/datagram.h"
#include "relay/quic/detail/host.h"
#include "relay/quic/detail/tls.h"

namespace relay::quic {

struct Client::Loop : detail::Host {
  asio::io_context io;
  // Keeps io.run() from returning while no handler is pending; stop() releases it.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  asio::ip::udp::socket socket{io};
  asio::ip::udp::endpoint local;
  std::shared_ptr<detail::TlsCredentials> tls;
  std::unordered_map<std::string, std::shared_ptr<Connection>> cids;
  std::shared_ptr<Connection> conn;  // loop thread only
  std::thread thread;

  // Mirror of the connection's state for the caller's thread.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<uint8_t> received;
  bool end = false;
  bool handshake_done = false;
  bool closed = false;
  std::string reason;
  detail::DropLog drops{"relay::quic::client"};

  void send_datagram(const asio::ip::udp::endpoint& to, std::span<const uint8_t> bytes) override {
    asio::error_code ec;
    // A send error is ignored: QUIC expects datagrams to get lost and repeats what matters.
    socket.send_to(asio::buffer(bytes.data(), bytes.size()), to, 0, ec);
  }
  // The map holds shared pointers, so an entry keeps the connection alive until it is removed or
  // stop() clears the map. Receiving does not consult it, as there is just one connection.
  void add_cid(const std::string& cid, const std::shared_ptr<Connection>& c) override { cids[cid] = c; }
  void remove_cid(const std::string& cid) override { cids.erase(cid); }
  void connection_ended(Connection*) override {}

  // Runs on the loop thread. The bytes are taken from the connection before mu is locked, and
  // appended because the caller may not have read the earlier ones yet.
  void observe() {
    if (!conn) return;
    bool stream_end = false;
    auto bytes = conn->take_received(stream_end);
    std::lock_guard lock(mu);
    received.insert(received.end(), bytes.begin(), bytes.end());
    end = stream_end;
    handshake_done = conn->handshake_done();
    if (conn->is_closed()) {
      closed = true;
      reason = conn->close_reason();
    }
    // Waiters wait for different conditions, so all are woken and each checks its own.
    cv.notify_all();
  }

  asio::awaitable<void> receive() {
    std::vector<uint8_t> buf(detail::kReceiveBuffer);
    for (;;) {
      asio::ip::udp::endpoint from;
      asio::error_code ec;
      size_t n = co_await socket.async_receive_from(asio::buffer(buf), from,
                                                    asio::redirect_error(asio::use_awaitable, ec));
      // Closing the socket in stop() ends the pending receive with one of these errors, which
      // finishes the coroutine. Other errors only skip a round.
      if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) co_return;
      if (ec || !conn) continue;
      const std::span<const uint8_t> data(buf.data(), n);
      if (const char* why = detail::refuse_datagram(data, detail::kCidLen)) {
        drops.dropped(why, n);
        continue;
      }
      conn->on_datagram(data, local, from);
    }
  }

  // Runs f on the loop thread and hands back its result or exception. Posting a reference to the
  // local task works because this call blocks until the task has run. It must not be called from
  // the loop thread, which would wait for itself, nor after stop(), when nothing would run the
  // task.
  template <typename F>
  auto run(F f) -> decltype(f()) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto future = task.get_future();
    asio::post(io, [&task] { task(); });
    return future.get();
  }

  void stop() {
    if (!thread.joinable()) return;
    asio::post(io, [this] {
      // The connection is closed first, while the socket is still open for anything it has to
      // send.
      if (conn && !conn->is_closed()) conn->close(kCloseDone);
      asio::error_code ec;
      socket.close(ec);
      work.reset();
    });
    thread.join();
    // After the join no other thread can touch the connection, so it may be released here.
    conn.reset();
    cids.clear();
  }
};

base::Result<asio::ip::udp::endpoint> parse_address(const std::string& address) {
  // Searching from the right keeps the colons of an IPv6 host together: "[::1]:4433" splits into
  // "[::1]" and "4433", and the brackets are then removed.
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return base::Error(fmt::format("address without port: {}", address));
  std::string host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  int port = 0;
  try {
    port = std::stoi(address.substr(colon + 1));
  } catch (...) {
    // Text that is not a number, or is too large for an int, ends up in the same range check as a
    // bad port; 0 is refused too.
    port = -1;
  }
  if (port <= 0 || port > 65535) return base::Error(fmt::format("bad port in address: {}", address));
  asio::error_code ec;
  // Only literal addresses are accepted; no name is looked up, so "localhost:4433" is an error.
  auto ip = asio::ip::make_address(host, ec);
  if (ec) return base::Error(fmt::format("bad address {}: {}", address, ec.message()));
  return asio::ip::udp::endpoint(ip, static_cast<uint16_t>(port));
}

Client::Client(std::unique_ptr<Loop> loop) : loop_(std::move(loop)) {}

Client::~Client() { loop_->stop(); }

base::Result<std::unique_ptr<Client>> Client::connect(const std::string& address, ClientOptions options) {
  TRY_ASSIGN(remote, parse_address(address));
  auto loop = std::make_unique<Loop>();
  asio::error_code ec;
  loop->socket.open(remote.protocol(), ec);
  if (!ec) {
    // The local address must be of the same family as the remote one. Port 0 lets the system
    // choose, and local_endpoint reads the choice back below.
    auto any = remote.protocol() == asio::ip::udp::v4() ? asio::ip::address(asio::ip::address_v4::any())
                                                        : asio::ip::address(asio::ip::address_v6::any());
    loop->socket.bind(asio::ip::udp::endpoint(any, 0), ec);
  }
  if (ec) return base::Error(fmt::format("client socket: {}", ec.message()));
  loop->socket.non_blocking(true, ec);
  asio::error_code ignored;
  // The larger buffer, 4 MiB, is only a wish: a system that refuses it does not stop the
  // connection.
  loop->socket.set_option(asio::socket_base::receive_buffer_size(4 << 20), ignored);
  loop->local = loop->socket.local_endpoint(ec);
  if (ec) return base::Error(fmt::format("client socket: {}", ec.message()));
  TRY_ASSIGN(tls, detail::make_credentials(options.identity ? &*options.identity : nullptr));
  loop->tls = std::move(tls);

  // The pointer stays valid when the unique_ptr is moved into the Client, because the Loop itself
  // does not move.
  Loop* raw = loop.get();
  Connection::Params params;
  params.role = Connection::Role::Client;
  params.host = raw;
  params.tls = raw->tls;
  params.config = options.config;
  params.expected = options.expected;
  params.alpn = options.alpn;
  auto handshake_timeout = options.config.handshake_timeout;

  asio::co_spawn(raw->io, raw->receive(), asio::detached);
  raw->thread = std::thread([raw] { raw->io.run(); });
  // From here on the Client owns the running thread, so each early return below stops and joins it
  // through the destructor.
  std::unique_ptr<Client> client(new Client(std::move(loop)));

  auto made = raw->run([raw, params, remote]() -> base::Status {
    auto conn = Connection::make_client(raw->io.get_executor(), params, raw->local, remote);
    if (!conn) return conn.error();
    raw->conn = *conn;
    raw->conn->set_observer([raw] { raw->observe(); });
    // Picks up whatever changed before the observer was installed.
    raw->observe();
    return {};
  });
  if (!made) return made.error();

  std::unique_lock lock(raw->mu);
  // The handshake time-out inside the connection ends a stalled attempt; this wait
  // only guards against a loop that never reports.
  raw->cv.wait_for(lock, handshake_timeout + std::chrono::seconds(5),
                   [raw] { return raw->handshake_done || raw->closed; });
  if (!raw->handshake_done) {
    std::string reason = raw->closed ? raw->reason : "handshake timed out";
    // The lock must go before run(): the loop thread may be waiting for mu in observe() and could
    // then never reach the posted task.
    lock.unlock();
    std::string detail = raw->run([raw]() -> std::string {
      return raw->conn ? raw->conn->close_reason() : std::string();
    });
    return base::Error(fmt::format("handshake failed: {}", detail.empty() ? reason : detail));
  }
  return client;
}

base::Status Client::open_stream() {
  Loop* raw = loop_.get();
  return raw->run([raw]() -> base::Status { return raw->conn->open_bidi(); });
}

base::Status Client::write(std::span<const uint8_t> bytes) {
  Loop* raw = loop_.get();
  std::vector<uint8_t> copy(bytes.begin(), bytes.end());
  // co_spawn keeps the lambda, and with it the copied bytes, until the coroutine ends, so they
  // outlive each suspension in write_all.
  auto future = asio::co_spawn(
      raw->io,
      [raw, copy = std::move(copy)]() -> asio::awaitable<base::Status> {
        co_return co_await raw->conn->write_all(copy);
      },
      asio::use_future);
  return future.get();
}

base::Status Client::finish() {
  Loop* raw = loop_.get();
  return raw->run([raw]() -> base::Status { return raw->conn->finish(); });
}

base::Status Client::send_request(std::span<const uint8_t> bytes) {
  TRY(open_stream());
  TRY(write(bytes));
  // Ending the sending side shows the peer that the request is complete.
  return finish();
}

base::Result<Client::Chunk> Client::read(std::chrono::milliseconds timeout) {
  Loop* raw = loop_.get();
  std::unique_lock lock(raw->mu);
  raw->cv.wait_for(lock, timeout, [raw] { return !raw->received.empty() || raw->end || raw->closed; });
  Chunk chunk;
  // The swap leaves the shared buffer empty under the lock, so no byte is handed out twice. A
  // chunk is whatever has arrived and need not match one write of the peer.
  chunk.bytes.swap(raw->received);
  chunk.end = raw->end;
  // Data that came in before a close is still delivered; the close becomes an error only once
  // nothing is left to return.
  if (chunk.bytes.empty() && !chunk.end) {
    if (raw->closed) return base::Error(fmt::format("connection closed: {}", raw->reason));
    return base::Error("read timed out", base::ErrorKind::Timeout);
  }
  return chunk;
}

base::Result<std::vector<uint8_t>> Client::read_to_end(std::chrono::milliseconds timeout) {
  std::vector<uint8_t> all;
  for (;;) {
    // The timeout applies to each read, not to the whole: with 2 seconds, three chunks may take
    // almost 6. An error drops what was gathered so far.
    TRY_ASSIGN(chunk, read(timeout));
    all.insert(all.end(), chunk.bytes.begin(), chunk.bytes.end());
    if (chunk.end) return all;
  }
}

bool Client::wait_closed(std::chrono::milliseconds timeout) {
  Loop* raw = loop_.get();
  std::unique_lock lock(raw->mu);
  // Returns the condition itself, so false means that the time ran out with the connection still
  // open.
  return raw->cv.wait_for(lock, timeout, [raw] { return raw->closed; });
}

std::string Client::close_reason() {
  std::lock_guard lock(loop_->mu);
  // Empty until observe() has seen the connection closed.
  return loop_->reason;
}

void Client::close() {
  Loop* raw = loop_.get();
  raw->run([raw] {
    // The check makes a repeated call harmless. The loop keeps running afterwards, so wait_closed
    // and close_reason can still be used.
    if (raw->conn && !raw->conn->is_closed()) raw->conn->close(kCloseDone);
  });
}

}  // namespace relay::quic
