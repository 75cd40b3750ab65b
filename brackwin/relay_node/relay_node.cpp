#include "brackwin/relay_node/relay_node.h"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "base/json.h"
#include "auth/account.h"
#include "base/owned_privately.h"
#include "base/private_file.h"
#include "braklog/braklog.h"
#include "braklog/log_if_error.h"
#include "brackwin/relay_node/admission.h"
#include "brackwin/relay_node/key_file.h"
#include "brackwin/relay_node/log_target.h"
#include "brackwin/relay_node/pairing.h"
#include "brackwin_core/session.h"
#include "brackwin_core/trust_refusals.h"
#include "brackwin_settings/settings.h"
#include "relay/transport/node.h"
#include "relay/transport/relay_tap.h"

namespace brackwin::relay_node {

namespace fs = std::filesystem;

NodeIdSlot NODE_ID;

namespace {

// The node starts at most once; a start the device list refused is not one, so the
// switch can start it once the user has fixed the file. After `stop` nothing starts.
std::mutex g_start_mu;
bool g_started = false;
bool g_stopped = false;

std::mutex g_hook_mu;
std::function<bool(const relay::quic::PublicKey&)> g_hook;

std::mutex g_node_mu;
std::weak_ptr<relay::transport::RelayNode> g_node;
std::shared_ptr<asio::io_context> g_io;  // the node's loop, once bound
fs::path g_data_dir;                     // where it keeps its files, once bound

bool admitted_by_hook(const relay::quic::PublicKey& key) {
  std::function<bool(const relay::quic::PublicKey&)> hook;
  {
    std::lock_guard lock(g_hook_mu);
    hook = g_hook;
  }
  return hook && hook(key);
}

void write_addr_file(const fs::path& data_dir, const std::string& node_id, uint16_t port) {
  base::json::Json doc = base::json::Json::object();
  doc["node"] = node_id;
  doc["addrs"] = relay::quic::direct_addresses(port);
  auto written = base::write_private_file(addr_file(data_dir), base::json::compact(doc));
  if (!written) BRAKLOG_WARN(kLogTarget, "relay_node.addr 저장 실패: {}", written.error().chain());
}

// A removed device's connections end within this after relay_peers.json changes, whoever
// changed it.
constexpr std::chrono::milliseconds kPeersWatch{250};
// A device's last request is written to relay_peers.json at most this often.
constexpr int64_t kSeenEveryMs = 60000;

asio::awaitable<void> watch_peers(std::shared_ptr<relay::transport::RelayNode> node,
                                  std::shared_ptr<PeerAllowlist> allowlist) {
  asio::steady_timer timer(node->io());
  for (;;) {
    auto keys = allowlist->keys();
    node->close_peers([keys = std::move(keys)](const relay::quic::PublicKey& key) {
      return std::find(keys.begin(), keys.end(), key) != keys.end();
    });
    timer.expires_after(kPeersWatch);
    asio::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
  }
}

// Notes a paired device's request; the file hears of it at most once a minute per device.
void note_seen(const fs::path& peers, const relay::quic::PublicKey& key) {
  static std::mutex mu;
  static std::map<relay::quic::PublicKey, int64_t>* written = new std::map<relay::quic::PublicKey, int64_t>();
  const int64_t now = auth::now_ms();
  {
    std::lock_guard lock(mu);
    auto it = written->find(key);
    if (it != written->end() && now - it->second < kSeenEveryMs) return;
    (*written)[key] = now;
  }
  braklog::log_if_error(PeerAllowlist::note_seen(peers, key, now), kLogTarget, "relay_peers.json last_seen");
}

asio::awaitable<void> heartbeat(std::shared_ptr<relay::transport::RelayNode> node, std::string node_id,
                                Registration registration) {
  asio::steady_timer timer(node->io());
  for (;;) {
    auto work = [node_id, registration] {
      post_register(node_id, registration);
      return 0;
    };
    (void)co_await node->on_pool(work);
    timer.expires_after(registration.period);
    asio::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

void run_node(relay::transport::RelayTap tap, NodeConfig config) {
  std::shared_ptr<asio::io_context> io;
  try {
    io = std::make_shared<asio::io_context>(1);
  } catch (const std::exception& e) {
    BRAKLOG_WARN(kLogTarget, "relay 런타임 생성 실패: {}", e.what());
    return;
  }
  fs::path data_dir = config.data_dir.empty() ? brackwin_core::session::data_dir() : config.data_dir;
  auto secret = load_or_create_key(key_file(data_dir));
  if (!secret) {
    BRAKLOG_WARN(kLogTarget, "relay 노드 bind 실패: {}", secret.error().outermost());
    return;
  }
  auto allowlist = std::make_shared<PeerAllowlist>(peers_file(data_dir));
  // New devices come in through the pairing window, written into this directory.
  install_admission(data_dir, config.admission);
  relay::transport::NodeOptions options;
  options.endpoint = config.endpoint;
  options.admit = [allowlist](const relay::quic::PublicKey& key) {
    return allowlist->contains(key) || admitted_by_hook(key);
  };
  // A key let in by an open pairing is served only its proof.
  options.paired = [allowlist](const relay::quic::PublicKey& key) { return allowlist->contains(key); };
  options.prove = [](const relay::quic::PublicKey& peer, const relay::quic::PublicKey& node_key,
                     std::string_view proof) { return prove_pairing(peer, node_key, proof); };
  options.seen = [peers = peers_file(data_dir)](const relay::quic::PublicKey& key) { note_seen(peers, key); };
  options.subscriptions_allowed = [] { return remote_allowed(); };
  auto node = relay::transport::RelayNode::bind(*io, *secret, options);
  relay::quic::wipe(*secret);
  if (!node) {
    BRAKLOG_WARN(kLogTarget, "relay 노드 bind 실패: {}", node.error().outermost());
    return;
  }
  std::string node_id = (*node)->node_id();
  // The address file first: whoever sees NODE_ID may look for it.
  write_addr_file(data_dir, node_id, (*node)->port());
  {
    std::lock_guard lock(g_node_mu);
    g_node = *node;
    g_io = io;
    g_data_dir = data_dir;
  }
  NODE_ID.set(node_id);
  BRAKLOG_INFO(kLogTarget, "relay 노드 기동 — node_id={}", node_id);

  auto bridge = std::make_shared<const DesktopBridge>();
  asio::co_spawn(*io, (*node)->serve(bridge, tap), asio::detached);
  asio::co_spawn(*io, watch_peers(*node, allowlist), asio::detached);
  const std::string registration_at =
      config.registration.base ? config.registration.base() : registration_base();
  if (registration_at.empty()) {
    // A request to an address built from an empty base would only fail, every period.
    BRAKLOG_INFO(kLogTarget, "relay 등록 생략: 계정 서비스 주소 없음");
  } else {
    asio::co_spawn(*io, heartbeat(*node, node_id, config.registration), asio::detached);
  }
  io->run();
}

bool node_wanted(bool& by_env) {
  by_env = std::getenv("BRACKWIN_RELAY") != nullptr;
  if (by_env) return true;
  return brackwin_settings::Settings::load(brackwin_settings::default_settings_file()).remote_access;
}

// The folder and the device list the node admits keys from must be the user's own: a
// list that another account wrote (or may change) would pair that account's key.
std::optional<brackwin_core::trust::Refusal> peers_refused(const NodeConfig& config) {
  fs::path data_dir = config.data_dir.empty() ? brackwin_core::session::data_dir() : config.data_dir;
  for (const fs::path& place : {data_dir, peers_file(data_dir)}) {
    if (auto trusted = base::check_owned_privately(place); !trusted) {
      std::string detail = trusted.error().chain();
      BRAKLOG_ERROR(kLogTarget, "relay node not started, {} refused: {}", place.string(), detail);
      brackwin_core::trust::refuse(brackwin_core::trust::Place::RelayPeers, detail);
      return brackwin_core::trust::Refusal{brackwin_core::trust::Place::RelayPeers, std::move(detail)};
    }
  }
  return std::nullopt;
}

std::optional<brackwin_core::trust::Refusal> start_once(const NodeConfig& config, bool by_env) {
  std::lock_guard start(g_start_mu);
  if (g_started || g_stopped) return std::nullopt;
  if (auto refused = peers_refused(config)) return refused;
  g_started = true;
  set_remote_allowed(true);
  // Only what is known: the variable started it; the setting may say either.
  if (by_env) BRAKLOG_WARN(kLogTarget, "relay 노드: BRACKWIN_RELAY 로 시작");
  relay::transport::RelayTap tap;
  relay::transport::RELAY_TAP.set(tap);
  install_inboxes();
  try {
    std::thread([tap, config] {
      pthread_setname_np(pthread_self(), "relay-node");
      run_node(tap, config);
    }).detach();
  } catch (const std::system_error&) {
    // No thread, no node; the bus and inboxes stay installed.
  }
  return std::nullopt;
}

}  // namespace

void stop(std::chrono::milliseconds wait) {
  {
    // A start after this point would only bind a socket the process is about to drop.
    std::lock_guard start(g_start_mu);
    g_stopped = true;
  }
  std::weak_ptr<relay::transport::RelayNode> weak;
  std::shared_ptr<asio::io_context> io;
  {
    std::lock_guard lock(g_node_mu);
    weak = g_node;
    io = g_io;
  }
  if (!io) return;
  auto closed = std::make_shared<std::promise<void>>();
  std::future<void> done = closed->get_future();
  // On the loop, where the endpoint lives. The node itself is released by its thread:
  // its work threads may be in a registration request, which nobody waits for.
  asio::post(*io, [weak, io = io.get(), closed] {
    if (auto node = weak.lock()) node->endpoint().close();
    io->stop();
    closed->set_value();
  });
  if (done.wait_for(wait) != std::future_status::ready) {
    BRAKLOG_WARN(kLogTarget, "relay 노드 정지 대기 시간 초과");
  }
}

// Called by inbox.cpp when remote access is turned off.
void finish_remote_subscriptions() {
  std::shared_ptr<relay::transport::RelayNode> node;
  {
    std::lock_guard lock(g_node_mu);
    node = g_node.lock();
  }
  if (node) node->finish_subscriptions();
}

void close_peer_connections(std::function<bool(const relay::quic::PublicKey&)> keep) {
  std::shared_ptr<relay::transport::RelayNode> node;
  {
    std::lock_guard lock(g_node_mu);
    node = g_node.lock();
  }
  if (node) node->close_peers(std::move(keep));
}

fs::path node_data_dir() {
  std::lock_guard lock(g_node_mu);
  return g_data_dir.empty() ? brackwin_core::session::data_dir() : g_data_dir;
}

bool NodeIdSlot::set(std::string id) {
  auto* fresh = new std::string(std::move(id));
  std::string* expected = nullptr;
  if (id_.compare_exchange_strong(expected, fresh)) return true;
  delete fresh;
  return false;
}

std::string NodeIdSlot::get() const {
  const std::string* id = id_.load();
  return id ? *id : std::string();
}

fs::path key_file(const fs::path& data_dir) { return data_dir / "relay_node.key"; }
fs::path peers_file(const fs::path& data_dir) { return data_dir / "relay_peers.json"; }
fs::path addr_file(const fs::path& data_dir) { return data_dir / "relay_node.addr"; }

void set_admission_hook(std::function<bool(const relay::quic::PublicKey&)> hook) {
  std::lock_guard lock(g_hook_mu);
  g_hook = std::move(hook);
}

void spawn() { spawn(NodeConfig{}); }

void spawn(const NodeConfig& config) {
  bool by_env = false;
  if (!node_wanted(by_env)) return;
  (void)start_once(config, by_env);
}

std::optional<brackwin_core::trust::Refusal> spawn_wanted() { return spawn_wanted(NodeConfig{}); }

std::optional<brackwin_core::trust::Refusal> spawn_wanted(const NodeConfig& config) {
  bool by_env = std::getenv("BRACKWIN_RELAY") != nullptr;
  return start_once(config, by_env);
}

}  // namespace brackwin::relay_node
