// Pairing as a new user would do it: a host process opens the pairing against a loopback
// account service and shows a QR code; a new device reads the node, its address and the
// pairing secret from the decoded code, connects with a key of its own and proves it
// holds the secret.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "base/json.h"
#include "base/piped_child.h"
#include "base/process.h"
#include "brackwin_settings/settings.h"
#include "testsupport/http_server.h"
#include "testsupport/testsupport.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace bp = base::process;

class Pairing : public ::testing::Test {
 protected:
  Pairing()
      : data_env_("BRACKWIN_DATA_DIR", data_.path().string()),
        account_([this](const testsupport::HttpRequest& r, testsupport::HttpConnection& c) {
          bool ok = r.target == "/relay/pair-code" && r.header("authorization") == "Bearer tok";
          c.respond(ok ? 200 : 401, ok ? R"({"code":"K7Q2"})" : "{}", {}, "application/json");
        }) {}

  void SetUp() override {
    if (!fs::exists(testsupport::bwprobe_path()) || testsupport::find_program("zbarimg").empty()) {
      if (testsupport::in_ci()) FAIL() << "bwprobe or zbarimg missing";
      GTEST_SKIP() << "bwprobe or zbarimg not available";
    }
    brackwin_settings::Settings settings;
    settings.remote_access = true;
    ASSERT_TRUE(settings.save(brackwin_settings::default_settings_file()).ok());
    testsupport::write_file(home_ / "token", "tok\n");
    for (const char* key : {"new.key", "second.key", "old.key"}) {
      ASSERT_TRUE(bp::run(probe({"relay", "keygen", (home_ / key).string()}), 10s)->status.success());
    }
    ASSERT_TRUE(bp::run(probe({"relay", "trust", (home_ / "old.key").string()}), 10s)->status.success());
  }

  bp::Command probe(std::vector<std::string> args) const {
    args.insert(args.begin(), testsupport::bwprobe_path().string());
    bp::Command c(std::move(args));
    c.env = {{"HOME", home_.path().string()},
             {"XDG_DATA_HOME", (home_ / "share").string()},
             {"BRACKWIN_DATA_DIR", data_.path().string()},
             {"BRACKWIN_RELAY", std::nullopt},
             {"BRACKWIN_BILLING", account_.url() + "/"}};
    return c;
  }

  bp::PipedChild host(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"relay", "host", "--token-file", (home_ / "token").string(), "--qr-out",
                                     (home_ / "qr.pgm").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    auto command = probe(args);
    command.stdin_mode = bp::Stdio::Pipe;
    command.stderr_mode = bp::Stdio::Null;
    auto child = bp::PipedChild::spawn(command);
    EXPECT_TRUE(child.ok());
    auto first = child->out().read_line(bp::deadline_in(20s));
    EXPECT_TRUE(first.ok() && *first && (**first).starts_with("node "));
    // "node <id> <first address>"
    if (first.ok() && *first) {
      std::string text = **first;
      if (!text.empty() && text.back() == '\n') text.pop_back();
      bound_addr_ = text.substr(text.rfind(' ') + 1);
    }
    return std::move(child).value();
  }

  std::string line(bp::PipedChild& child) {
    auto l = child.out().read_line(bp::deadline_in(30s));
    if (!l.ok() || !*l) return "<none>";
    std::string text = **l;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  // "pair": the printed payload, checked against what zbarimg reads from the image.
  std::string pair(bp::PipedChild& h) {
    EXPECT_TRUE(h.write("pair\n").ok());
    EXPECT_EQ(line(h), "code K7Q2");
    std::string qr = line(h);
    EXPECT_TRUE(qr.starts_with("qr ")) << qr;
    std::string payload = qr.substr(3);
    auto decoded = bp::run(bp::Command({"zbarimg", "--raw", "-q", (home_ / "qr.pgm").string()}), 30s);
    EXPECT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->out, payload + "\n");
    return decoded->out.substr(0, decoded->out.size() - 1);
  }

  struct Where {
    std::string node, addr, secret;
  };
  // Node id, first address and pairing secret from a payload's fragment, as a device
  // reads them.
  static Where where(const std::string& payload) {
    auto at = payload.rfind("#n=");
    std::string fragment = payload.substr(at + 3);
    auto k = fragment.find("&k=");
    std::string secret = k == std::string::npos ? "" : fragment.substr(k + 3);
    fragment = fragment.substr(0, k);
    auto amp = fragment.find("&a=");
    std::string node = fragment.substr(0, amp);
    std::string addrs = amp == std::string::npos ? "" : fragment.substr(amp + 3);
    return {node, addrs.substr(0, addrs.find(',')), secret};
  }

  // A device's proof of `secret` (or `pair-proof` with a proof as given): true when
  // the node answered Ok.
  bool pairs(const std::string& key, const Where& w, const std::string& secret, bool raw_proof = false) {
    auto out = bp::run(probe({"relay", "peer", "--key", (home_ / key).string(), "--addr", w.addr, "--node", w.node,
                              raw_proof ? "pair-proof" : "pair", secret}),
                       30s);
    return out.ok() && out->status.code == 0 && out->out.find("\"ok\"") != std::string::npos;
  }

  // A device's "list": true when it got the session list.
  bool lists(const std::string& key, const std::string& node, const std::string& addr) {
    auto out = bp::run(probe({"relay", "peer", "--key", (home_ / key).string(), "--addr", addr, "--node", node, "list"}),
                       30s);
    return out.ok() && out->status.code == 0 && out->out.find("\"sessions\"") != std::string::npos;
  }

  std::string log_text() {
    fs::path log = home_ / "share" / "brackwin" / "brackwin.log";
    return fs::exists(log) ? testsupport::read_file(log) : "";
  }

  testsupport::TempDir data_, home_;
  testsupport::ScopedEnv data_env_;
  std::string bound_addr_;  // the latest host's first address
  testsupport::HttpServer account_;
};

TEST_F(Pairing, ANewDeviceScansTheCodeProvesItsSecretAndStaysPaired) {
  auto h = host();
  std::string payload = pair(h);
  EXPECT_TRUE(payload.starts_with("https://")) << payload;
  EXPECT_NE(payload.find("/p?c=K7Q2#n="), std::string::npos) << payload;
  Where w = where(payload);
  auto [node, addr, secret] = w;
  ASSERT_EQ(node.size(), 64u);
  ASSERT_FALSE(addr.empty()) << payload;
  ASSERT_EQ(secret.size(), 32u) << payload;

  // Without the secret a new key gets nothing, and nothing is written.
  fs::path peers = data_ / "relay_peers.json";
  const std::string before = testsupport::read_file(peers);
  EXPECT_FALSE(lists("new.key", node, addr)) << "no proof";
  EXPECT_FALSE(pairs("new.key", w, std::string(64, '0'), true)) << "a wrong proof";
  EXPECT_FALSE(pairs("new.key", w, std::string(32, 'a'))) << "another secret";
  EXPECT_EQ(testsupport::read_file(peers), before);

  EXPECT_TRUE(pairs("new.key", w, secret));
  EXPECT_TRUE(lists("new.key", node, addr));
  struct stat st {};
  ASSERT_EQ(::stat(peers.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto list = *base::json::parse(testsupport::read_file(peers));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[1]["paired_at"].is_number_integer());
  std::string key_hex = list[1]["key"].get<std::string>();
  EXPECT_NE(log_text().find("relay 기기 페어링 — key=" + key_hex.substr(0, 16) + " fingerprint="), std::string::npos);
  EXPECT_NE(log_text().find("relay 페어링 증명 거부(3/5)"), std::string::npos);

  EXPECT_FALSE(pairs("second.key", w, secret)) << "one pairing admits one device";
  EXPECT_FALSE(lists("second.key", node, addr));
  EXPECT_TRUE(lists("new.key", node, addr));

  h.kill_group(SIGTERM);
  h.wait();
  // The node keeps its id; its port is new.
  auto again = host();
  EXPECT_TRUE(lists("new.key", node, bound_addr_)) << "paired across a restart";
  EXPECT_FALSE(lists("second.key", node, bound_addr_));
  again.kill_group(SIGTERM);
}

TEST_F(Pairing, RefusedProofsCloseThePairing) {
  auto h = host();
  Where w = where(pair(h));
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(pairs("new.key", w, std::string(64, 'f'), true));
  EXPECT_FALSE(pairs("new.key", w, w.secret)) << "closed after five refusals";
  EXPECT_NE(log_text().find("relay 페어링 닫힘: 증명 거부 5회"), std::string::npos);
  h.kill_group(SIGTERM);
}

TEST_F(Pairing, UnknownKeysAreRefusedOnceThePairingIsOver) {
  struct Case {
    const char* why;
    std::vector<std::string> commands;  // sent after "pair"
    std::chrono::milliseconds wait;
  };
  const Case cases[] = {
      {"closed", {"close"}, 0ms},
      {"the window's time passed", {}, 3200ms},
      {"remote access off and on again", {"remote off", "remote on"}, 0ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Only the case about the window's time shortens it: on a loaded machine the probes
    // of the other cases may take longer than a short window lasts.
    auto h = c.wait.count() > 0 ? host({"--admission-ms", "3000"}) : host();
    Where w = where(pair(h));
    // A key already paired comes in at any time, and leaves the window open.
    EXPECT_TRUE(lists("old.key", w.node, w.addr));
    for (const auto& command : c.commands) {
      ASSERT_TRUE(h.write(command + "\n").ok());
      line(h);
    }
    std::this_thread::sleep_for(c.wait);
    EXPECT_FALSE(pairs("second.key", w, w.secret));
    EXPECT_FALSE(lists("second.key", w.node, w.addr));
    EXPECT_TRUE(lists("old.key", w.node, w.addr));
    h.kill_group(SIGTERM);
    h.wait();
  }
  // Still open after the paired key came in: a new device gets in.
  auto h = host();
  Where w = where(pair(h));
  EXPECT_TRUE(lists("old.key", w.node, w.addr));
  EXPECT_TRUE(pairs("second.key", w, w.secret));
  EXPECT_TRUE(lists("second.key", w.node, w.addr));
  h.kill_group(SIGTERM);
}

}  // namespace
