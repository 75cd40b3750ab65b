#pragma once
// What a window keeps per pane for the built-in agent and shares with the pane's worker
// threads: the running and stop flags, the streamed reply, the agent history with its
// generation and the cache of the pane's MCP tools. Every member is a shared handle
// created once with the pane's entry, so a worker that outlives a mode change still
// reaches the same pane.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/model/model.h"

namespace agent::mcp {
class McpTools;
}
#include "brackwin_core/chat_message.h"

namespace agent {

// The streamed reply of the pane's current turn; appended one piece per lock.
struct StreamBuffer {
  std::mutex mu;
  std::string text;

  void append(std::string_view piece) {
    std::lock_guard lock(mu);
    text.append(piece);
  }
  // A note about the reply starts a line of its own, wherever the reply broke off.
  void append_line(std::string_view note) {
    std::lock_guard lock(mu);
    if (!text.empty() && text.back() != '\n') text += '\n';
    text.append(note);
  }
  std::string snapshot() {
    std::lock_guard lock(mu);
    return text;
  }
  void clear() {
    std::lock_guard lock(mu);
    text.clear();
  }
};

struct SharedHistory {
  std::mutex mu;
  std::vector<Message> messages;
  // The summary of the compaction that last replaced `messages`, until the window takes
  // it to store with the session.
  std::optional<std::string> summary;
};

// The pane's connected MCP tool set. `connected` counts the servers that answered;
// a set with none is still cached so that its servers are not retried.
struct McpToolSet {
  std::shared_ptr<const Tools> tools;
  size_t connected = 0;
  // The same servers, for what "/mcp" says of those that failed; null with no file.
  std::shared_ptr<const mcp::McpTools> servers = nullptr;
};

struct McpCache {
  std::mutex mu;
  std::optional<McpToolSet> slot;
};

struct PaneShared {
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<StreamBuffer> stream = std::make_shared<StreamBuffer>();
  std::shared_ptr<SharedHistory> agent_history = std::make_shared<SharedHistory>();
  std::shared_ptr<std::atomic<uint64_t>> history_generation = std::make_shared<std::atomic<uint64_t>>(0);
  // Raised whenever the agent history is cleared: a turn sent before a clear writes
  // nothing back into the history that replaced its own.
  std::shared_ptr<std::atomic<uint64_t>> history_epoch = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<McpCache> mcp_tools = std::make_shared<McpCache>();
};

// Grows `panes` to max(pane_count, 1) fresh entries; never shrinks it, so the state
// of panes beyond a shrunk layout is there again when the layout grows back.
void ensure_pane_state(std::vector<PaneShared>& panes, size_t pane_count);

// Keeps a reply within kReplyTextLimit bytes (agent/reply_cap.h): a longer text
// becomes the cut notice and the tail that fits beside it, starting after a line feed
// when that tail holds one.
void cap_message_text(std::string& text);

// The window tick's stream step for one pane: caps the buffer in place and copies it
// into the conversation's last message when that is an assistant message whose text
// differs. A conversation that ends with a user message is never written. True when
// the conversation changed.
bool sync_ai_stream(StreamBuffer& stream, brackwin_core::state::Conversation& conversation);
// The same step into the turn's own reply message, wherever it now stands (messages
// appended during the turn, such as approval notices, come after it). Only an
// assistant message is written; with none (the reply is gone) the buffer is only
// capped. True when the message changed.
bool sync_ai_stream(StreamBuffer& stream, brackwin_core::state::ChatMessage* reply);

}  // namespace agent
