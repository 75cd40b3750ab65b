// bwprobe relay: a relay node host with a fake window tick, and a paired-device peer.
//
//   bwprobe relay host [--token-file F] [--qr-out FILE] [--admission-ms N] [--handshake-ms N]
//                                            spawn the node; "node <id> <addr>" once bound;
//                                            --handshake-ms: the endpoint's handshake
//                                            time-out, which also bounds an opening's wait
//     stdin: ask SESSION TEXT | retire ID | remote off|on
//          | pair    open the pairing panel headless against the account service at
//                    BRACKWIN_BILLING with the token in F; prints "code <code>" and
//                    "qr <payload>" and writes the QR code as a PGM image to FILE
//          | close   close the pairing (its admission window)
//          | remove KEY   remove a paired device (64 hex digits), as Settings does
//   bwprobe relay keygen FILE                a new peer key (32 raw bytes, 0600)
//   bwprobe relay trust FILE                 add that key to the data directory's allowlist
//   bwprobe relay peer --key FILE [--addr A] [--node ID] [--parallel N] OP
//     OP: list | messages ID | send ID TEXT | respond ID PERM approve|reject|always
//         | subscribe ID [--count N] | raw --kind K [--pad N]
//         | pair SECRET   prove the secret of the QR code's "&k=" (hex) to be paired
//         | pair-proof HEX   send the given proof as it is (a wrong or replayed one)
//     --parallel N: the same request (not subscribe) on N connections started at once,
//         each patient for two minutes; prints {"answered":A,"failed":F,"errors":{reason:
//         count}} and exits 0 only when all N were answered
//   Replies and events are printed as compact JSON lines.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "base/file_io.h"
#include "base/json.h"
#include "base/private_file.h"
#include "braklog/braklog.h"
#include "brackwin/relay_node/key_file.h"
#include "brackwin/relay_node/pair_qr.h"
#include "brackwin/relay_node/paired_devices.h"
#include "brackwin/relay_node/pairing.h"
#include "brackwin/relay_node/relay_node.h"
#include "brackwin_core/session.h"
#include "relay/fbs/peer.h"
#include "relay/quic/client.h"
#include "relay/quic/pairing_proof.h"
#include "relay/transport/relay_tap.h"
#include "tools/bwprobe/probe.h"

namespace {

using namespace std::chrono_literals;
namespace rn = brackwin::relay_node;
using base::json::Json;

std::mutex g_out;

void say(const std::string& line) {
  std::lock_guard lock(g_out);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int relay_usage() {
  std::fprintf(stderr,
               "usage: bwprobe relay host [--token-file F] [--qr-out FILE] [--admission-ms N] [--handshake-ms N] | keygen FILE | trust FILE | peer --key FILE [--addr A] [--node ID] [--parallel N] OP\n");
  return 2;
}

// The node's address file: its id and first direct address.
bool read_addr_file(std::string& node, std::string& addr) {
  auto text = base::read_whole_file(rn::addr_file(brackwin_core::session::data_dir()));
  if (!text) return false;
  auto json = base::json::parse(*text);
  if (!json) return false;
  node = base::json::get_string(*json, "node").value_or("");
  const Json* addrs = base::json::get_array(*json, "addrs");
  if (addrs && !addrs->empty()) addr = base::json::as_string((*addrs)[0]).value_or("");
  return !node.empty() && !addr.empty();
}

// The signed-in account as a file holding its access token.
class FileTokens : public agent::TokenSource {
 public:
  explicit FileTokens(std::string path) : path_(std::move(path)) {}
  base::Result<std::string> access_token_at(int64_t) override {
    auto text = path_.empty() ? base::Result<std::string>(base::Error("no file")) : base::read_whole_file(path_);
    if (!text) return base::Error("not_logged_in");
    std::string token = *text;
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
    if (token.empty()) return base::Error("not_logged_in");
    return token;
  }
  bool configured() const override { return true; }

 private:
  std::string path_;
};

// The pair button of a window that has remote access on: a new code, then its QR code.
void pair(const std::string& token_file, const std::string& qr_out) {
  bool modal_open = false, remote_access = true;
  std::string code;
  auto slot = std::make_shared<rn::PairCodeSlot>();
  rn::PairPanelCalls calls;
  calls.start_request = [&](const std::string&, std::shared_ptr<rn::PairCodeSlot> s) {
    rn::PairCodeOptions options;
    options.tokens = std::make_shared<FileTokens>(token_file);
    rn::request_pair_code(std::move(s), options);
  };
  rn::open_pair_panel({modal_open, code, slot, remote_access}, calls);
  for (int i = 0; i < 3000; ++i) {
    {
      std::lock_guard lock(slot->mutex);
      if (slot->text) {
        code = *slot->text;
        break;
      }
    }
    std::this_thread::sleep_for(10ms);
  }
  say("code " + code);
  if (code.empty()) return;
  const rn::PairQr& qr = rn::pair_qr(code);
  // The image first: whoever reads the "qr" line may open it.
  if (!qr_out.empty() && qr.matrix) {
    auto written = base::write_private_file(qr_out, rn::qr_pgm(*qr.matrix));
    if (!written) std::fprintf(stderr, "%s\n", written.error().chain().c_str());
  }
  say("qr " + qr.payload);
}

int host(const bwprobe::Args& args) {
  std::string token_file, qr_out;
  rn::NodeConfig config;
  for (size_t i = 1; i < args.size(); ++i) {
    auto next = [&]() -> std::string { return i + 1 < args.size() ? args[++i] : std::string(); };
    if (args[i] == "--token-file") token_file = next();
    else if (args[i] == "--qr-out") qr_out = next();
    else if (args[i] == "--admission-ms") config.admission.window = std::chrono::milliseconds(std::atoll(next().c_str()));
    else if (args[i] == "--handshake-ms")
      config.endpoint.handshake_timeout = std::chrono::milliseconds(std::atoll(next().c_str()));
    else return relay_usage();
  }
  // The host's log (pairing, bind failures) goes to stderr and the data home's log file.
  braklog::init();
  rn::spawn(config);
  std::string node;
  for (int i = 0; i < 1000 && (node = rn::NODE_ID.get()).empty(); ++i) std::this_thread::sleep_for(10ms);
  std::string id, addr;
  if (node.empty() || !read_addr_file(id, addr)) {
    std::fprintf(stderr, "relay node did not start\n");
    return 1;
  }
  say("node " + node + " " + addr);

  std::mutex asked_mu;
  std::set<std::string> asked;
  std::atomic<bool> stop{false};
  // The fake window tick: prompts first, then the answers for each asked id.
  std::thread tick([&] {
    while (!stop.load()) {
      std::this_thread::sleep_for(50ms);
      auto tap = relay::transport::RELAY_TAP.get();
      for (auto& [session, text] : rn::drain_inbox()) {
        Json j = Json::object();
        j["prompt"] = Json::object({{"session", session}, {"text", text}});
        say(base::json::compact(j));
        if (tap) {
          tap->emit_delta(session, "echo:");
          tap->emit_delta(session, " ");
          tap->emit_delta(session, text);
          tap->emit_done(session);
        }
      }
      std::lock_guard lock(asked_mu);
      for (const auto& perm : asked) {
        for (const auto& answer : rn::take_perm_answers(perm)) {
          Json j = Json::object();
          j["answer"] = Json::object({{"permission_id", answer.permission_id}, {"decision", answer.decision}});
          say(base::json::compact(j));
        }
      }
    }
  });

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("ask ", 0) == 0) {
      std::string rest = line.substr(4);
      size_t space = rest.find(' ');
      std::string session = rest.substr(0, space);
      std::string text = space == std::string::npos ? "" : rest.substr(space + 1);
      std::string perm = rn::register_permission(session);
      {
        std::lock_guard lock(asked_mu);
        asked.insert(perm);
      }
      if (auto tap = relay::transport::RELAY_TAP.get()) tap->emit_permission(session, perm, text);
      say(base::json::compact(Json::object({{"asked", perm}, {"session", session}, {"text", text}})));
    } else if (line.rfind("retire ", 0) == 0) {
      std::string perm = line.substr(7);
      rn::retire_permission(perm);
      std::lock_guard lock(asked_mu);
      asked.erase(perm);
      say(base::json::compact(Json::object({{"retired", perm}})));
    } else if (line == "pair") {
      pair(token_file, qr_out);
    } else if (line == "close") {
      rn::close_admission();
      say(base::json::compact(Json::object({{"closed", true}})));
    } else if (line == "remote off" || line == "remote on") {
      rn::set_remote_allowed(line == "remote on");
      say(base::json::compact(Json::object({{"remote", line == "remote on"}})));
    } else if (line.rfind("remove ", 0) == 0) {
      // What Settings' Remove does for that device.
      auto key = relay::quic::parse_node_id(line.substr(7));
      bool removed = key && rn::remove_paired_device(*key).ok();
      say(base::json::compact(Json::object({{"removed", removed}})));
    }
  }
  stop.store(true);
  tick.join();
  return 0;
}

int keygen(const bwprobe::Args& args) {
  if (args.size() != 2) return relay_usage();
  auto secret = relay::quic::random_secret();
  if (!secret) return 1;
  auto written = base::write_private_file(args[1], std::string_view(reinterpret_cast<const char*>(secret->data()), 32));
  relay::quic::wipe(*secret);
  if (!written) {
    std::fprintf(stderr, "%s\n", written.error().chain().c_str());
    return 1;
  }
  return 0;
}

base::Result<relay::quic::Identity> load_identity(const std::string& path) {
  TRY_ASSIGN(text, base::read_whole_file(path));
  auto id = relay::quic::Identity::from_secret(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  relay::quic::wipe(std::span<uint8_t>(reinterpret_cast<uint8_t*>(text.data()), text.size()));
  return id;
}

int trust(const bwprobe::Args& args) {
  if (args.size() != 2) return relay_usage();
  auto id = load_identity(args[1]);
  if (!id) {
    std::fprintf(stderr, "%s\n", id.error().chain().c_str());
    return 1;
  }
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  auto status = rn::PeerAllowlist::trust(rn::peers_file(brackwin_core::session::data_dir()), id->public_key(), now.count());
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().chain().c_str());
    return 1;
  }
  say(id->node_id());
  return 0;
}

Json reply_json(const relay::ControlResponse& reply) {
  return std::visit(
      [](const auto& r) -> Json {
        using R = std::decay_t<decltype(r)>;
        Json j = Json::object();
        if constexpr (std::is_same_v<R, relay::response::Sessions>) {
          j["sessions"] = Json::array();
          for (const auto& s : r.sessions) {
            j["sessions"].push_back(Json::object({{"id", s.id}, {"title", s.title}, {"project", s.project},
                                                  {"time", s.time_ms}, {"updated", s.updated_ms}}));
          }
        } else if constexpr (std::is_same_v<R, relay::response::Messages>) {
          j["messages"] = Json::array();
          for (const auto& m : r.messages) {
            Json parts = Json::array();
            for (const auto& p : m.parts) parts.push_back(Json::object({{"kind", p.kind}, {"text", p.text}}));
            j["messages"].push_back(Json::object({{"id", m.id}, {"role", m.role}, {"parts", parts}}));
          }
        } else if constexpr (std::is_same_v<R, relay::response::Ok>) {
          j["ok"] = true;
        } else {
          j["error"] = r.text;
        }
        return j;
      },
      reply);
}

Json event_json(const relay::Event& e) {
  Json j = Json::object();
  j["session_id"] = e.session_id;
  if (!e.text.empty()) j["text"] = e.text;
  if (e.permission) {
    j["permission_id"] = e.permission->permission_id;
    j["prompt"] = e.permission->prompt;
  }
  if (e.done) j["done"] = true;
  return j;
}

std::optional<std::vector<uint8_t>> hex_bytes(const std::string& hex) {
  if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    if (std::sscanf(hex.c_str() + i, "%2x", &value) != 1) return std::nullopt;
    out.push_back(static_cast<uint8_t>(value));
  }
  return out;
}

// One request on its own connection: "" when a reply came, else why not.
std::string ask_once(const std::string& addr, const relay::quic::ClientOptions& options,
                     const std::vector<uint8_t>& request) {
  auto client = relay::quic::Client::connect(addr, options);
  if (!client) return "connect: " + client.error().outermost();
  if (auto s = (*client)->send_request(request); !s) return "send: " + s.error().outermost();
  auto bytes = (*client)->read_to_end(std::chrono::minutes(2));
  if (!bytes) return "no reply: " + bytes.error().outermost();
  auto reply = relay::fbs::peer::decode_response(*bytes);
  if (!reply) return "bad reply";
  if (auto* error = std::get_if<relay::response::Error>(&*reply)) return "error reply: " + error->text;
  return "";
}

// A device that sends `n` requests at once, each on a connection of its own, all
// released together once every thread is ready.
int ask_in_parallel(const std::string& addr, const relay::quic::ClientOptions& options,
                    const std::vector<uint8_t>& request, size_t n) {
  // Each connection holds a socket and its loop's descriptors: more than a soft limit
  // of 1,024 allows.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &files);
  }
  std::mutex mu;
  std::condition_variable cv;
  size_t ready = 0;
  bool go = false;
  std::map<std::string, int> errors;
  size_t answered = 0;
  std::vector<std::thread> threads;
  threads.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    threads.emplace_back([&] {
      {
        std::unique_lock lock(mu);
        ++ready;
        cv.notify_all();
        cv.wait(lock, [&] { return go; });
      }
      std::string why = ask_once(addr, options, request);
      std::lock_guard lock(mu);
      if (why.empty()) ++answered;
      else ++errors[why];
    });
  }
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return ready == n; });
    go = true;
  }
  cv.notify_all();
  for (auto& t : threads) t.join();
  Json out = Json::object();
  out["answered"] = answered;
  out["failed"] = n - answered;
  out["errors"] = Json::object();
  for (const auto& [why, k] : errors) out["errors"][why] = k;
  say(base::json::compact(out));
  return answered == n ? 0 : 4;
}

int peer(const bwprobe::Args& args) {
  std::string key_path, addr, node;
  std::vector<std::string> op;
  std::optional<int> count, kind;
  size_t pad = 0, parallel = 0;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto next = [&]() -> std::string { return i + 1 < args.size() ? args[++i] : std::string(); };
    if (a == "--key") key_path = next();
    else if (a == "--addr") addr = next();
    else if (a == "--node") node = next();
    else if (a == "--count") count = std::atoi(next().c_str());
    else if (a == "--kind") kind = std::atoi(next().c_str());
    else if (a == "--pad") pad = static_cast<size_t>(std::atoll(next().c_str()));
    else if (a == "--parallel") parallel = static_cast<size_t>(std::atoll(next().c_str()));
    else op.push_back(a);
  }
  if (key_path.empty() || op.empty()) return relay_usage();
  std::string file_node, file_addr;
  read_addr_file(file_node, file_addr);
  if (node.empty()) node = file_node;
  if (addr.empty()) addr = file_addr;
  auto expected = relay::quic::parse_node_id(node);
  if (!expected || addr.empty()) {
    std::fprintf(stderr, "no node id or address (relay_node.addr missing; use --node and --addr)\n");
    return 2;
  }
  auto identity = load_identity(key_path);
  if (!identity) {
    std::fprintf(stderr, "%s\n", identity.error().chain().c_str());
    return 2;
  }

  std::vector<uint8_t> request;
  bool subscribe = false;
  const std::string& verb = op[0];
  if (verb == "list" && op.size() == 1) {
    request = relay::fbs::peer::encode_request(relay::request::ListSessions{});
  } else if (verb == "messages" && op.size() == 2) {
    request = relay::fbs::peer::encode_request(relay::request::Messages{op[1]});
  } else if (verb == "send" && op.size() == 3) {
    request = relay::fbs::peer::encode_request(relay::request::Send{op[1], op[2]});
  } else if (verb == "respond" && op.size() == 4) {
    uint8_t decision = op[3] == "approve" ? 0 : op[3] == "reject" ? 1 : op[3] == "always" ? 2 : 255;
    if (decision == 255) return relay_usage();
    request = relay::fbs::peer::encode_request(relay::request::RespondPermission{op[1], op[2], decision});
  } else if (verb == "subscribe" && op.size() == 2) {
    request = relay::fbs::peer::encode_request(relay::request::Subscribe{op[1]});
    subscribe = true;
  } else if (verb == "raw" && op.size() == 1 && kind) {
    relay::fbs::peer::RawRequest raw;
    raw.kind = static_cast<uint8_t>(*kind);
    request = relay::fbs::peer::encode_raw_request(raw);
    // Padding after the buffer: a verifier reads from the root offset and ignores it.
    if (pad > request.size()) request.resize(pad, 0);
  } else if (verb == "pair" && op.size() == 2) {
    auto secret = hex_bytes(op[1]);
    if (!secret) return relay_usage();
    auto proof = relay::quic::pairing_proof(*secret, identity->public_key(), *expected);
    request = relay::fbs::peer::encode_request(relay::request::Pair{relay::quic::to_hex(proof)});
  } else if (verb == "pair-proof" && op.size() == 2) {
    request = relay::fbs::peer::encode_request(relay::request::Pair{op[1]});
  } else if (verb == "garbage") {
    request = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01, 0x02, 0x03};
  } else {
    return relay_usage();
  }

  relay::quic::ClientOptions options;
  options.identity = *identity;
  options.expected = *expected;
  if (parallel > 0) {
    if (subscribe) return relay_usage();
    options.config.handshake_timeout = std::chrono::minutes(2);
    return ask_in_parallel(addr, options, request, parallel);
  }
  auto client = relay::quic::Client::connect(addr, options);
  if (!client) {
    std::fprintf(stderr, "connect: %s\n", client.error().chain().c_str());
    return 1;
  }
  if (auto s = (*client)->send_request(request); !s) {
    // The node may refuse a request, closing the connection, before all of it is
    // sent: for the peer that is the same as no reply.
    std::fprintf(stderr, "send: %s\n", s.error().chain().c_str());
    return 3;
  }
  if (!subscribe) {
    auto bytes = (*client)->read_to_end(10s);
    if (!bytes) {
      std::fprintf(stderr, "no reply: %s\n", bytes.error().chain().c_str());
      return 3;
    }
    auto reply = relay::fbs::peer::decode_response(*bytes);
    if (!reply) {
      std::fprintf(stderr, "bad reply: %s\n", reply.error().chain().c_str());
      return 1;
    }
    say(base::json::compact(reply_json(*reply)));
    return 0;
  }
  relay::fbs::peer::FrameReader reader;
  int seen = 0;
  for (;;) {
    auto chunk = (*client)->read(std::chrono::hours(24));
    if (!chunk) {
      std::fprintf(stderr, "subscription lost: %s\n", chunk.error().chain().c_str());
      return 1;
    }
    reader.feed(chunk->bytes);
    for (;;) {
      auto frame = reader.next();
      if (!frame) return 1;
      if (!*frame) break;
      auto event = relay::fbs::peer::decode_event(**frame);
      if (!event) return 1;
      say(base::json::compact(event_json(*event)));
      if (count && ++seen >= *count) return 0;
    }
    if (chunk->end) {
      say(base::json::compact(Json::object({{"finished", true}})));
      return 0;
    }
  }
}

}  // namespace

BWPROBE_COMMAND(relay, "host [--token-file F] [--qr-out FILE] | keygen FILE | trust FILE | peer --key FILE [--addr A] [--node ID] [--parallel N] OP") {
  if (args.empty()) return relay_usage();
  if (args[0] == "host") return host(args);
  if (args[0] == "keygen") return keygen(args);
  if (args[0] == "trust") return trust(args);
  if (args[0] == "peer") return peer(args);
  return relay_usage();
}
