#pragma once
// The built-in agent's conversation: messages made of blocks, the tools offered to the
// model, tool outputs and model responses; and the four small interfaces that keep the
// turn loop apart from the model client (Llm), the tool sets (Tools), the user's
// consent (Approver) and cancellation (Cancel). Histories live in memory only.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace agent {

using Json = base::json::Json;

enum class Role : uint8_t { User = 0, Assistant = 1 };

struct Block {
  struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
  };
  // A tool call the model asked for.
  struct ToolUse {
    std::string id;
    std::string name;
    Json input;  // an object unless the model sent something else
    bool operator==(const ToolUse&) const = default;
  };
  // The answer to one tool call; `content` is already capped.
  struct ToolResult {
    std::string tool_use_id;
    std::string content;
    bool is_error = false;
    bool operator==(const ToolResult&) const = default;
  };

  std::variant<Text, ToolUse, ToolResult> value;

  bool operator==(const Block&) const = default;

  const Text* text() const { return std::get_if<Text>(&value); }
  const ToolUse* tool_use() const { return std::get_if<ToolUse>(&value); }
  const ToolResult* tool_result() const { return std::get_if<ToolResult>(&value); }
};

inline Block text_block(std::string text) { return Block{Block::Text{std::move(text)}}; }
inline Block tool_use_block(std::string id, std::string name, Json input) {
  return Block{Block::ToolUse{std::move(id), std::move(name), std::move(input)}};
}
inline Block tool_result_block(std::string tool_use_id, std::string content, bool is_error) {
  return Block{Block::ToolResult{std::move(tool_use_id), std::move(content), is_error}};
}

struct Message {
  Role role = Role::User;
  std::vector<Block> blocks;

  bool operator==(const Message&) const = default;

  // The texts of all text blocks, in order, joined with nothing between them.
  static std::string text(const Message& message);
  bool has_text_block() const;
  bool has_tool_result() const;
  bool has_tool_use() const;
};

struct ToolDef {
  std::string name;
  std::string description;  // written for the model
  Json parameters;          // {"type": "object", "properties": {...}, "required": [...]}
  bool operator==(const ToolDef&) const = default;
};

// Every outcome of a tool, failures included: the model learns of it in the result.
struct ToolOutput {
  std::string text;
  bool is_error = false;
  bool operator==(const ToolOutput&) const = default;
};

struct StopReason {
  enum class Kind { EndTurn, ToolUse, MaxTokens, Other };
  Kind kind = Kind::EndTurn;
  std::string other;  // the model's own reason text, for Other

  static StopReason end_turn() { return {Kind::EndTurn, {}}; }
  static StopReason tool_use() { return {Kind::ToolUse, {}}; }
  static StopReason max_tokens() { return {Kind::MaxTokens, {}}; }
  static StopReason other_reason(std::string text) { return {Kind::Other, std::move(text)}; }
  bool operator==(const StopReason&) const = default;
};

struct LlmResponse {
  // At most one text block first (the whole visible answer), then one tool use per call.
  std::vector<Block> blocks;
  StopReason stop_reason;
};

// A cancellation flag, polled by long operations.
class Cancel {
 public:
  virtual ~Cancel() = default;
  virtual bool is_cancelled() const = 0;
};

// An atomic boolean as a Cancel (the pane's stop flag): a relaxed load, since setting
// it is only a request to stop at the next check.
class FlagCancel final : public Cancel {
 public:
  explicit FlagCancel(const std::atomic<bool>& flag) : flag_(flag) {}
  bool is_cancelled() const override { return flag_.load(std::memory_order_relaxed); }

 private:
  const std::atomic<bool>& flag_;
};

// Receives each visible text piece of a turn, on the turn's thread, in order.
using TextSink = std::function<void(std::string_view)>;

// A model client.
class Llm {
 public:
  virtual ~Llm() = default;
  // Blocks for the whole turn; calls `sink` as text arrives and polls `cancel` while it
  // reads. A cancelled turn is no error: it returns what had arrived.
  virtual base::Result<LlmResponse> turn(std::string_view system, const std::vector<Message>& history,
                                         const std::vector<ToolDef>& tools, const Cancel& cancel,
                                         const TextSink& sink) const = 0;
  // Tokens used by this client's completed turns.
  virtual uint64_t total_tokens() const = 0;
};

// A tool set.
class Tools {
 public:
  virtual ~Tools() = default;
  // A new list on every call, owned by the caller.
  virtual std::vector<ToolDef> defs() const = 0;
  // Blocks until the tool is done; never fails: failures are outputs with is_error.
  virtual ToolOutput run(std::string_view name, const Json& arguments) const = 0;
};

// The user's consent to run a tool; may block until the user answers.
class Approver {
 public:
  virtual ~Approver() = default;
  virtual bool approve(std::string_view tool_name, std::string_view preview) const = 0;
};

}  // namespace agent
