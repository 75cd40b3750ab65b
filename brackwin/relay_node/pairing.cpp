#include "brackwin/relay_node/pairing.h"

#include <thread>

#include "agent/account_token_source.h"
#include "auth/account.h"
#include "base/json.h"
#include "braklog/braklog.h"
#include "braklog/kept.h"
#include "brackwin/relay_node/admission.h"
#include "brackwin/relay_node/inbox.h"
#include "brackwin/relay_node/key_file.h"
#include "brackwin/relay_node/log_target.h"
#include "brackwin/relay_node/relay_node.h"
#include "relay/quic/pairing_proof.h"

namespace brackwin::relay_node {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPairTarget = "brackwin";

base::Result<std::string> fetch_pair_code(const PairCodeOptions& options, const std::string& base) {
  // Built here, on the request's own thread: the account client may read the keychain.
  auto tokens = options.tokens ? options.tokens : agent::AccountTokenSource::runtime();
  auto token = tokens->access_token_at(auth::now_ms());
  if (!token) return std::move(token).error();

  // The first pairing starts the node right before asking; a code tied to no node
  // would pair nothing, so wait for the id.
  auto node_id = options.node_id ? options.node_id : [] { return NODE_ID.get(); };
  std::string id = node_id();
  auto deadline = std::chrono::steady_clock::now() + options.node_wait;
  while (id.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(options.node_poll);
    id = node_id();
  }
  if (id.empty()) return base::Error("node_id 없음");

  auto http = options.http ? options.http : std::make_shared<auth::ServiceHttp>();
  base::json::Json body = base::json::Json::object();
  body["nodeId"] = id;
  TRY_ASSIGN(reply, http->post_json(base + "/relay/pair-code", body, *token));
  auto code = base::json::get_string(reply, "code");
  if (!code) return base::Error("pair code 누락");
  return *code;
}

void deliver(const std::shared_ptr<PairCodeSlot>& slot, std::string code) {
  std::lock_guard lock(slot->mutex);
  slot->text = std::move(code);
}

void deliver_failure(const std::shared_ptr<PairCodeSlot>& slot, PairFailure failure, std::string reason,
                     std::optional<auth::ServiceFailure> cause = std::nullopt) {
  std::lock_guard lock(slot->mutex);
  slot->text = std::string();
  slot->failure = failure;
  slot->reason = std::move(reason);
  slot->cause = std::move(cause);
}

}  // namespace

void run_pair_code_request(const std::shared_ptr<PairCodeSlot>& slot, const PairCodeOptions& options) {
  const uint64_t epoch = admission_epoch();
  std::string base = options.base ? options.base() : auth::base_from_env();
  // Without a service there is nobody to issue a code: send nothing.
  if (base.empty()) {
    BRAKLOG_WARN(kPairTarget, "pair code 발급 실패: {}", "billing disabled");
    deliver_failure(slot, PairFailure::NoService, "");
    return;
  }
  auto code = fetch_pair_code(options, base);
  if (!code) {
    BRAKLOG_WARN(kPairTarget, "pair code 발급 실패: {}", code.error().outermost());
    deliver_failure(slot, PairFailure::Failed, code.error().outermost(), auth::service_failure(code.error()));
    return;
  }
  if (!code->empty()) {
    if (options.on_code) {
      options.on_code(*code);
    } else {
      open_admission_if_epoch(epoch);
    }
  }
  deliver(slot, std::move(*code));
}

void request_pair_code(std::shared_ptr<PairCodeSlot> slot, PairCodeOptions options) {
  try {
    std::thread([slot = std::move(slot), options = std::move(options)] {
      try {
        run_pair_code_request(slot, options);
      } catch (const std::exception& e) {
        BRAKLOG_WARN(kPairTarget, "pair code 발급 실패: {}", e.what());
      }
    }).detach();
  } catch (const std::system_error& e) {
    BRAKLOG_WARN(kPairTarget, "pair code 발급 실패: {}", e.what());
  }
}

void open_pair_panel(const PairPanelFields& fields, const PairPanelCalls& calls) {
  // 1–3: the modal waits for a fresh code; whatever an earlier request left is dropped.
  fields.modal_open = true;
  fields.code.clear();
  {
    std::lock_guard lock(fields.slot->mutex);
    fields.slot->text.reset();
    fields.slot->failure.reset();
    fields.slot->reason.clear();
    fields.slot->cause.reset();
  }
  // 4: remote access on. The node is started without asking settings.json, which a
  // secondary window or a failed save leaves saying "off".
  if (!fields.remote_access) {
    fields.remote_access = true;
    if (calls.persist_settings) calls.persist_settings();
    if (calls.start_node) calls.start_node();
  }
  // The node opens the gate only at its first start; a switch turned off since would
  // refuse the very device being paired.
  set_remote_allowed(true);
  // A new request ends the previous pairing's window; the new code opens the next.
  close_admission();
  // 5–6.
  if (calls.start_request) calls.start_request(NODE_ID.get(), fields.slot);
  // 7.
  if (calls.render) calls.render();
}

// ---- Admission window ----

namespace {

struct Admission {
  std::mutex mu;
  bool installed = false;
  fs::path data_dir;
  AdmissionOptions options;
  bool open = false;
  uint64_t epoch = 0;  // closings so far
  std::chrono::steady_clock::time_point opened_at;
  relay::quic::PairingSecret secret{};
  int refused = 0;  // proofs refused since the window opened
  std::optional<PairingOutcome> outcome;

  std::chrono::steady_clock::time_point now() const {
    return options.clock ? options.clock() : std::chrono::steady_clock::now();
  }
};

Admission& admission() {
  static Admission* a = new Admission();  // outlives the node's threads at exit
  return *a;
}

// Caller holds the mutex.
void close_locked(Admission& a) {
  a.open = false;
  relay::quic::wipe(a.secret);
}

// Caller holds the mutex.
bool window_open_locked(Admission& a) {
  if (a.open && a.now() - a.opened_at >= a.options.window) close_locked(a);
  return a.open;
}

// Caller holds the mutex.
void open_locked(Admission& a) {
  if (!relay::quic::fill_random(a.secret)) {
    // Without a secret nobody could prove anything; better no window than a guessable one.
    BRAKLOG_WARN(kLogTarget, "relay 페어링 비밀 생성 실패");
    close_locked(a);
    return;
  }
  a.open = true;
  a.opened_at = a.now();
  a.refused = 0;
  a.outcome.reset();
}

std::string short_key(const relay::quic::PublicKey& key) { return relay::quic::to_hex(key).substr(0, 16); }

}  // namespace

void install_admission(const fs::path& data_dir, AdmissionOptions options) {
  {
    Admission& a = admission();
    std::lock_guard lock(a.mu);
    a.installed = true;
    a.data_dir = data_dir;
    a.options = std::move(options);
  }
  set_admission_hook([](const relay::quic::PublicKey& key) { return admit_new_key(key); });
}

bool admit_new_key(const relay::quic::PublicKey&) {
  if (!remote_allowed()) return false;
  Admission& a = admission();
  std::lock_guard lock(a.mu);
  return a.installed && window_open_locked(a);
}

bool prove_pairing(const relay::quic::PublicKey& peer, const relay::quic::PublicKey& node, std::string_view proof) {
  Admission& a = admission();
  std::lock_guard lock(a.mu);
  if (!remote_allowed() || !a.installed || !window_open_locked(a)) {
    BRAKLOG_WARN_KEPT(kLogTarget, "relay 페어링 거부(열린 페어링 없음) — key={}", short_key(peer));
    return false;
  }
  if (!relay::quic::pairing_proof_matches(a.secret, peer, node, proof)) {
    ++a.refused;
    BRAKLOG_WARN_KEPT(kLogTarget, "relay 페어링 증명 거부({}/{}) — key={}", a.refused, kPairAttempts, short_key(peer));
    if (a.refused >= kPairAttempts) {
      close_locked(a);
      a.outcome = PairingOutcome{.fingerprint = "", .refused = true};
      BRAKLOG_WARN_KEPT(kLogTarget, "relay 페어링 닫힘: 증명 거부 {}회", a.refused);
    }
    return false;
  }
  int64_t paired_at = a.options.wall_ms ? a.options.wall_ms() : auth::now_ms();
  // On disk before the device's first request, so it stays paired after a restart.
  auto written = PeerAllowlist::trust(peers_file(a.data_dir), peer, paired_at);
  if (!written) {
    BRAKLOG_WARN(kLogTarget, "relay 기기 페어링 저장 실패: {}", written.error().chain());
    return false;
  }
  close_locked(a);
  a.outcome = PairingOutcome{.fingerprint = relay::quic::key_fingerprint(peer), .refused = false};
  BRAKLOG_WARN_KEPT(kLogTarget, "relay 기기 페어링 — key={} fingerprint={}", short_key(peer), a.outcome->fingerprint);
  return true;
}

void open_admission() {
  Admission& a = admission();
  std::lock_guard lock(a.mu);
  open_locked(a);
}

void open_admission_if_epoch(uint64_t epoch) {
  Admission& a = admission();
  std::lock_guard lock(a.mu);
  if (a.epoch != epoch) return;
  open_locked(a);
}

uint64_t admission_epoch() {
  Admission& a = admission();
  std::lock_guard lock(a.mu);
  return a.epoch;
}

void close_admission() {
  Admission& a = admission();
  std::lock_guard lock(a.mu);
  close_locked(a);
  a.outcome.reset();
  ++a.epoch;
}

bool admission_open() {
  Admission& a = admission();
  std::lock_guard lock(a.mu);
  return window_open_locked(a);
}

std::string pairing_secret_hex() {
  Admission& a = admission();
  std::lock_guard lock(a.mu);
  if (!window_open_locked(a)) return "";
  return relay::quic::to_hex(a.secret);
}

std::optional<PairingOutcome> pairing_outcome() {
  Admission& a = admission();
  std::lock_guard lock(a.mu);
  return a.outcome;
}

}  // namespace brackwin::relay_node
