#pragma once
// Pairing a device with this desktop: the pair-code request to the account service,
// the window's "open the pairing panel" sequence, and the admission window in which
// exactly one new device key is paired: the first to prove the QR code's secret.
//
//   // UI thread, on the pair button:
//   relay_node::open_pair_panel(fields, calls);          // returns at once
//   // the window tick later moves slot->text into fields.code
//
// Threads: the pair-code request runs on a plain thread of its own per opening, never
// cancelled; it shares only its `PairCodeSlot` with the window. The admission window is
// process-wide (one node per process) and guarded by its own mutex; its hook runs on the
// node's event loop during a peer's handshake.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent/model/token_source.h"
#include "auth/http.h"
#include "relay/quic/identity.h"

namespace brackwin::relay_node {

// Why a pair-code request gave no code.
enum class PairFailure : uint8_t {
  NoService,  // the build has no account service: nobody can issue a code
  Failed,     // the request failed (signed out, refused, unreadable answer, no code)
};

// A request gives up waiting for its code after this long; the window then offers to
// try again.
inline constexpr std::chrono::milliseconds kPairCodeWait{15000};

// Where a pair-code thread leaves its code (or "" after a failure, with the failure and
// its reason); the window tick takes it out.
struct PairCodeSlot {
  std::mutex mutex;
  std::optional<std::string> text;
  std::optional<PairFailure> failure;
  std::string reason;  // the request's error, for Failed
  // Set when the account service's client made that error: what the window words in
  // its own language in place of `reason`.
  std::optional<auth::ServiceFailure> cause{};
};

struct PairCodeOptions {
  // The node id; "" while the node is not bound (default: NODE_ID).
  std::function<std::string()> node_id;
  // The account's tokens (null: agent::AccountTokenSource::runtime(), built on the thread).
  std::shared_ptr<agent::TokenSource> tokens;
  // The account service's HTTP client (null: auth::ServiceHttp).
  std::shared_ptr<auth::Http> http;
  // The service's base address ("" : no service; null: auth::base_from_env()).
  std::function<std::string()> base;
  // How long to wait for the node to bind before asking for a code, and how often to look.
  std::chrono::milliseconds node_wait{15000};
  std::chrono::milliseconds node_poll{100};
  // Called on the thread with a non-empty code before it goes into the slot (default:
  // open the admission window, unless it was closed since the request started).
  std::function<void(const std::string& code)> on_code;
};

// One pair-code request, blocking: waits for the node id, posts it to
// "{base}/relay/pair-code" and puts the code ("" on any failure, logged under
// "brackwin") into `slot`.
void run_pair_code_request(const std::shared_ptr<PairCodeSlot>& slot, const PairCodeOptions& options = {});
// The same on a detached thread; returns at once.
void request_pair_code(std::shared_ptr<PairCodeSlot> slot, PairCodeOptions options = {});

// The window's pairing fields, borrowed for one call on the UI thread.
struct PairPanelFields {
  bool& modal_open;
  std::string& code;
  const std::shared_ptr<PairCodeSlot>& slot;
  bool& remote_access;
};

// What opening the panel does outside the fields.
struct PairPanelCalls {
  std::function<void()> persist_settings;
  std::function<void()> start_node;  // production: spawn_wanted()
  // Starts the pair-code thread for the slot; `node_id` is the id as it is now.
  std::function<void(const std::string& node_id, std::shared_ptr<PairCodeSlot> slot)> start_request;
  std::function<void()> render;
};

// The pair button: opens the modal, empties the code and the slot, turns remote access
// on (saving it and starting the node when it was off), opens the remote-access gate,
// closes any earlier admission window, starts a new request and asks for a re-render.
void open_pair_panel(const PairPanelFields& fields, const PairPanelCalls& calls);

// ---- Admission window ----

inline constexpr std::chrono::minutes kAdmissionWindow{10};

struct AdmissionOptions {
  std::function<std::chrono::steady_clock::time_point()> clock;  // null: steady_clock
  std::chrono::milliseconds window = kAdmissionWindow;
  std::function<int64_t()> wall_ms;  // paired_at; null: auth::now_ms
};

// Installs the admission hook for a node serving from `data_dir` (done once by the node
// itself). A key not yet paired may only prove itself (admission.h), and only while a
// window is open and remote access is allowed; the first right proof pairs it.
void install_admission(const std::filesystem::path& data_dir, AdmissionOptions options = {});
// The hook's decision for one key (what the node asks during the handshake).
bool admit_new_key(const relay::quic::PublicKey& key);
// Opens the window with a new secret (a code was delivered); it closes after its time.
void open_admission();
// Counts the closings: a request remembers it when it starts, and its code opens the
// window only when nothing closed it since (the modal closed, remote access turned off).
uint64_t admission_epoch();
void open_admission_if_epoch(uint64_t epoch);
// Closes it: the modal closed, remote access turned off, a new request, or a key paired.
void close_admission();
bool admission_open();

}  // namespace brackwin::relay_node
