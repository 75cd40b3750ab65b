// The admission window behind the node's hook, in process, with an injected clock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/json.h"
#include "braklog/braklog.h"
#include "brackwin/relay_node/key_file.h"
#include "brackwin/relay_node/relay_node.h"
#include "testsupport/testsupport.h"
#include "brackwin/relay_node/tests/node_fakes.h"

namespace {

using namespace brackwin::relay_node;
using namespace brackwin::relay_node::testing;
using namespace std::chrono_literals;

relay::quic::PublicKey new_key() { return relay::quic::Identity::generate()->public_key(); }

struct Fixture {
  testsupport::TempDir dir;
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  Fixture() {
    braklog::init();
    set_remote_allowed(true);
    AdmissionOptions o;
    o.clock = [this] { return now; };
    o.wall_ms = [] { return int64_t{1700000000123}; };
    install_admission(dir.path(), o);
    close_admission();
  }
};

TEST(Admission, OneKeyWhileOpenWrittenFirstThenClosed) {
  Fixture f;
  auto first = new_key();
  EXPECT_FALSE(admit_new_key(first)) << "no pairing open";

  open_admission();
  ASSERT_TRUE(admit_new_key(first));
  EXPECT_FALSE(admission_open());
  EXPECT_FALSE(admit_new_key(new_key())) << "a second device needs a new pairing";

  std::filesystem::path peers = peers_file(f.dir.path());
  struct stat st {};
  ASSERT_EQ(::stat(peers.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto list = *base::json::parse(testsupport::read_file(peers));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["key"], relay::quic::to_hex(first));
  EXPECT_EQ(list[0]["paired_at"], 1700000000123);
  EXPECT_TRUE(PeerAllowlist(peers).contains(first));
  EXPECT_EQ(count_logged("relay 기기 페어링 — key=" + relay::quic::to_hex(first).substr(0, 16)), 1u);
}

TEST(Admission, WhatClosesTheWindow) {
  struct Case {
    const char* why;
    std::function<void(Fixture&)> after_open;
    bool admitted;
  };
  const Case cases[] = {
      {"still open just before ten minutes", [](Fixture& f) { f.now += 10min - 1ms; }, true},
      {"ten minutes after it opened", [](Fixture& f) { f.now += 10min; }, false},
      {"the modal's close", [](Fixture&) { close_admission(); }, false},
      {"remote access off, then on again",
       [](Fixture&) {
         set_remote_allowed(false);
         set_remote_allowed(true);
       },
       false},
      {"remote access off", [](Fixture&) { set_remote_allowed(false); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Fixture f;
    open_admission();
    c.after_open(f);
    EXPECT_EQ(admit_new_key(new_key()), c.admitted);
  }
}

TEST(Admission, SwitchOffClosesItEvenWhileTheEnvironmentKeepsTheGateOpen) {
  Fixture f;
  testsupport::ScopedEnv relay_env("BRACKWIN_RELAY", "1");
  open_admission();
  set_remote_allowed(false);
  EXPECT_TRUE(remote_allowed());
  EXPECT_FALSE(admit_new_key(new_key()));
}

TEST(Admission, AFailedWriteRefusesAndStaysOpen) {
  Fixture f;
  testsupport::TempDir other;
  testsupport::write_file(other / "file", "x");
  AdmissionOptions o;
  install_admission(other / "file", o);  // relay_peers.json would go under a plain file
  open_admission();
  EXPECT_FALSE(admit_new_key(new_key()));
  EXPECT_EQ(count_logged("relay 기기 페어링 저장 실패: "), 1u);
  EXPECT_TRUE(admission_open());
}

}  // namespace
