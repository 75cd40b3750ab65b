/*
 * Exercises the node's start inside the test process: its key file, the list of trusted peers, the
 * spawn, spawn_wanted and stop calls, and the repeated registration. The start goes on in the
 * background, so tests poll NODE_ID or the log before checking threads, files or connections.
 * NODE_ID, RELAY_TAP, the log and the refusals are shared by the whole process, and a process gets
 * one start. The spawn tests therefore each count on a fresh process: after one has started or
 * stopped the node, another's expectations would not hold.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <dirent.h>
#include <fstream>
#include <thread>

#include "base/file_io.h"
#include "base/json.h"
#include "braklog/braklog.h"
#include "brackwin/relay_node/key_file.h"
#include "brackwin/relay_node/relay_node.h"
#include "brackwin_core/session.h"
#include "brackwin_core/trust_refusals.h"
#include "brackwin_settings/settings.h"
#include "relay/transport/relay_tap.h"
#include "relay/fbs/peer.h"
#include "relay/quic/client.h"
#include "testsupport/http_server.h"
#include "testsupport/testsupport.h"

namespace {

using namespace brackwin::relay_node;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Matches a substring in whatever lines the log still keeps, so a hit may come from any earlier
// call in the same process.
bool logged(std::string_view text) {
  for (const auto& line : braklog::recent_lines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// The mask drops the file type bits, so a regular file's 0100600 compares as 0600. If stat fails,
// the zeroed struct gives 0, which does not match the expected modes.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

std::string error_of_send() {
  auto s = DesktopBridge().send("s", "x");
  return s.ok() ? "ok" : s.error().outermost();
}

std::string hex_of(const std::array<uint8_t, 32>& a) { return relay::quic::to_hex(a); }

TEST(RelayNodeKey, NewMalformedAndExistingKeys) {
  braklog::init();
  testsupport::TempDir dir;
  fs::path key = dir / "relay_node.key";
  auto first = *load_or_create_key(key);
  EXPECT_EQ(fs::file_size(key), 32u);
  EXPECT_EQ(mode_of(key), 0600u);
  EXPECT_EQ(hex_of(*load_or_create_key(key)), hex_of(first));  // reused

  // One byte short and one byte long: a file of the wrong length is replaced by a new 32-byte key,
  // not padded or cut.
  for (size_t size : {31u, 33u}) {
    testsupport::write_file(key, std::string(size, 'k'));
    auto replaced = *load_or_create_key(key);
    EXPECT_EQ(fs::file_size(key), 32u) << size;
    EXPECT_NE(hex_of(replaced), hex_of(first)) << size;
  }

  // Any 32 bytes count as a key, so this one must survive. Only its mode is wrong, and loading
  // repairs that from 0644 to 0600 and logs it.
  testsupport::write_file(key, std::string(32, 'x'));
  ::chmod(key.c_str(), 0644);
  auto kept = *load_or_create_key(key);
  EXPECT_EQ(hex_of(kept), relay::quic::to_hex(std::vector<uint8_t>(32, 'x')));
  EXPECT_EQ(mode_of(key), 0600u);
  EXPECT_TRUE(logged("relay 노드 키 권한 0600 으로 수정(" + key.string() + ")"));
}

TEST(RelayNodeKey, UnwritableDirectoryGivesATemporaryKeyEachTime) {
  braklog::init();
  testsupport::TempDir dir;
  struct Case {
    const char* name;
    fs::path data;
  };
  // A read-only directory stops everyone but root; a data "directory" that is a file
  // stops root too.
  fs::path ro = dir / "ro";
  fs::create_directories(ro);
  ::chmod(ro.c_str(), 0555);
  testsupport::write_file(dir / "plain", "x");
  std::vector<Case> cases = {{"not a directory", dir / "plain"}};
  if (::geteuid() != 0) cases.push_back({"read-only", ro});
  for (const auto& c : cases) {
    fs::path key = c.data / "relay_node.key";
    // Each call makes its own key when none can be stored. Two equal keys would mean that one was
    // kept somewhere, in memory or on disk.
    auto a = *load_or_create_key(key);
    auto b = *load_or_create_key(key);
    EXPECT_NE(hex_of(a), hex_of(b)) << c.name;
    EXPECT_FALSE(fs::exists(key)) << c.name;
    EXPECT_TRUE(logged("relay 노드 키 저장 실패(" + key.string() + ") — 이번 부팅 임시키 사용")) << c.name;
  }
  ::chmod(ro.c_str(), 0755);
}

TEST(RelayPeers, TrustUnpairAndDamage) {
  testsupport::TempDir dir;
  fs::path peers = dir / "relay_peers.json";
  auto key = relay::quic::Identity::generate()->public_key();
  // Built before the file exists and used to the end, so each contains below must notice what has
  // changed on disk since the last one.
  PeerAllowlist list(peers);
  EXPECT_FALSE(list.contains(key));
  ASSERT_TRUE(PeerAllowlist::trust(peers, key, 1234).ok());
  // Trusting a known key again succeeds but leaves its entry alone, so paired_at stays 1234 and
  // 5678 is never written.
  ASSERT_TRUE(PeerAllowlist::trust(peers, key, 5678).ok());  // kept once
  EXPECT_EQ(mode_of(peers), 0600u);
  EXPECT_TRUE(list.contains(key));
  auto text = testsupport::read_file(peers);
  EXPECT_NE(text.find("\"paired_at\": 1234"), std::string::npos) << text;
  EXPECT_EQ(text.find("5678"), std::string::npos);

  std::this_thread::sleep_for(20ms);  // a new modification time
  testsupport::write_file(peers, "[]");
  EXPECT_FALSE(list.contains(key));  // unpaired by removing the entry

  // A key that is a number makes the list unreadable. It then admits nobody, and the file is
  // renamed with a "corrupt-" suffix instead of being deleted, so its content can still be
  // recovered.
  testsupport::write_file(peers, "[{\"key\": 12}]");
  EXPECT_FALSE(list.contains(key));
  EXPECT_FALSE(fs::exists(peers));
  bool aside = false;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    aside = aside || e.path().filename().string().rfind("relay_peers.json.corrupt-", 0) == 0;
  }
  EXPECT_TRUE(aside);
}

// Threads named "relay-node". A new thread starts with its creator's name, so the
// node's work threads carry it for a moment before they rename themselves.
int relay_node_threads_now() {
  int count = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(e.path() / "comm");
    std::string name;
    std::getline(comm, name);
    // A thread that ends between the listing and the open leaves name empty and adds 0.
    count += name == "relay-node";
  }
  return count;
}

// A count of 0 or 1 returns at once. A higher one gets up to 200 waits of 5ms, about a second, for
// new threads to rename themselves; a real second node would still be counted after that.
int relay_node_threads() {
  int n = relay_node_threads_now();
  for (int i = 0; i < 200 && n > 1; ++i) {
    std::this_thread::sleep_for(5ms);
    n = relay_node_threads_now();
  }
  return n;
}

// The port of the node's first direct address.
std::string addr_port() {
  auto text = testsupport::read_file(addr_file(brackwin_core::session::data_dir()));
  auto json = *base::json::parse(text);
  std::string first = json["addrs"][0].get<std::string>();
  return first.substr(first.rfind(':') + 1);
}

// Waits up to 5 seconds (500 times 10ms) and returns an empty string if no id appears. Callers
// therefore assert the 64 hex digits before they use the id.
std::string wait_node_id() {
  for (int i = 0; i < 500 && NODE_ID.get().empty(); ++i) std::this_thread::sleep_for(10ms);
  return NODE_ID.get();
}

TEST(RelayNodeSpawn, NotWantedLeavesNoTrace) {
  testsupport::ScopedEnv relay_env("BRACKWIN_RELAY", std::nullopt);
  spawn();
  EXPECT_FALSE(relay::transport::RELAY_TAP.get().has_value());
  EXPECT_EQ(NODE_ID.get(), "");
  EXPECT_EQ(relay_node_threads(), 0);
  EXPECT_EQ(error_of_send(), "relay 인박스 미초기화");
}

TEST(RelayNodeSpawn, EnvStartsOneNodeWithoutReadingSettings) {
  braklog::init();
  // Set but empty still asks for the node: being present is what counts, not the value.
  testsupport::ScopedEnv relay_env("BRACKWIN_RELAY", "");
  fs::path settings = brackwin_settings::default_settings_file();
  testsupport::write_file(settings, "{ not json");
  std::vector<std::thread> callers;
  // Three threads race through spawn, so the one-start rule is tested under contention here and by
  // a plain repeated call further down.
  for (int i = 0; i < 3; ++i) callers.emplace_back([] { spawn(); });
  for (auto& t : callers) t.join();
  std::string id = wait_node_id();
  ASSERT_EQ(id.size(), 64u);
  EXPECT_TRUE(relay::transport::RELAY_TAP.get().has_value());
  EXPECT_EQ(relay_node_threads(), 1);
  EXPECT_TRUE(logged("relay 노드 기동 — node_id=" + id));
  EXPECT_TRUE(logged("relay 노드: BRACKWIN_RELAY 로 시작"));
  EXPECT_EQ(testsupport::read_file(settings), "{ not json");  // never read, never moved aside
  auto addr = testsupport::read_file(brackwin_core::session::data_dir() / "relay_node.addr");
  EXPECT_NE(addr.find("\"node\":\"" + id + "\""), std::string::npos) << addr;
  EXPECT_NE(addr.find("127.0.0.1:"), std::string::npos);
  spawn();
  EXPECT_EQ(relay_node_threads(), 1);
}

// A device list (or its folder) that another account may have written admits nobody:
// the node does not start, and the refusal is kept for the window to say.
TEST(RelayNodeSpawn, PeersFileOthersMayWriteIsRefusedAndNoNodeStarts) {
  braklog::init();
  testsupport::ScopedEnv relay_env("BRACKWIN_RELAY", "1");
  fs::path data = brackwin_core::session::data_dir();
  fs::create_directories(data);
  // The folder is made private to its owner, so the file's own mode is the only ground for
  // refusal.
  fs::permissions(data, fs::perms::owner_all);
  testsupport::write_file(data / "relay_peers.json", "[\"" + std::string(64, 'a') + "\"]");
  // Owner read and write plus write for others is 0600 + 0002, the 0602 named in the refusal.
  fs::permissions(data / "relay_peers.json", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write);
  spawn();
  EXPECT_EQ(relay_node_threads(), 0);
  EXPECT_FALSE(relay::transport::RELAY_TAP.get().has_value());
  EXPECT_EQ(NODE_ID.get(), "");
  // Read without waiting: the refusal is already recorded when spawn returns.
  auto refused = brackwin_core::trust::refusals();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].place, brackwin_core::trust::Place::RelayPeers);
  EXPECT_NE(refused[0].detail.find("relay_peers.json may be changed by other accounts (mode 0602)"), std::string::npos)
      << refused[0].detail;
  EXPECT_FALSE(fs::exists(data / "relay_node.key")) << "nothing was read or made there";
}

// The switch turned on while the list is refused hears why; the refusal does not use up
// the process's one start, so once the list is the user's alone the next turn starts
// the node, and a start after that is a no-op.
TEST(RelayNodeSpawn, RefusedStartFromTheSwitchIsSaidAndALaterOneStartsTheNode) {
  braklog::init();
  testsupport::ScopedEnv relay_env("BRACKWIN_RELAY", std::nullopt);
  fs::path data = brackwin_core::session::data_dir();
  fs::create_directories(data);
  fs::permissions(data, fs::perms::owner_all);
  auto peer = relay::quic::Identity::generate()->public_key();
  // trust leaves the file at 0600, so adding group write gives the 0620 expected in the message.
  ASSERT_TRUE(PeerAllowlist::trust(peers_file(data), peer, 1).ok());
  fs::permissions(data / "relay_peers.json", fs::perms::group_write, fs::perm_options::add);

  auto refused = spawn_wanted();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->place, brackwin_core::trust::Place::RelayPeers);
  EXPECT_NE(refused->detail.find("relay_peers.json may be changed by other accounts (mode 0620)"), std::string::npos)
      << refused->detail;
  EXPECT_EQ(brackwin_core::trust::refusals(), std::vector<brackwin_core::trust::Refusal>{*refused});
  EXPECT_EQ(relay_node_threads(), 0);
  EXPECT_FALSE(relay::transport::RELAY_TAP.get().has_value());

  fs::permissions(data / "relay_peers.json", fs::perms::group_write, fs::perm_options::remove);
  // No value means only that nothing was refused. That the node really runs is shown by the id,
  // the tap and the thread count that follow.
  EXPECT_EQ(spawn_wanted(), std::nullopt);
  std::string id = wait_node_id();
  ASSERT_EQ(id.size(), 64u);
  EXPECT_TRUE(relay::transport::RELAY_TAP.get().has_value());
  EXPECT_EQ(spawn_wanted(), std::nullopt);
  EXPECT_EQ(relay_node_threads(), 1);
  // The earlier refusal stays on record after a successful start, and the successful calls add
  // none.
  EXPECT_EQ(brackwin_core::trust::refusals().size(), 1u);
}

// Quitting ends the chances: a start after `stop` does nothing, refused or not.
TEST(RelayNodeSpawn, NoStartAfterStop) {
  testsupport::ScopedEnv relay_env("BRACKWIN_RELAY", std::nullopt);
  // Stopping is allowed before any start and still uses up the process's chance. spawn_wanted then
  // returns no refusal, so the checks below are what show that nothing started.
  stop(std::chrono::milliseconds(0));
  EXPECT_EQ(spawn_wanted(), std::nullopt);
  EXPECT_EQ(relay_node_threads(), 0);
  EXPECT_FALSE(relay::transport::RELAY_TAP.get().has_value());
  EXPECT_EQ(NODE_ID.get(), "");
}

TEST(RelayNodeSpawn, OccupiedPortLeavesNoNodeId) {
  braklog::init();
  testsupport::ScopedEnv relay_env("BRACKWIN_RELAY", "1");
  asio::io_context io;
  // Port 0 lets the system pick a free port. The socket stays open for the whole test, so the
  // node's bind to the same port must fail.
  asio::ip::udp::socket holder(io, asio::ip::udp::endpoint(asio::ip::udp::v6(), 0));
  NodeConfig config;
  config.endpoint.port = holder.local_endpoint().port();
  spawn(config);
  // The bind fails in the background, so the log is polled for up to 5 seconds. NODE_ID is checked
  // only afterwards, since an empty id before that could just mean the node had not got that far.
  bool failed = false;
  for (int i = 0; i < 500 && !failed; ++i) {
    failed = logged("relay 노드 bind 실패: quic endpoint bind 실패: Address already in use");
    if (!failed) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(failed);
  EXPECT_EQ(NODE_ID.get(), "");
}

}  // namespace

namespace {

// A signed-in user whose token does not depend on the time asked for, so each registration has one
// to send.
class FixedToken : public agent::TokenSource {
 public:
  base::Result<std::string> access_token_at(int64_t) override { return std::string("tok"); }
  bool configured() const override { return true; }
};

TEST(RelayNodeSpawn, RegistersEveryPeriodAndServesMeanwhile) {
  testsupport::ScopedEnv relay_env("BRACKWIN_RELAY", "");
  braklog::init();
  // Atomic because the server's handler counts while the test reads. Declared before the server,
  // it is destroyed after it, so the handler's reference stays valid.
  std::atomic<int> count{0};
  testsupport::HttpServer server([&](const testsupport::HttpRequest&, testsupport::HttpConnection& c) {
    // The first registration gets no answer until the node gives up on it; the node
    // serves meanwhile and registers again one period later.
    if (++count == 1) c.wait_peer_closed(10s);
    c.respond(200, "{}");
  });
  auto peer = *relay::quic::Identity::generate();
  // The peer must be trusted for the node to admit its connection; this is done before the start.
  ASSERT_TRUE(PeerAllowlist::trust(peers_file(brackwin_core::session::data_dir()), peer.public_key(), 1).ok());
  NodeConfig config;
  config.registration.tokens = std::make_shared<FixedToken>();
  config.registration.base = [url = server.url()] { return url; };
  // The node drops the unanswered first request after 200ms and tries again 50ms later, so the
  // test sees several rounds quickly.
  config.registration.total_timeout = 200ms;
  config.registration.period = 50ms;
  spawn(config);
  std::string id = wait_node_id();
  ASSERT_EQ(id.size(), 64u);

  relay::quic::ClientOptions options;
  options.identity = peer;
  // Pins the node's identity: the client expects the key behind the published id, not just
  // anything listening on that port.
  options.expected = *relay::quic::parse_node_id(id);
  auto client = relay::quic::Client::connect("127.0.0.1:" + addr_port(), options);
  ASSERT_TRUE(client.ok()) << client.error().chain();
  ASSERT_TRUE((*client)->send_request(relay::fbs::peer::encode_request(relay::request::ListSessions{})).ok());
  EXPECT_TRUE((*client)->read_to_end(10s).ok());

  // The first request fails and the second is answered, so a third shows that registration goes on
  // after a success as well as after a failure.
  for (int i = 0; i < 1000 && count.load() < 3; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_GE(count.load(), 3);
  EXPECT_TRUE(logged("relay register 실패: "));
  auto first = server.requests().at(0);
  EXPECT_EQ(first.target, "/relay/register");
  EXPECT_NE(first.body.find("\"node\":\"" + id + "\""), std::string::npos);
}

}  // namespace
