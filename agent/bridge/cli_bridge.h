#pragma once
// One session of an external command-line agent attached to one pane: a long-lived
// `claude` process in stream-json mode, or one `codex exec --json` process per turn.
// Everything lives on the UI thread; the agent's output arrives through the output
// threads on a channel that `poll` drains without blocking.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/bridge/channel.h"
#include "agent/bridge/readers.h"
#include "agent/bridge/types.h"
#include "base/process.h"
#include "base/result.h"

namespace agent::bridge {

namespace detail {
class StdinWriter;
class FailureBox;
struct WriteFailure;
}  // namespace detail

namespace detail {
// The turn-end rule of `poll`: output arms the next turn end, a turn end passes only
// when armed, everything else passes. `results_owed` counts the turns that ended
// before their result line: that many result lines are dropped, whatever turn is
// under way when they arrive; an ended process owes none.
// `last_error`, when given, holds the error of the last turn end passed on: an agent
// that then exits for the reason that turn already gave says nothing more.
void apply_turn_end_rule(std::vector<BridgeEvent>& events, std::atomic<bool>& turn_output_seen,
                         uint32_t& results_owed, std::optional<std::string>* last_error = nullptr);
}  // namespace detail

// The application's own executable (for the agents' MCP server), when it is valid UTF-8.
std::optional<std::string> brackwin_self_exe();

// The lower-case model family in a slug ("opus", "sonnet", "haiku").
std::optional<std::string> model_alias_from_slug(std::string_view slug);

// Extra writable directories of a workspace-write Codex turn (SDKs and build caches
// that exist).
std::vector<std::string> codex_extra_dirs();

// Ids and model names end up as command-line arguments; only these forms are passed.
bool is_safe_resume_id(std::string_view id);
bool is_safe_model_name(std::string_view model);

// How the bridge prepares every agent child: the environment (by default the agents'
// search path and certificate variables) and the executable given to the agents as
// their MCP server; and whom it tells that the agent's output has something for `poll`
// (called on an output thread; none by default).
struct CliHost {
  std::function<void(base::process::Command&)> prepare;
  std::function<std::optional<std::string>()> self_exe;
  std::function<void()> output_arrived = {};
  // How the output threads read (and how long they wait at the end of the output).
  ReaderLimits limits = {};
  // How long an agent the bridge asks to end (it closed its output but runs on) has
  // before it is killed.
  std::chrono::milliseconds end_grace{3000};
};
CliHost default_cli_host();

class CliBridge {
 public:
  static base::Result<std::unique_ptr<CliBridge>> spawn(Provider provider, std::string cwd,
                                                        std::optional<std::string> model, CliPermMode perm,
                                                        std::optional<std::string> resume_id,
                                                        CliHost host = default_cli_host());
  ~CliBridge();
  CliBridge(const CliBridge&) = delete;
  CliBridge& operator=(const CliBridge&) = delete;

  std::vector<BridgeEvent> poll();
  // Why the agent process ended before it was given its first prompt (it refused to
  // start: a bad option, a mode it will not run in): its last line of standard error,
  // once, after the `poll` that saw it end. The bridge stays usable: the next prompt
  // starts the agent again.
  std::optional<std::string> take_start_failure();
  // Whether the current agent process still runs and can be written to: an answer to a
  // question or a permission request reaches nobody otherwise.
  bool can_answer();
  // Taken by value: a large prompt is moved to the writer thread, not copied.
  void send(std::string text, std::vector<std::string> images);
  void interrupt();
  void set_perm(CliPermMode mode);
  // `input_json` is the permission request's `full_input`; `deny_message` what Claude
  // is told of a refusal (the user's words, in the window's language).
  void respond_permission(const std::string& request_id, bool allow, const std::string& input_json,
                          std::string_view deny_message = "사용자 거부");
  void respond_question(const std::string& tool_use_id, const std::string& content, bool is_error);
  void set_claude_model(std::optional<std::string> model, std::optional<std::string> resume_id);
  void set_codex_model(const std::string& model);
  std::optional<std::string> current_model_alias() const;

  base::Status start_claude_process();
  base::Status respawn_claude(std::optional<std::string> notice);

  Provider provider() const { return provider_; }
  // The current turn has produced output (its end will be passed on).
  bool turn_output_seen() const { return turn_output_seen_.load(); }
  CliPermMode perm() const { return perm_; }
  const std::string& cwd() const { return cwd_; }
  const std::optional<std::string>& model() const { return model_; }

  // Filled by the pane view from the first SessionId / each Model event.
  std::optional<std::string> resume_id;
  std::optional<std::string> reported_model;

  // The running agent process's id (also its group id), for diagnostics and tests.
  std::optional<pid_t> child_pid();

 private:
  CliBridge(Provider provider, std::string cwd, std::optional<std::string> model, CliPermMode perm,
            std::optional<std::string> resume_id, CliHost host);

  void fresh_channel();
  void kill_child();
  // Ends the current process (asked first, killed after the grace) and forgets it: the
  // next prompt starts a new one.
  void finish_child();
  void put_child(base::process::Child child);
  void send_claude(std::string text, std::vector<std::string> images);
  void send_codex(const std::string& text);
  void handle_failures();
  void check_early_end();
  void check_stalled_interrupt();
  void handle_failure(detail::WriteFailure& f);

  std::string cwd_;
  std::optional<std::string> model_;
  EventReceiver rx_;
  EventSender tx_;
  std::mutex child_mu_;
  std::optional<base::process::Child> child_;
  std::unique_ptr<detail::StdinWriter> stdin_;
  // The current Claude process has been written a prompt; until then its end is a
  // failure to start, not the end of a turn.
  bool prompted_ = false;
  std::shared_ptr<ProcessEnd> claude_end_;
  // How the current process (either agent's) ends; marked when the bridge ends it.
  std::shared_ptr<ProcessEnd> current_end_;
  std::optional<std::string> start_failure_;
  std::atomic<bool> turn_output_seen_{false};
  std::shared_ptr<std::atomic<bool>> resume_failed_ = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::string> pending_images_;
  Provider provider_;
  CliPermMode perm_;
  CliHost host_;
  std::shared_ptr<detail::FailureBox> failures_;
  uint64_t next_writer_id_ = 1;
  // An interrupt line waiting behind lines the agent does not read: the writer's
  // progress when last looked at.
  std::optional<uint64_t> interrupt_mark_;
  // Result lines still to come for turns that have already ended (UI thread).
  uint32_t results_owed_ = 0;
  // The error the current process's last turn ended with, when it failed.
  std::optional<std::string> last_turn_error_;
};

}  // namespace agent::bridge
