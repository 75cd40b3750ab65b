/*
 * Assembles one model answer from server-sent events while passing its text on to the sink.
 * on_head must come first, as it sets the status and the deadline that on_line checks; on_line
 * then hands each JSON payload to handle_chunk, which gathers the pieces in the public fields.
 * From status 400 on, lines go to error_body instead. build runs once, after the stream, because
 * it moves the gathered text and calls out.
 */
#include "agent/detail/turn_reader.h"

#include <utility>

#include "base/utf8.h"

namespace agent::detail {

namespace json = base::json;
using base::json::Json;

bool TurnReader::on_head(const base::http::Head& head) {
  head_seen = true;
  status = head.status;
  deadline = options_.now() + options_.stream_deadline;
  return true;
}

bool TurnReader::still_wanted() {
  // An error body is read to its end; anything else stops with the turn, also before
  // the head (a gateway that accepted the connection and never answers).
  if (status >= 400 || !cancel_.is_cancelled()) return true;
  cancelled = true;
  return false;
}

bool TurnReader::on_line(std::string_view line) {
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
  // A payload that does not parse is passed over, so one bad event does not end the turn.
  if (!parsed.ok()) return true;
  handle_chunk(*parsed);
  return true;
}

void TurnReader::close_thinking() {
  // The flag pairs the marks: a close is sent only after an open, however many callers ask for
  // one.
  if (!thinking) return;
  sink_(kThinkClose);
  thinking = false;
}

void TurnReader::handle_chunk(const Json& chunk) {
  const Json* c = nullptr;
  if (const Json* choices = json::get_array(chunk, "choices"); choices && !choices->empty()) c = &(*choices)[0];
  const Json* d = c ? json::get_object(*c, "delta") : nullptr;
  if (d) {
    // Reasoning that arrives after answer text has begun is dropped, so a thinking section cannot
    // open in the middle of the answer.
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
        // A call arrives in fragments that share an index. Name and arguments are appended while
        // the id is overwritten, so argument pieces {"pa and th":"x"} join to {"path":"x"}, which
        // is parsed only in build.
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
  // Read outside the test for a choice, because a chunk that reports usage may carry an empty
  // choices list.
  if (const Json* usage = json::get_object(chunk, "usage")) {
    if (auto total = json::get_count(*usage, "total_tokens")) usage_total = *total;
  }
}

LlmResponse TurnReader::build() {
  LlmResponse r;
  if (!answer.empty()) r.blocks.push_back(text_block(std::move(answer)));
  bool any_tool = false;
  for (auto& [index, acc] : tools) {
    // An entry that never got a name cannot be run, so it is dropped and does not count towards
    // the stop reason.
    if (acc.name.empty()) continue;
    auto input = json::parse(acc.arguments);
    r.blocks.push_back(
        tool_use_block(std::move(acc.id), std::move(acc.name), input.ok() ? std::move(input).value() : Json::object()));
    any_tool = true;
  }
  // Without a reason from the gateway, the calls gathered decide: at least one named call means
  // the turn stopped for tools.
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

}  // namespace agent::detail
