// The admission window behind the node's hook, in process, with an injected clock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/json.h"
#include "braklog/braklog.h"
#include "brackwin/relay_node/admission.h"
#include "brackwin/relay_node/key_file.h"
#include "brackwin/relay_node/relay_node.h"
#include "relay/quic/pairing_proof.h"
#include "testsupport/testsupport.h"
#include "brackwin/relay_node/tests/node_fakes.h"

namespace {

using namespace brackwin::relay_node;
using namespace brackwin::relay_node::testing;
using namespace std::chrono_literals;

relay::quic::PublicKey new_key() { return relay::quic::Identity::generate()->public_key(); }

// Stands for the node's own key. No node runs here; proofs are made for this key and must be
// presented with it.
const relay::quic::PublicKey kNode = new_key();

// The proof a device that scanned the open pairing's QR code sends.
std::string right_proof(const relay::quic::PublicKey& device) {
  // Uses the secret of the pairing open at the time of the call, so a proof made before a
  // reopening does not fit the new secret.
  std::string hex = pairing_secret_hex();
  std::vector<uint8_t> secret;
  // Two hex digits make one byte: "0a" becomes 10. The bound i + 1 keeps substr from taking a lone
  // last digit.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) secret.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return relay::quic::to_hex(relay::quic::pairing_proof(secret, device, kNode));
}

// Admission state is process-wide, so each test builds a Fixture first to point it at a fresh
// directory and at clocks the test controls.
struct Fixture {
  testsupport::TempDir dir;
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  Fixture() {
    braklog::init();
    // An earlier test may have left remote access off, which would keep the window from admitting
    // a key.
    set_remote_allowed(true);
    AdmissionOptions o;
    // Reads this fixture's now at each call, so a test passes time by changing the field instead
    // of sleeping. The captured pointer ties the clock to this object's lifetime.
    o.clock = [this] { return now; };
    o.wall_ms = [] { return int64_t{1700000000123}; };
    install_admission(dir.path(), o);
    // Some tests end with the window open; closing it here gives the next one a known start.
    close_admission();
  }
};

// Follows one pairing from closed to open, through refused proofs to the accepted one, and then
// checks the file, the outcome and the log it leaves.
TEST(Admission, OneKeyWithTheRightProofWrittenFirstThenClosed) {
  Fixture f;
  auto first = new_key();
  EXPECT_FALSE(admit_new_key(first)) << "no pairing open";
  EXPECT_EQ(pairing_secret_hex(), "");

  open_admission();
  ASSERT_TRUE(admit_new_key(first)) << "may go on to prove itself";
  std::filesystem::path peers = peers_file(f.dir.path());
  // Refused proofs write nothing and leave the window open below the limit.
  EXPECT_FALSE(prove_pairing(first, kNode, ""));
  EXPECT_FALSE(prove_pairing(first, kNode, std::string(64, '0')));
  // The proof itself is right for kNode; only the node key it is presented with differs, so this
  // shows that a proof is bound to one node.
  EXPECT_FALSE(prove_pairing(first, new_key(), right_proof(first))) << "a proof for another node";
  EXPECT_FALSE(std::filesystem::exists(peers));
  EXPECT_TRUE(admission_open());
  // There is no outcome while the pairing is undecided: refusals below the limit do not set one.
  EXPECT_EQ(pairing_outcome(), std::nullopt);

  ASSERT_TRUE(prove_pairing(first, kNode, right_proof(first)));
  EXPECT_FALSE(admission_open());
  // Success reports the device's fingerprint with false; running out of attempts reports an empty
  // fingerprint with true.
  EXPECT_EQ(pairing_outcome(), (PairingOutcome{relay::quic::key_fingerprint(first), false}));
  auto second = new_key();
  EXPECT_FALSE(admit_new_key(second)) << "a second device needs a new pairing";
  EXPECT_FALSE(prove_pairing(second, kNode, std::string(64, '0')));

  struct stat st {};
  ASSERT_EQ(::stat(peers.c_str(), &st), 0);
  // The mask drops the file type bits. The list decides which keys are admitted, so only its owner
  // may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto list = *base::json::parse(testsupport::read_file(peers));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["key"], relay::quic::to_hex(first));
  // The fixture's fixed wall_ms value, which shows that the stored time comes from the wall clock
  // and not from the steady one used for the window.
  EXPECT_EQ(list[0]["paired_at"], 1700000000123);
  EXPECT_TRUE(PeerAllowlist(peers).contains(first));
  // The key is freshly generated, so its first 16 hex digits keep lines of other pairings out of
  // the count.
  EXPECT_EQ(count_logged("relay 기기 페어링 — key=" + relay::quic::to_hex(first).substr(0, 16)), 1u);
  // Three proofs were refused before the right one, so the count reached 3 of 5.
  EXPECT_EQ(count_logged("relay 페어링 증명 거부(3/5)"), 1u);
}

TEST(Admission, TooManyRefusedProofsCloseTheWindow) {
  Fixture f;
  open_admission();
  auto key = new_key();
  // The refusal that brings the count to kPairAttempts is the one that closes the window.
  for (int i = 0; i < kPairAttempts; ++i) EXPECT_FALSE(prove_pairing(key, kNode, "nope"));
  EXPECT_FALSE(admission_open());
  EXPECT_EQ(pairing_outcome(), (PairingOutcome{"", true}));
  EXPECT_FALSE(prove_pairing(key, kNode, right_proof(key)));
  EXPECT_FALSE(std::filesystem::exists(peers_file(f.dir.path())));
}

TEST(Admission, EachOpeningHasItsOwnSecret) {
  Fixture f;
  open_admission();
  std::string first = pairing_secret_hex();
  EXPECT_EQ(first.size(), 2 * relay::quic::kPairingSecretBytes);
  close_admission();
  EXPECT_EQ(pairing_secret_hex(), "");
  open_admission();
  EXPECT_NE(pairing_secret_hex(), first);
}

TEST(Admission, WhatClosesTheWindow) {
  struct Case {
    const char* why;
    std::function<void(Fixture&)> after_open;
    bool admitted;
  };
  // The time limit is exclusive: at 599,999 ms a key is still admitted, at 600,000 ms it is not.
  // Turning remote access back on does not reopen a window that switching it off closed.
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
    // Built anew for each case, since the cases move the clock and change the remote switch.
    Fixture f;
    open_admission();
    c.after_open(f);
    EXPECT_EQ(admit_new_key(new_key()), c.admitted);
  }
}

// With the variable set, remote_allowed() stays true after the switch goes off. The refusal must
// therefore come from the switch closing the window, not from the gate.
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
  // Replaces the fixture's options. A path below a plain file cannot be created whatever the
  // user's rights, so the write fails even for root.
  install_admission(other / "file", o);  // relay_peers.json would go under a plain file
  open_admission();
  auto key = new_key();
  EXPECT_FALSE(prove_pairing(key, kNode, right_proof(key)));
  EXPECT_EQ(count_logged("relay 기기 페어링 저장 실패: "), 1u);
  // A failed save does not use up the pairing, so the device can try again with the same secret.
  EXPECT_TRUE(admission_open());
}

}  // namespace
