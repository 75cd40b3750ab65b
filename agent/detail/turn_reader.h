#pragma once
// The model gateway client's reader of one turn's answer: the response head, then the
// server-sent-event lines, turned into streamed text, tool calls, usage and a stop
// reason. Fed by the HTTP client line by line, and so drivable over bytes alone.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "agent/model/model.h"
#include "agent/relay_llm.h"
#include "base/http.h"
#include "base/json.h"

namespace agent::detail {

struct ToolAccum {
  std::string id;
  std::string name;
  std::string arguments;
};

class TurnReader final : public base::http::LineReceiver {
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

  std::chrono::steady_clock::time_point deadline;

  bool on_head(const base::http::Head& head) override;
  // One line of the body, with or without its line feed. False ends the stream: at
  // "data: [DONE]", on cancellation and past the stream's deadline.
  // A stop asked for while the stream stalls ends the turn now, not at the next line
  // or the read time-out; so does one while the head is still awaited.
  bool still_wanted() override;
  bool on_line(std::string_view line) override;
  // The turn read so far; takes the answer and the tool calls.
  LlmResponse build();

 private:
  void close_thinking();
  void handle_chunk(const base::json::Json& chunk);

  const GatewayOptions& options_;
  const Cancel& cancel_;
  const TextSink& sink_;
  bool answer_started_ = false;
};

}  // namespace agent::detail
