#pragma once
// The headless half of sending a prompt to a built-in agent pane: the preparation of
// the worker's job from the prompt, the pane's shared state and the window's
// handshake; the worker thread's body, which runs the worker and closes the turn
// (relay end event, history write-back or merge, error notice, running flag,
// completion notice, live-worker count); and the conversion of displayed messages
// into agent history. The window adds saving, the composer and the tick around it.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/approval.h"
#include "agent/model/crash_recorder.h"
#include "agent/model/model.h"
#include "agent/model/token_source.h"
#include "agent/pane_state.h"
#include "agent/worker.h"
#include "base/result.h"
#include "brackwin_core/chat_message.h"
#include "brackwin_core/conversation_summary.h"
#include "brackwin_core/state.h"

namespace file_tree {
class FileTree;
}

namespace agent {

inline constexpr size_t kHistoryCapBytes = 250000;
inline constexpr size_t kPromptTreeLines = 300;

// The agent history for a displayed conversation: thinking spans and the suggestion
// block leave assistant texts, user texts stay as they are, blank messages are skipped.
std::vector<Message> history_messages(const brackwin_core::state::Conversation& messages);

// What the model works from for a stored conversation: the summary of its last finished
// compaction followed by the messages after what the summary folds (the message that
// showed the summary being written left out); without a summary that fits, the whole
// conversation.
std::vector<Message> context_messages(const brackwin_core::state::Conversation& whole,
                                      const std::optional<brackwin_core::state::ConversationSummary>& summary);

// Bytes of a message for the size cap: texts, tool inputs as compact JSON, results.
size_t message_size(const Message& message);
// Drops the oldest whole turns while the history is over `limit` bytes and holds at
// least two turn starts (user messages with text). Returns the messages removed.
size_t cap_history(std::vector<Message>& history, size_t limit = kHistoryCapBytes);

struct ModeInfo {
  std::string_view name;
  uint32_t step_limit;
};
ModeInfo mode_info(brackwin_core::state::ModelMode mode);

// The completion sound and the system notification at the end of a turn.
class CompletionNotice {
 public:
  virtual ~CompletionNotice() = default;
  virtual void play_sound() = 0;
  virtual void show_notification() = 0;
};

// paplay with the desktop's "complete" sound, else canberra-gtk-play, else nothing;
// notify-send titled "brackwin". Started from an argument list with output discarded,
// never awaited by the caller; a helper thread reaps them.
class SystemCompletionNotice final : public CompletionNotice {
 public:
  void play_sound() override;
  void show_notification() override;
};

struct AgentJob {
  WorkerEnv env;
  std::vector<Message> history;
  std::shared_ptr<SharedHistory> shared_history;
  std::shared_ptr<std::atomic<uint64_t>> generation;
  std::shared_ptr<std::atomic<bool>> running;
  uint64_t generation_at_send = 0;
  // The pane's history epoch and its value at send time: a changed epoch means the
  // history was cleared during the turn, and the turn writes nothing back.
  std::shared_ptr<std::atomic<uint64_t>> epoch;
  uint64_t epoch_at_send = 0;
  // Where this send's own messages begin in `history`.
  size_t base_len = 0;
  size_t pane = 0;
  bool sound = false;
  bool notify = false;
  std::shared_ptr<CompletionNotice> notice;
  std::shared_ptr<CrashRecorder> crash;
};

// Everything the window hands to one send on an idle built-in pane.
struct SendRequest {
  std::string_view draft;
  size_t pane = 0;
  PaneShared shared;                               // the pane's handles
  brackwin_core::state::Conversation* conversation = nullptr;  // the pane's visible conversation
  // The agent history an empty one starts from, asked after the prompt joined the
  // conversation: the stored conversation's context. None: the visible conversation.
  std::function<std::vector<Message>()> context;
  brackwin_core::state::ModelMode model_mode = brackwin_core::state::ModelMode::Flow;
  PermissionMode permission_mode = PermissionMode::AcceptEdits;
  std::shared_ptr<PermState> approval;
  std::shared_ptr<TokenSource> tokens;             // none: no account service
  std::filesystem::path root;
  std::vector<std::string> attachments;
  const file_tree::FileTree* tree = nullptr;       // the window's project tree, if any
  std::string project_name;                        // of the pane's own root, or ""
  std::string session_label;
  std::shared_ptr<const Tools> workspace_tools;
  std::shared_ptr<McpConnector> mcp_connector;
  std::optional<relay::transport::RelayTap> relay;
  brackwin_core::i18n::Lang lang;
  bool sound = false;
  bool notify = false;
  std::shared_ptr<CompletionNotice> notice;
  std::shared_ptr<CrashRecorder> crash;
  LlmFactory make_llm;  // null: the model gateway, its failures worded in `lang`
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

// Prepares the job of a send. Nothing (and no change) for a blank prompt; the token
// source's error when it has no token (nothing is appended then). Otherwise appends
// the user message and an empty assistant message to the conversation, empties the
// stream, adds the prompt to the shared history (or starts an empty one from the
// request's context), copies and caps it, and sets the handshake's mode.
base::Result<std::optional<AgentJob>> prepare_send(SendRequest request);

using WorkerBody = std::function<base::Status(WorkerEnv&, std::vector<Message>&)>;
using ThreadSpawner = std::function<void(std::function<void()>)>;
// A detached std::thread.
ThreadSpawner detached_thread_spawner();

// Clears the stop flag, sets the running flag, raises the live-worker count and runs
// `body` on a new thread, which then closes the turn. When no thread can be started
// the turn is closed at once with that error. False in that case.
bool start_agent_worker(AgentJob job, WorkerBody body = run_worker,
                        const ThreadSpawner& spawn = detached_thread_spawner());

// How a worker ended: `status` after a return, `panic` (its message, possibly empty)
// after an exception.
struct WorkerEnd {
  std::optional<base::Status> status;
  std::optional<std::string> panic;
};

// Runs the body, catching what escapes it, then closes the turn.
void run_agent_job(AgentJob& job, const WorkerBody& body);
// Closes a turn: relay end event, history write-back (none when the history was
// cleared since the send), error notice, running flag, completion notice and
// live-worker count.
void finish_turn(AgentJob& job, const WorkerEnd& end);

}  // namespace agent
