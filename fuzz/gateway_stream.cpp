// The model gateway's answer stream as the client reads it: the body cut into lines as
// the HTTP client cuts it, each line through the turn reader. However the bytes arrive
// in reads, the streamed pieces, the tool calls, the usage and the stop reason are the
// same, and the streamed answer text is the final answer text.
//
// Input: the body, then (after a "\n%%\n" line) the read sizes, one byte each; a first
// byte of the sizes whose low three bits are all set makes the status an error.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "agent/detail/turn_reader.h"
#include "agent/relay_llm.h"
#include "base/http.h"
#include "base/utf8.h"
#include "fuzz/check.h"
#include "fuzz/fuzz_input.h"

namespace {

using agent::detail::TurnReader;
using base::http::LineFeed;

class NeverCancel final : public agent::Cancel {
 public:
  bool is_cancelled() const override { return false; }
};

struct Outcome {
  LineFeed::Outcome feed = LineFeed::Outcome::More;
  std::vector<std::string> pieces;
  std::string streamed_answer;
  agent::LlmResponse response;
  uint64_t usage = 0;
  uint64_t lines = 0;
  std::string error_body;
};

// Reads `body` in pieces of the given sizes (the rest in one read), as the HTTP client
// hands them over, and checks what the reader streams as it goes.
Outcome read_turn(const agent::GatewayOptions& options, int status, std::string_view body,
                  const std::vector<std::size_t>& sizes, std::size_t max_line) {
  NeverCancel cancel;
  Outcome out;
  const TurnReader* reader = nullptr;
  std::size_t answer_seen = 0;
  std::size_t reasoning_seen = 0;
  bool in_thinking = false;
  agent::TextSink sink = [&](std::string_view piece) {
    out.pieces.emplace_back(piece);
    FUZZ_CHECK(base::utf8::is_valid(piece));
    if (reader->answer.size() > answer_seen) {
      // A piece of the answer: exactly what the answer grew by, never inside thinking.
      FUZZ_CHECK(!in_thinking);
      FUZZ_CHECK(std::string_view(reader->answer).substr(answer_seen) == piece);
      answer_seen = reader->answer.size();
      out.streamed_answer.append(piece);
    } else if (reader->reasoning.size() > reasoning_seen) {
      FUZZ_CHECK(in_thinking);
      FUZZ_CHECK(std::string_view(reader->reasoning).substr(reasoning_seen) == piece);
      reasoning_seen = reader->reasoning.size();
    } else {
      // The thinking markers alternate, opening first.
      FUZZ_CHECK(piece == (in_thinking ? agent::kThinkClose : agent::kThinkOpen));
      in_thinking = !in_thinking;
    }
  };
  TurnReader turn(options, cancel, sink);
  reader = &turn;
  base::http::Head head;
  head.status = status;
  FUZZ_CHECK(turn.on_head(head));
  LineFeed feed(turn, max_line);
  std::size_t next = 0;
  for (std::size_t size : sizes) {
    if (next >= body.size()) break;
    out.feed = feed.feed(body.substr(next, size));
    next += size;
    if (out.feed != LineFeed::Outcome::More) break;
  }
  if (out.feed == LineFeed::Outcome::More && next < body.size()) out.feed = feed.feed(body.substr(next));
  if (out.feed == LineFeed::Outcome::More) out.feed = feed.finish();
  FUZZ_CHECK(!turn.cancelled && !turn.past_deadline);
  FUZZ_CHECK(turn.thinking == in_thinking);
  out.usage = turn.usage_total;
  out.lines = turn.lines;
  out.error_body = turn.error_body;
  out.response = turn.build();
  return out;
}

void check_same(const Outcome& a, const Outcome& b) {
  FUZZ_CHECK(a.feed == b.feed);
  FUZZ_CHECK(a.pieces == b.pieces);
  FUZZ_CHECK(a.response.blocks == b.response.blocks);
  FUZZ_CHECK(a.response.stop_reason == b.response.stop_reason);
  FUZZ_CHECK(a.usage == b.usage);
  FUZZ_CHECK(a.lines == b.lines);
  FUZZ_CHECK(a.error_body == b.error_body);
}

}  // namespace

void fuzz_gateway_stream(const uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  const std::string_view body = in.part();
  const std::string_view split = in.rest();
  const int status = !split.empty() && (static_cast<uint8_t>(split.front()) & 7) == 7 ? 500 : 200;
  std::vector<std::size_t> sizes;
  for (char c : split) sizes.push_back(static_cast<uint8_t>(c) % 128 + 1);

  agent::GatewayOptions options;
  const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  options.now = [start] { return start; };

  // A small line cap now and then: an over-long line ends the stream alike in any split.
  const std::size_t max_line =
      split.size() >= 2 && (static_cast<uint8_t>(split[1]) & 1) ? 16 + static_cast<uint8_t>(split[1]) : LineFeed::kMaxLine;

  const Outcome whole = read_turn(options, status, body, {}, max_line);
  check_same(whole, read_turn(options, status, body, sizes, max_line));
  check_same(whole, read_turn(options, status, body, std::vector<std::size_t>(body.size(), 1), max_line));

  // What was streamed as the answer is the answer.
  std::string final_text;
  for (const agent::Block& block : whole.response.blocks) {
    if (const auto* text = block.text()) final_text += text->text;
  }
  FUZZ_CHECK(whole.streamed_answer == final_text);
  if (status >= 400) FUZZ_CHECK(whole.pieces.empty() && whole.response.blocks.empty());
}
