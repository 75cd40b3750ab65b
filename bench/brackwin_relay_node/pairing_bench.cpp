// Pairing: the QR code of a typical payload (code, node id, two addresses) and a frame
// asking for the same code again; the pair button while the account service hangs; the
// check of a new device's pairing proof and its one write (0600 and sync).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <thread>

#include "relay/quic/pairing_proof.h"
#include "brackwin/relay_node/admission.h"
#include "brackwin/relay_node/pair_qr.h"
#include "brackwin/relay_node/pairing.h"
#include "brackwin/relay_node/relay_node.h"
#include "testsupport/http_server.h"
#include "testsupport/testsupport.h"

namespace {

namespace rn = brackwin::relay_node;
using namespace std::chrono_literals;

std::string payload_160() {
  std::string p = rn::pair_payload("pair.brackwin.example", "K7Q2", std::string(64, 'a'),
                                   R"({"node":")" + std::string(64, 'a') +
                                       R"(","addrs":["127.0.0.1:4433","[::1]:4433","192.168.1.20:4433","10.0.0.7:4433"]})");
  p.resize(160, 'x');
  return p;
}

void BM_EncodeQr160(benchmark::State& state) {
  const std::string payload = payload_160();
  for (auto _ : state) {
    auto m = rn::encode_qr(payload);
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_EncodeQr160);

void BM_PairQrSameCodeAgain(benchmark::State& state) {
  rn::pair_qr("K7Q2");  // the first frame encodes
  for (auto _ : state) benchmark::DoNotOptimize(&rn::pair_qr("K7Q2"));
  state.counters["encodings"] = static_cast<double>(rn::pair_qr_encodings());
}
BENCHMARK(BM_PairQrSameCodeAgain);

class NoTokenWait : public agent::TokenSource {
 public:
  base::Result<std::string> access_token_at(int64_t) override { return std::string("tok"); }
  bool configured() const override { return true; }
};

void BM_OpenPairPanelWhileTheServiceHangs(benchmark::State& state) {
  auto server = std::make_unique<testsupport::HttpServer>(
      [](const testsupport::HttpRequest&, testsupport::HttpConnection& c) { c.pause(60s); });
  bool open = false, remote = true;
  std::string code;
  auto slot = std::make_shared<rn::PairCodeSlot>();
  rn::PairPanelCalls calls;
  calls.start_request = [&](const std::string&, std::shared_ptr<rn::PairCodeSlot> s) {
    rn::PairCodeOptions o;
    o.tokens = std::make_shared<NoTokenWait>();
    o.base = [url = server->url()] { return url; };
    o.node_id = [] { return std::string(64, 'a'); };
    o.on_code = [](const std::string&) {};
    rn::request_pair_code(std::move(s), o);
  };
  for (auto _ : state) rn::open_pair_panel({open, code, slot, remote}, calls);
  // Stopping the stub ends every request; give their threads a moment to finish.
  server.reset();
  std::this_thread::sleep_for(300ms);
}
BENCHMARK(BM_OpenPairPanelWhileTheServiceHangs)->Iterations(50)->Unit(benchmark::kMicrosecond);

// The node's side of a pairing: checking the device's proof and writing relay_peers.json.
void BM_ProvePairing(benchmark::State& state) {
  testsupport::TempDir dir;
  rn::set_remote_allowed(true);
  rn::install_admission(dir.path());
  const auto node = relay::quic::Identity::generate()->public_key();
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(rn::peers_file(dir.path()));
    auto key = relay::quic::Identity::generate()->public_key();
    rn::open_admission();
    const std::string hex = rn::pairing_secret_hex();
    std::vector<uint8_t> secret;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      secret.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    const std::string proof = relay::quic::to_hex(relay::quic::pairing_proof(secret, key, node));
    state.ResumeTiming();
    benchmark::DoNotOptimize(rn::prove_pairing(key, node, proof));
  }
}
BENCHMARK(BM_ProvePairing)->Iterations(100)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
