/*
 * Turns a conversation into a streaming chat-completions request and the streamed reply into an
 * LlmResponse. RelayLlm::create fixes the model, token, address and options; turn() builds the
 * body, lays the sampling overrides over it and posts it, with up to four attempts as long as no
 * response head arrives. After a head there is no retry: a TurnReader collects the stream, and
 * turn() checks for an error status, then a broken read, then the deadline, before it builds the
 * response. A stop by the user is no error and yields an empty or partial response. The only state
 * that changes between turns is the atomic token count.
 */
#include "agent/relay_llm.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "agent/detail/turn_reader.h"
#include "base/http.h"
#include "base/utf8.h"
#include "braklog/braklog.h"

#ifndef BRACKWIN_GATEWAY_URL
#define BRACKWIN_GATEWAY_URL ""
#endif

namespace agent {

namespace {

namespace http = base::http;
namespace json = base::json;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kMaxTokens = 65536;
// Counts the first attempt too, so at most three waits are used, as many as retry_waits holds by
// default.
constexpr int kAttempts = 4;
// How soon a stop cuts a wait between attempts short.
constexpr std::chrono::milliseconds kCancelSlice{50};

// "75" for 75 s; "0.2" for a shortened 200 ms.
std::string seconds_text(std::chrono::milliseconds ms) {
  if (ms.count() % 1000 == 0) return std::to_string(ms.count() / 1000);
  return fmt::format("{:g}", static_cast<double>(ms.count()) / 1000.0);
}

// The result is a view into the caller's text. A value made only of slashes becomes empty, which
// counts as no gateway.
std::string_view strip_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// Builds the messages array with the system prompt first. One history entry can become several: a
// user message with two tool results gives two "tool" messages, each tied to its call by
// tool_call_id.
Json history_messages(std::string_view system, const std::vector<Message>& history) {
  Json messages = Json::array();
  messages.push_back(Json{{"role", "system"}, {"content", std::string(system)}});
  for (const Message& m : history) {
    if (m.role != Role::Assistant) {
      if (m.has_tool_result()) {
        // Results go back as one "tool" message each; the message's texts are not sent.
        for (const Block& b : m.blocks) {
          const Block::ToolResult* r = b.tool_result();
          if (!r) continue;
          messages.push_back(Json{{"role", "tool"},
                                  {"tool_call_id", r->tool_use_id},
                                  {"content", r->is_error ? "ERROR: " + r->content : r->content}});
        }
      } else {
        messages.push_back(Json{{"role", "user"}, {"content", Message::text(m)}});
      }
      continue;
    }
    Json out = Json::object();
    out["role"] = "assistant";
    std::string text = Message::text(m);
    const bool uses = m.has_tool_use();
    // Null content is written only beside tool calls. An assistant message with neither text nor
    // calls gets an empty string.
    if (!text.empty()) {
      out["content"] = std::move(text);
    } else if (uses) {
      out["content"] = nullptr;
    } else {
      out["content"] = "";
    }
    if (uses) {
      Json calls = Json::array();
      for (const Block& b : m.blocks) {
        const Block::ToolUse* u = b.tool_use();
        if (!u) continue;
        Json call = Json::object();
        call["id"] = u->id;
        call["type"] = "function";
        // The format wants the arguments as a string holding JSON text, not as a nested object,
        // hence the compact form.
        call["function"] = Json{{"name", u->name}, {"arguments", json::compact(u->input)}};
        calls.push_back(std::move(call));
      }
      out["tool_calls"] = std::move(calls);
    }
    messages.push_back(std::move(out));
  }
  return messages;
}

// JSON has no way to write NaN or infinity.
Json float_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// Waits `total` (through the injected sleep when there is one, else in slices of at
// most kCancelSlice, looking at `cancel` before each): false as soon as a stop came.
bool wait_unless_cancelled(std::chrono::milliseconds total, const Cancel& cancel, const GatewayOptions& options) {
  // Tested before either kind of sleep, so a stop that has already come costs no wait.
  if (cancel.is_cancelled()) return false;
  if (options.sleep) {
    // An injected sleep gets the whole wait in one call, so a stop during it is noticed only after
    // it returns.
    options.sleep(total);
    return !cancel.is_cancelled();
  }
  while (total.count() > 0) {
    if (cancel.is_cancelled()) return false;
    // The last slice is the remainder: 120 ms is slept as 50, 50 and 20.
    const auto slice = std::min(total, kCancelSlice);
    std::this_thread::sleep_for(slice);
    total -= slice;
  }
  return !cancel.is_cancelled();
}

// Words a connection failure that came after the response head. The kind of the error decides
// first, and its text only when the kind is none of those listed. n is the line being read,
// counted from 1.
base::Error read_failure(const base::Error& err, uint64_t n, const GatewayOptions& options) {
  namespace i18n = brackwin_core::i18n;
  const http::Kind kind = http::kind_of(err);
  const std::string& text = err.outermost();
  const std::string line = std::to_string(n);
  switch (kind) {
    case http::Kind::TimedOut:
      // Names the configured limit, not a measured time.
      return base::Error(i18n::tf(options.lang, "agent.gateway.stalled", seconds_text(options.read)));
    case http::Kind::InvalidInput:
      BRAKLOG_WARN("agent", "SSE 청크 디코드 실패(line={}): {}", n, text);
      return base::Error(i18n::tf(options.lang, "agent.gateway.corrupt", line));
    case http::Kind::ConnectionReset:
    case http::Kind::ConnectionAborted:
    case http::Kind::BrokenPipe:
    case http::Kind::UnexpectedEof:
      return base::Error(i18n::tf2(options.lang, "agent.gateway.dropped_kind", http::kind_name(kind), line));
    default:
      break;
  }
  // The fragment "decod" matches both "decode" and "decoding".
  if (text.find("decod") != std::string::npos ||
      (text.find("connection") != std::string::npos && text.find("closed") != std::string::npos)) {
    return base::Error(i18n::tf(options.lang, "agent.gateway.dropped", line));
  }
  return base::Error(fmt::format("SSE 라인 읽기 실패({}번째 라인 근처, kind={}): {}", n, http::kind_name(kind), text));
}

}  // namespace

// An unknown mode gets the plain model without an effort, and request_body then leaves
// reasoning_effort out.
ModeModel model_for_mode(std::string_view mode) {
  if (mode == "architect") return {"brak-v1-pro", "max"};
  if (mode == "logic") return {"brak-v1-pro", "high"};
  return {"brak-v1", std::nullopt};
}

std::string gateway_base_url() {
  const char* env = std::getenv("BRACKWIN_RELAY");
  // A variable that is set but empty is valid UTF-8, so it wins over the built-in address and
  // leaves no gateway.
  std::string_view base = env && base::utf8::is_valid(env) ? std::string_view(env) : std::string_view(BRACKWIN_GATEWAY_URL);
  return std::string(strip_trailing_slashes(base));
}

bool gateway_configured() { return !gateway_base_url().empty(); }

base::Result<std::unique_ptr<RelayLlm>> RelayLlm::create(std::string_view mode, std::string access_token,
                                                         GatewayOptions options) {
  // The constructor is private, so make_unique cannot reach it.
  std::unique_ptr<RelayLlm> client(new RelayLlm());
  ModeModel mm = model_for_mode(mode);
  client->model_ = std::move(mm.model);
  client->mode_effort_ = std::move(mm.reasoning_effort);
  client->token_ = std::move(access_token);
  client->base_url_ = gateway_base_url();
  // Filled in here so that turn() can call the clock without a test. The sleep may stay empty,
  // which wait_unless_cancelled takes as its own sliced wait.
  if (!options.now) options.now = [] { return Clock::now(); };
  client->options_ = std::move(options);
  return client;
}

Json RelayLlm::request_body(std::string_view system, const std::vector<Message>& history,
                            const std::vector<ToolDef>& tools) const {
  Json body = Json::object();
  body["model"] = model_;
  body["messages"] = history_messages(system, history);
  Json defs = Json::array();
  for (const ToolDef& t : tools) {
    Json fn = Json::object();
    fn["name"] = t.name;
    fn["description"] = t.description;
    fn["parameters"] = t.parameters;
    defs.push_back(Json{{"type", "function"}, {"function", std::move(fn)}});
  }
  body["tools"] = std::move(defs);
  body["max_tokens"] = kMaxTokens;
  body["stream"] = true;
  // Asks for token usage in the stream, which such an endpoint otherwise leaves out; total_tokens
  // depends on it.
  body["stream_options"] = Json{{"include_usage", true}};
  if (mode_effort_) body["reasoning_effort"] = *mode_effort_;
  return body;
}

// Has to run after request_body so that the overrides win: max_tokens set to 1000 replaces the
// 65536 written there, and a set reasoning_effort replaces the mode's.
void apply_sampling_override(Json& body, const RelayLlm& client) {
  if (client.temperature) body["temperature"] = float_or_null(*client.temperature);
  if (client.top_p) body["top_p"] = float_or_null(*client.top_p);
  if (client.max_tokens) body["max_tokens"] = static_cast<uint64_t>(*client.max_tokens);
  if (client.reasoning_effort) body["reasoning_effort"] = *client.reasoning_effort;
}

base::Result<LlmResponse> RelayLlm::turn(std::string_view system, const std::vector<Message>& history,
                                         const std::vector<ToolDef>& tools, const Cancel& cancel,
                                         const TextSink& sink) const {
  // Nothing to try: no retries, no waiting.
  if (base_url_.empty()) return base::Error(std::string(kNoGatewayError));
  Json body = request_body(system, history, tools);
  apply_sampling_override(body, *this);
  http::Request request = http::json_post(base_url_ + "/chat/completions", json::compact(body));
  request.headers.emplace(request.headers.begin(), "authorization", "Bearer " + token_);
  request.timeouts.connect = options_.connect;
  request.timeouts.read = options_.read;
  request.timeouts.write = options_.write;

  // The request is built once and reused. The loop has no end condition because each pass either
  // returns or continues after an attempt without a head.
  for (int attempt = 1;; ++attempt) {
    // A new reader per attempt keeps flags and partial data of a failed one out of the next.
    detail::TurnReader reader(options_, cancel, sink);
    base::Status st = http::stream_lines(request, reader);

    // A stop while nothing had come yet (a gateway that never answers) ends the turn
    // now; the turn loop notices the stop and closes it.
    if (reader.cancelled && !reader.head_seen) return LlmResponse{};
    if (!reader.head_seen) {
      // No status arrived: connection refused, name lookup, TLS, a time-out before the head.
      if (attempt < kAttempts) {
        // Attempt 1 uses entry 0, so the default waits are 2 s, 4 s and 4 s before attempts 2, 3
        // and 4. With a shorter list the remaining attempts follow at once.
        size_t w = static_cast<size_t>(attempt - 1);
        if (w < options_.retry_waits.size() && !wait_unless_cancelled(options_.retry_waits[w], cancel, options_)) {
          return LlmResponse{};
        }
        continue;
      }
      // The code lets is_gateway_no_answer tell this failure from those where the server did
      // reply. The detail is empty if the call ended without an error and still brought no head.
      return base::Error(brackwin_core::i18n::tf(options_.lang, "agent.gateway.connect_failed",
                                                 st.ok() ? "" : st.error().outermost()),
                         base::ErrorKind::Other, kGatewayNoAnswerCode);
    }

    if (reader.status >= 400) {
      // The error body is used only if it was read to its end; otherwise the message carries no
      // detail from the gateway.
      std::string text = st.ok() ? std::move(reader.error_body) : std::string();
      std::string m = text;
      // A body such as {"error":{"message":"quota"}} is shown as "quota". Anything else, for
      // example an HTML page, is shown as it came.
      if (auto parsed = json::parse(text); parsed.ok()) {
        if (const Json* err = json::get_object(*parsed, "error")) {
          if (auto msg = json::get_string(*err, "message")) m = *msg;
        }
      }
      if (reader.status == 401) {
        // Whether signing in again is the remedy depends on whether this build has an
        // account service; the turn's end says so (or not).
        return base::Error(brackwin_core::i18n::tf(options_.lang, "agent.gateway.refused", m),
                           base::ErrorKind::Unauthorized);
      }
      return base::Error(
          brackwin_core::i18n::tf2(options_.lang, "agent.gateway.status", std::to_string(reader.status), m));
    }

    // A stop or the deadline can break the read before the reader has set its own flag, so both
    // are checked again here. The stop is tested first and wins if both apply; what remains is a
    // true read failure.
    if (!st.ok() && !reader.cancelled && !reader.past_deadline) {
      if (cancel.is_cancelled()) {
        reader.cancelled = true;
      } else if (options_.now() > reader.deadline) {
        reader.past_deadline = true;
      } else {
        return read_failure(st.error(), reader.lines + 1, options_);
      }
    }
    if (reader.past_deadline) {
      // Never a silent normal end: a response built from a cut-off stream could run
      // tools on half-written arguments.
      return base::Error(brackwin_core::i18n::tf2(options_.lang, "agent.gateway.deadline",
                                                  seconds_text(options_.stream_deadline),
                                                  std::to_string(reader.lines + 1)));
    }
    // Relaxed order is enough for a plain counter that guards no other data. Turns that end in an
    // error return earlier and add nothing, while one stopped after its head still gets here and
    // returns what was read.
    tokens_.fetch_add(reader.usage_total, std::memory_order_relaxed);
    return reader.build();
  }
}

}  // namespace agent
