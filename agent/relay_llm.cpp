#include "agent/relay_llm.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/http.h"
#include "base/utf8.h"
#include "braklog/braklog.h"

#ifndef BRACKWIN_GATEWAY_URL
#define BRACKWIN_GATEWAY_URL "https://gateway.brackwin.invalid/v1"
#endif

namespace agent {

namespace {

namespace http = base::http;
namespace json = base::json;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kMaxTokens = 65536;
constexpr int kAttempts = 4;

// "75" for 75 s; "0.2" for a shortened 200 ms.
std::string seconds_text(std::chrono::milliseconds ms) {
  if (ms.count() % 1000 == 0) return std::to_string(ms.count() / 1000);
  return fmt::format("{:g}", static_cast<double>(ms.count()) / 1000.0);
}

std::string_view strip_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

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
        call["function"] = Json{{"name", u->name}, {"arguments", json::compact(u->input)}};
        calls.push_back(std::move(call));
      }
      out["tool_calls"] = std::move(calls);
    }
    messages.push_back(std::move(out));
  }
  return messages;
}

Json float_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

struct ToolAccum {
  std::string id;
  std::string name;
  std::string arguments;
};

// Reads one turn's answer: the head, then the server-sent-event lines.
class TurnReader final : public http::LineReceiver {
 public:
  TurnReader(const GatewayOptions& options, const Cancel& cancel, const TextSink& sink)
      : options_(options), cancel_(cancel), sink_(sink) {}

  bool head_seen = false;
  int status = 0;
  std::string error_body;
  bool error_body_ok = true;
  bool cancelled = false;
  bool past_deadline = false;
  uint64_t lines = 0;

  std::string answer;
  std::string reasoning;  // collected, never returned
  std::map<uint64_t, ToolAccum> tools;
  std::optional<std::string> finish_reason;
  uint64_t usage_total = 0;
  bool thinking = false;

  Clock::time_point deadline;

  bool on_head(const http::Head& head) override {
    head_seen = true;
    status = head.status;
    deadline = options_.now() + options_.stream_deadline;
    return true;
  }

  // A stop asked for while the stream stalls ends the turn now, not at the next line
  // or the read time-out. Before the head the exchange runs on: the retry rules decide.
  bool still_wanted() override {
    if (!head_seen || status >= 400 || !cancel_.is_cancelled()) return true;
    cancelled = true;
    return false;
  }

  bool on_line(std::string_view line) override {
    if (status >= 400) {
      error_body.append(line);
      return true;
    }
    if (cancel_.is_cancelled()) {
      cancelled = true;
      return false;
    }
    if (options_.now() > deadline) {
      past_deadline = true;
      return false;
    }
    ++lines;
    if (!line.empty() && line.back() == '\n') {
      line.remove_suffix(1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    if (line.substr(0, 5) != "data:") return true;
    std::string_view payload = base::utf8::trim(line.substr(5));
    if (payload == "[DONE]") {
      close_thinking();
      return false;
    }
    auto parsed = json::parse(payload);
    if (!parsed.ok()) return true;
    handle_chunk(*parsed);
    return true;
  }

  void close_thinking() {
    if (!thinking) return;
    sink_(kThinkClose);
    thinking = false;
  }

  void handle_chunk(const Json& chunk) {
    const Json* c = nullptr;
    if (const Json* choices = json::get_array(chunk, "choices"); choices && !choices->empty()) c = &(*choices)[0];
    const Json* d = c ? json::get_object(*c, "delta") : nullptr;
    if (d) {
      if (auto r = json::get_string(*d, "reasoning_content"); r && !r->empty() && !answer_started_) {
        if (!thinking) {
          sink_(kThinkOpen);
          thinking = true;
        }
        reasoning += *r;
        sink_(*r);
      }
      if (auto text = json::get_string(*d, "content"); text && !text->empty()) {
        close_thinking();
        answer_started_ = true;
        answer += *text;
        sink_(*text);
      }
      if (const Json* calls = json::get_array(*d, "tool_calls")) {
        for (const Json& e : *calls) {
          uint64_t k = json::get_count(e, "index").value_or(0);
          ToolAccum& acc = tools[k];
          if (auto id = json::get_string(e, "id"); id && !id->empty()) acc.id = *id;
          if (const Json* f = json::get_object(e, "function")) {
            if (auto name = json::get_string(*f, "name")) acc.name += *name;
            if (auto args = json::get_string(*f, "arguments")) acc.arguments += *args;
          }
        }
      }
    }
    if (c) {
      if (auto reason = json::get_string(*c, "finish_reason")) {
        close_thinking();
        finish_reason = std::move(reason);
      }
    }
    if (const Json* usage = json::get_object(chunk, "usage")) {
      if (auto total = json::get_count(*usage, "total_tokens")) usage_total = *total;
    }
  }

  LlmResponse build() {
    LlmResponse r;
    if (!answer.empty()) r.blocks.push_back(text_block(std::move(answer)));
    bool any_tool = false;
    for (auto& [index, acc] : tools) {
      if (acc.name.empty()) continue;
      auto input = json::parse(acc.arguments);
      r.blocks.push_back(
          tool_use_block(std::move(acc.id), std::move(acc.name), input.ok() ? std::move(input).value() : Json::object()));
      any_tool = true;
    }
    if (!finish_reason) {
      r.stop_reason = any_tool ? StopReason::tool_use() : StopReason::end_turn();
    } else if (*finish_reason == "stop") {
      r.stop_reason = StopReason::end_turn();
    } else if (*finish_reason == "tool_calls") {
      r.stop_reason = StopReason::tool_use();
    } else if (*finish_reason == "length") {
      r.stop_reason = StopReason::max_tokens();
    } else {
      r.stop_reason = StopReason::other_reason(*finish_reason);
    }
    return r;
  }

 private:
  const GatewayOptions& options_;
  const Cancel& cancel_;
  const TextSink& sink_;
  bool answer_started_ = false;
};

base::Error read_failure(const base::Error& err, uint64_t n, const GatewayOptions& options) {
  const http::Kind kind = http::kind_of(err);
  const std::string& text = err.outermost();
  switch (kind) {
    case http::Kind::TimedOut:
      return base::Error(fmt::format(
          "brackwin 게이트웨이 스트림이 {}초 동안 멈췄습니다. 인터넷 연결을 확인하고 다시 시도하세요.",
          seconds_text(options.read)));
    case http::Kind::InvalidInput:
      BRAKLOG_WARN("agent", "SSE 청크 디코드 실패(line={}): {}", n, text);
      return base::Error(fmt::format(
          "brackwin 게이트웨이 스트림이 손상됐습니다(chunk decode 실패, {}번째 라인 근처). 네트워크 연결을 확인하고 다시 시도하세요.",
          n));
    case http::Kind::ConnectionReset:
    case http::Kind::ConnectionAborted:
    case http::Kind::BrokenPipe:
    case http::Kind::UnexpectedEof:
      return base::Error(fmt::format(
          "brackwin 서버와의 연결이 끊겼습니다({}, {}번째 라인 근처). 네트워크 연결을 확인하고 다시 시도하세요.",
          http::kind_name(kind), n));
    default:
      break;
  }
  if (text.find("decod") != std::string::npos ||
      (text.find("connection") != std::string::npos && text.find("closed") != std::string::npos)) {
    return base::Error(fmt::format(
        "brackwin 서버와의 연결이 끊겼습니다({}번째 라인 근처). 네트워크 연결을 확인하고 다시 시도하세요.", n));
  }
  return base::Error(fmt::format("SSE 라인 읽기 실패({}번째 라인 근처, kind={}): {}", n, http::kind_name(kind), text));
}

}  // namespace

ModeModel model_for_mode(std::string_view mode) {
  if (mode == "architect") return {"brak-v1-pro", "max"};
  if (mode == "logic") return {"brak-v1-pro", "high"};
  return {"brak-v1", std::nullopt};
}

std::string gateway_base_url() {
  const char* env = std::getenv("BRACKWIN_RELAY");
  std::string_view base = env && base::utf8::is_valid(env) ? std::string_view(env) : std::string_view(BRACKWIN_GATEWAY_URL);
  return std::string(strip_trailing_slashes(base));
}

base::Result<std::unique_ptr<RelayLlm>> RelayLlm::create(std::string_view mode, std::string access_token,
                                                         GatewayOptions options) {
  std::unique_ptr<RelayLlm> client(new RelayLlm());
  ModeModel mm = model_for_mode(mode);
  client->model_ = std::move(mm.model);
  client->mode_effort_ = std::move(mm.reasoning_effort);
  client->token_ = std::move(access_token);
  client->base_url_ = gateway_base_url();
  if (!options.sleep) options.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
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
  body["stream_options"] = Json{{"include_usage", true}};
  if (mode_effort_) body["reasoning_effort"] = *mode_effort_;
  return body;
}

void apply_sampling_override(Json& body, const RelayLlm& client) {
  if (client.temperature) body["temperature"] = float_or_null(*client.temperature);
  if (client.top_p) body["top_p"] = float_or_null(*client.top_p);
  if (client.max_tokens) body["max_tokens"] = static_cast<uint64_t>(*client.max_tokens);
  if (client.reasoning_effort) body["reasoning_effort"] = *client.reasoning_effort;
}

base::Result<LlmResponse> RelayLlm::turn(std::string_view system, const std::vector<Message>& history,
                                         const std::vector<ToolDef>& tools, const Cancel& cancel,
                                         const TextSink& sink) const {
  Json body = request_body(system, history, tools);
  apply_sampling_override(body, *this);
  http::Request request = http::json_post(base_url_ + "/chat/completions", json::compact(body));
  request.headers.emplace(request.headers.begin(), "authorization", "Bearer " + token_);
  request.timeouts.connect = options_.connect;
  request.timeouts.read = options_.read;
  request.timeouts.write = options_.write;

  for (int attempt = 1;; ++attempt) {
    TurnReader reader(options_, cancel, sink);
    base::Status st = http::stream_lines(request, reader);

    if (!reader.head_seen) {
      // No status arrived: connection refused, name lookup, TLS, a time-out before the head.
      if (attempt < kAttempts) {
        size_t w = static_cast<size_t>(attempt - 1);
        if (w < options_.retry_waits.size()) options_.sleep(options_.retry_waits[w]);
        continue;
      }
      return base::Error(fmt::format("brackwin 게이트웨이 연결 실패: {}", st.ok() ? "" : st.error().outermost()));
    }

    if (reader.status >= 400) {
      std::string text = st.ok() ? std::move(reader.error_body) : std::string();
      std::string m = text;
      if (auto parsed = json::parse(text); parsed.ok()) {
        if (const Json* err = json::get_object(*parsed, "error")) {
          if (auto msg = json::get_string(*err, "message")) m = *msg;
        }
      }
      if (reader.status == 401) {
        return base::Error(fmt::format("인증 만료 — 다시 로그인하세요 ({})", m), base::ErrorKind::Unauthorized);
      }
      return base::Error(fmt::format("게이트웨이 오류 {}: {}", reader.status, m));
    }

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
      return base::Error(fmt::format(
          "brackwin 게이트웨이 응답이 {}초 제한을 넘었습니다({}번째 라인 근처). 다시 시도하세요.",
          seconds_text(options_.stream_deadline), reader.lines + 1));
    }
    tokens_.fetch_add(reader.usage_total, std::memory_order_relaxed);
    return reader.build();
  }
}

}  // namespace agent
