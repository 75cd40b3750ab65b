#pragma once
// The client of the model gateway: an OpenAI-compatible streaming chat-completions
// endpoint. A turn posts the whole conversation with the tool definitions to
// <base>/chat/completions, streams reasoning (inside the thinking markers) and answer
// text to the sink as each server-sent-event line is parsed, collects the streamed
// tool calls and returns them as blocks with a stop reason.
//
// The base address comes from BRACKWIN_RELAY (read anew for every client), else from
// the built-in default; trailing "/" are removed.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/model/model.h"
#include "base/result.h"
#include "brackwin_core/i18n/i18n.h"

namespace agent {

inline constexpr std::string_view kThinkOpen = "⟦think⟧";
inline constexpr std::string_view kThinkClose = "⟦/think⟧";

// Time limits and the clock of a client. Production uses the defaults; tests shorten
// them or inject a clock and a sleep so that they run in milliseconds.
struct GatewayOptions {
  std::chrono::milliseconds connect{15000};
  std::chrono::milliseconds read{75000};   // no byte from the gateway for this long
  std::chrono::milliseconds write{30000};  // no upload progress for this long
  // A stream still running this long after its response head is an error.
  std::chrono::milliseconds stream_deadline{120000};
  // Waits before the second, third and fourth attempt after a failure below HTTP.
  // A stop cuts a wait short within one slice of 50 ms, and ends an attempt still waiting
  // for the gateway's first byte within the HTTP client's 100 ms look-outs.
  std::vector<std::chrono::milliseconds> retry_waits{std::chrono::milliseconds(2000), std::chrono::milliseconds(4000),
                                                     std::chrono::milliseconds(4000)};
  std::function<void(std::chrono::milliseconds)> sleep;            // default: sleep_for in slices
  std::function<std::chrono::steady_clock::time_point()> now;      // default: steady_clock
  // The language of the failures the window shows; the model never reads them.
  brackwin_core::i18n::Lang lang = brackwin_core::i18n::Lang::English;
};

// The model and the reasoning effort of a pane's model mode.
struct ModeModel {
  std::string model;
  std::optional<std::string> reasoning_effort;
};
ModeModel model_for_mode(std::string_view mode);

// BRACKWIN_RELAY when set and valid UTF-8, else the built-in default; without any
// trailing "/". Empty when neither names a gateway.
std::string gateway_base_url();
// Whether there is a gateway to ask at all (BRACKWIN_RELAY or a built-in address).
bool gateway_configured();
// The error of a turn when there is none; it is never retried.
// The code of a turn's error when the gateway gave no answer at all (nothing listened,
// its name or route failed, the connection closed before a status): only then is the
// server "unreachable"; an error status or a stream cut midway did reach it.
inline constexpr int kGatewayNoAnswerCode = 0x4e41;
inline bool is_gateway_no_answer(const base::Error& e) {
  return e.kind() == base::ErrorKind::Other && e.code() == kGatewayNoAnswerCode;
}

inline constexpr std::string_view kNoGatewayError = "brackwin 게이트웨이 주소가 설정되지 않았습니다 (BRACKWIN_RELAY)";

class RelayLlm final : public Llm {
 public:
  // Never fails today; kept fallible for the HTTP client's sake.
  static base::Result<std::unique_ptr<RelayLlm>> create(std::string_view mode, std::string access_token,
                                                        GatewayOptions options = {});

  // Sampling overrides, all unset by create; set them before the turns.
  std::optional<double> temperature;
  std::optional<double> top_p;
  std::optional<uint32_t> max_tokens;
  std::optional<std::string> reasoning_effort;

  const std::string& base_url() const { return base_url_; }
  const std::string& model() const { return model_; }

  // The request body of a turn (before the overrides are applied by turn()).
  Json request_body(std::string_view system, const std::vector<Message>& history,
                    const std::vector<ToolDef>& tools) const;

  base::Result<LlmResponse> turn(std::string_view system, const std::vector<Message>& history,
                                 const std::vector<ToolDef>& tools, const Cancel& cancel,
                                 const TextSink& sink) const override;
  uint64_t total_tokens() const override { return tokens_.load(std::memory_order_relaxed); }

 private:
  RelayLlm() = default;

  std::string token_;
  std::string base_url_;
  std::string model_;
  std::optional<std::string> mode_effort_;
  GatewayOptions options_;
  mutable std::atomic<uint64_t> tokens_{0};
};

// Writes the client's set overrides over the body: an existing key keeps its place, a
// missing one is appended; a NaN or infinite float is written as null.
void apply_sampling_override(Json& body, const RelayLlm& client);

}  // namespace agent
