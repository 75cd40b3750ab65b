/*
 * Runs the Claude or Codex command line agent as a child process and hands its output to the owner
 * as bridge events. Claude is one long-lived process fed through a stdin writer, while Codex gets
 * a new process for each prompt. Output threads push into a channel; poll drains it, deals with
 * failed writes and makes sure a turn ends once. A restart made for a prompt also renews the
 * channel, so late lines of the former process cannot reach the new turn. child_ is used under
 * child_mu_, and handles taken out of it go to a background reaper, so callers do not wait for an
 * exit.
 */
#include "base/child_env.h"
#include "agent/bridge/cli_bridge.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "agent/bridge/detail/stdin_writer.h"
#include "agent/bridge/discovery.h"
#include "agent/bridge/input_lines.h"
#include "base/json.h"
#include "base/piped_child.h"
#include "base/utf8.h"
#include "brackwin_core/i18n/i18n.h"
#include "braklog/braklog.h"
#include "braklog/log_if_error.h"

namespace agent::bridge {

namespace fs = std::filesystem;
using base::process::Child;
using base::process::Command;
using base::process::Stdio;
using detail::LineKind;

std::optional<std::string> brackwin_self_exe() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  // readlink cuts a long path without reporting it and adds no terminating zero, so a result that
  // fills the buffer is refused as possibly cut.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return std::nullopt;
  std::string path(buf, static_cast<size_t>(n));
  // The path is written into the agents' MCP configuration, which is JSON for Claude and so must
  // be valid UTF-8.
  if (!base::utf8::is_valid(path)) return std::nullopt;
  return path;
}

CliHost default_cli_host() { return CliHost{enrich_cli_env, brackwin_self_exe}; }

// The first family found in list order wins: "claude-opus-4" gives "opus". A slug of no listed
// family gives none.
std::optional<std::string> model_alias_from_slug(std::string_view slug) {
  const std::string lower = base::utf8::to_lower(slug);
  for (const char* family : {"opus", "sonnet", "haiku"}) {
    if (lower.find(family) != std::string::npos) return std::string(family);
  }
  return std::nullopt;
}

// The id becomes an argument of its own on the agent's command line, where a leading "-" would
// read as an option.
bool is_safe_resume_id(std::string_view id) {
  if (id.empty() || id.size() > 128 || id.front() == '-') return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The rule of is_safe_resume_id with a wider character set: "org/model:tag" passes, while "-x" and
// "a b" do not.
bool is_safe_model_name(std::string_view model) {
  if (model.empty() || model.size() > 128 || model.front() == '-') return false;
  for (char c : model) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("._:/[]-").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

namespace {

// What the output threads of one process share about its end; the stdout reader waits
// on its own copy of the process's pidfd, so the bridge keeps reaping the process.
std::shared_ptr<ProcessEnd> process_end_of(const Child& child) {
  base::UniqueFd exit_fd;
  // Close-on-exec keeps the copy out of processes started later.
  if (child.exit_fd() >= 0) exit_fd = base::UniqueFd(::fcntl(child.exit_fd(), F_DUPFD_CLOEXEC, 0));
  return std::make_shared<ProcessEnd>(std::move(exit_fd));
}

// The size test keeps the root: "/" stays as it is, while "/opt/sdk//" becomes "/opt/sdk".
std::string without_trailing_slashes(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

// Collects build tool directories, which usually lie outside the project, for send_codex to pass
// as --add-dir. Environment variables come before the usual places under HOME, and this order
// decides which spelling of a repeated directory is kept.
std::vector<std::string> codex_extra_dirs() {
  std::vector<std::string> candidates;
  for (const char* var : {"ANDROID_HOME", "ANDROID_SDK_ROOT", "JAVA_HOME", "GRADLE_HOME", "GRADLE_USER_HOME"}) {
    if (auto v = base::process::child_getenv(var)) candidates.push_back(std::move(*v));
  }
  if (const char* home = std::getenv("HOME")) {
    for (const char* sub : {".gradle", "Library/Android/sdk", "Android/Sdk", ".sdkman/candidates/java/current"}) {
      candidates.push_back((fs::path(home) / sub).string());
    }
  }
  std::vector<std::string> kept;
  std::vector<fs::path> kept_paths;
  for (auto& c : candidates) {
    std::error_code ec;
    // The error_code form does not throw, so a path that cannot be examined is left out just like
    // one that does not exist.
    if (c.empty() || !fs::is_directory(c, ec)) continue;
    fs::path normalized(without_trailing_slashes(c));
    bool seen = false;
    // Compared without trailing slashes: /sdk in ANDROID_HOME and /sdk/ in ANDROID_SDK_ROOT give
    // one entry, spelled as in the first. Symbolic links are not resolved, so two names of one
    // directory both stay.
    for (const auto& k : kept_paths) seen = seen || k == normalized;
    if (seen) continue;
    kept_paths.push_back(normalized);
    kept.push_back(c);
  }
  return kept;
}

CliBridge::CliBridge(Provider provider, std::string cwd, std::optional<std::string> model, CliPermMode perm,
                     std::optional<std::string> resume, CliHost host)
    : resume_id(std::move(resume)),
      cwd_(std::move(cwd)),
      model_(std::move(model)),
      provider_(provider),
      perm_(perm),
      host_(std::move(host)),
      failures_(std::make_shared<detail::FailureBox>()) {
  // Empty hooks get their defaults here, so a caller may fill in part of a CliHost and the start
  // methods can call both without a test.
  if (!host_.prepare) host_.prepare = enrich_cli_env;
  if (!host_.self_exe) host_.self_exe = brackwin_self_exe;
  fresh_channel();
}

base::Result<std::unique_ptr<CliBridge>> CliBridge::spawn(Provider provider, std::string cwd,
                                                          std::optional<std::string> model, CliPermMode perm,
                                                          std::optional<std::string> resume_id, CliHost host) {
  std::unique_ptr<CliBridge> bridge(
      new CliBridge(provider, std::move(cwd), std::move(model), perm, std::move(resume_id), std::move(host)));
  // Claude starts at once, so a failed start is returned to the caller and the half-built bridge
  // is destroyed. Codex has no process until the first send.
  if (provider == Provider::Claude) TRY(bridge->start_claude_process());
  return bridge;
}

CliBridge::~CliBridge() {
  // Group kill and reaping happen on the reaper; the UI thread never waits here.
  if (current_end_) current_end_->mark_ended_by_owner();
  {
    std::lock_guard lock(child_mu_);
    if (child_) {
      // Signals the whole group, so tools the agent started in it end as well.
      child_->kill_group(SIGKILL);
      base::process::reap_in_background(std::move(*child_));
      child_.reset();
    }
  }
  stdin_.reset();
}

void CliBridge::fresh_channel() {
  // Assigning rx_ closes the former receiver. Threads still reading the former process then have
  // their sends refused, and whatever was queued is dropped.
  auto [tx, rx] = make_channel<BridgeEvent>(host_.output_arrived);
  tx_ = std::move(tx);
  rx_ = std::move(rx);
  // The old process's lines are gone with its channel.
  results_owed_ = 0;
  last_turn_error_.reset();
}

// Signals the process but leaves the handle and the writer in place; the next send to Claude finds
// the process ended and restarts it. The end is marked as the owner's doing before the signal, so
// an output thread that notices the exit finds the mark already set.
void CliBridge::kill_child() {
  if (current_end_) current_end_->mark_ended_by_owner();
  std::lock_guard lock(child_mu_);
  if (child_) child_->kill_group(SIGKILL);  // a no-op once reaped
}

// Goes further than kill_child: the handle and the writer are given up too, and the process gets
// the host's grace period to end. With child_ empty, the next prompt to Claude starts a new
// process. The handle is taken out under the lock and ended after it is released.
void CliBridge::finish_child() {
  if (current_end_) current_end_->mark_ended_by_owner();
  std::optional<Child> old;
  {
    std::lock_guard lock(child_mu_);
    old = std::exchange(child_, std::nullopt);
  }
  stdin_.reset();
  interrupt_mark_.reset();
  claude_end_.reset();
  if (old) base::process::terminate_in_background(std::move(*old), host_.end_grace);
}

bool CliBridge::can_answer() {
  if (provider_ != Provider::Claude || !stdin_) return false;
  std::lock_guard lock(child_mu_);
  if (!child_ || child_->reaped()) return false;
  // Without reaping: the exit descriptor tells whether it has ended.
  if (child_->exit_fd() >= 0) {
    // The descriptor becomes readable when the process ends, so a zero timeout returning 0 means
    // that it still runs. An error from poll counts as ended.
    pollfd p{child_->exit_fd(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
  }
  return !child_->try_wait().has_value();
}

void CliBridge::put_child(Child child) {
  std::optional<Child> old;
  {
    std::lock_guard lock(child_mu_);
    old = std::exchange(child_, std::move(child));
  }
  // The released handle's process was killed or has ended; the reaper collects it
  // (and ends its group if it somehow still runs).
  if (old) base::process::reap_in_background(std::move(*old));
}

std::optional<pid_t> CliBridge::child_pid() {
  std::lock_guard lock(child_mu_);
  if (!child_) return std::nullopt;
  return child_->pid();
}

// The order of steps matters: output is drained first, failed writes are handled next, and the
// turn-end rule runs once over the joined list. Checks that need an event the rule may drop come
// before it, and those about ends that counted come after.
std::vector<BridgeEvent> CliBridge::poll() {
  std::vector<BridgeEvent> events = rx_.drain();
  if (interrupt_mark_) check_stalled_interrupt();
  if (failures_->any()) {
    handle_failures();
    // Handling a failure may have restarted Claude on a new channel or queued an error. A second
    // drain returns that in the same call, behind what the former process had said.
    for (auto& e : rx_.drain()) events.push_back(std::move(e));
  }
  if (provider_ == Provider::Claude && !prompted_) {
    if (claude_end_) check_early_end();
    // A Claude that ended before its first prompt says why as a start failure.
    std::erase_if(events, [](const BridgeEvent& e) {
      const auto* done = std::get_if<event::TurnDone>(&e);
      return done && done->source == event::TurnEnd::Exit;
    });
  }
  // Looked up before the rule runs, because the rule drops this event when no turn is open.
  const bool output_closed = std::any_of(events.begin(), events.end(), [](const BridgeEvent& e) {
    const auto* done = std::get_if<event::TurnDone>(&e);
    return done && done->source == event::TurnEnd::OutputClosed;
  });
  detail::apply_turn_end_rule(events, turn_output_seen_, results_owed_, &last_turn_error_);
  // An agent that closed its output can tell nothing more: it is ended, and the next
  // prompt starts a new one (also when no turn was open).
  if (output_closed) finish_child();
  // An agent waiting for a network that is gone would keep the turn's process alive for
  // good and, were the network to return, answer into a turn already ended; the next
  // prompt resumes the thread instead.
  for (const auto& e : events) {
    // Looks at what the rule kept, so an Offline that ended no turn kills nothing.
    const auto* done = std::get_if<event::TurnDone>(&e);
    if (done && done->source == event::TurnEnd::Offline) kill_child();
  }
  return events;
}

void CliBridge::check_early_end() {
  // The process ended before it was given anything to do: it gave up while starting.
  // Standard error has closed by then, so its reason is complete.
  auto seen = claude_end_->ended();
  // Still running, or its end is not complete yet: claude_end_ stays set, and the next poll asks
  // again.
  if (!seen) return;
  claude_end_.reset();
  // Takes the most telling reason there is: the last line of standard error, then the exit status,
  // then a general text.
  if (!seen->last_stderr_line.empty()) {
    start_failure_ = std::move(seen->last_stderr_line);
  } else if (seen->exit) {
    start_failure_ = exit_status_text(*seen->exit, Provider::Claude);
  } else {
    start_failure_ = own_text("cli.session_ended", Provider::Claude);
  }
  BRAKLOG_WARN(kLogTarget, "[Claude] 시작 중 종료: {}", *start_failure_);
}

// Hands the reason out once. The exchange leaves nullopt behind, whereas a plain move would leave
// an optional that still holds an empty string.
std::optional<std::string> CliBridge::take_start_failure() { return std::exchange(start_failure_, std::nullopt); }

namespace {

// The agent's own words in the error of a process that ended ("세션 종료됨: WHY"); none
// when it gave none.
std::optional<std::string> ended_reason(std::string_view error) {
  const std::string prefix = session_ended_text("") + ": ";
  // A prefix with nothing after it is no reason. With "세션 종료됨: disk full" the result is "disk
  // full".
  if (!error.starts_with(prefix) || error.size() == prefix.size()) return std::nullopt;
  return std::string(error.substr(prefix.size()));
}

}  // namespace

// Several signals can end one turn: the reply's stop reason, the result line, an interrupt or the
// exit. turn_output_seen is the mark of an open turn: send and output events set it, and the first
// end clears it, so later ends find no turn and are dropped. results_owed counts result lines
// still expected from turns that ended without one. Kept events are moved forward in place, and
// the tail is cut off at the end.
void detail::apply_turn_end_rule(std::vector<BridgeEvent>& events, std::atomic<bool>& turn_output_seen,
                                 uint32_t& results_owed, std::optional<std::string>* last_error) {
  size_t kept = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    BridgeEvent& e = events[i];
    if (is_output_event(e)) {
      turn_output_seen.store(true, std::memory_order_relaxed);
    } else if (const auto* done = std::get_if<event::TurnDone>(&e)) {
      // Copied because putting the notice into e below destroys the TurnDone that done points to.
      const event::TurnEnd source = done->source;
      // A result line of a turn that already ended belongs to that turn.
      if (source == event::TurnEnd::Result && results_owed > 0) {
        // Example: a Reply end closes the turn and raises the count to 1. If the next prompt is
        // sent before the result line is read, the mark is set again; the count lets that line be
        // dropped, going back to 0, instead of ending the new turn.
        --results_owed;
        continue;
      }
      // A process that is gone writes no more result lines. A count left standing would swallow
      // the first result of its successor.
      if (source == event::TurnEnd::Exit) results_owed = 0;
      if (!turn_output_seen.exchange(false, std::memory_order_relaxed)) {
        // An agent that died between turns ends no turn, but the user learns at once why
        // it is gone (the next prompt starts it again); a clean exit says nothing.
        std::optional<std::string> why;
        if (source == event::TurnEnd::Exit && done->error) why = ended_reason(*done->error);
        // Leaving without raising kept is what removes the event from the list.
        if (!why) continue;
        // The turn that just ended already said it (a resumed conversation the agent
        // no longer has ends the turn and then the process, for one cause).
        if (last_error && *last_error && (*last_error)->find(*why) != std::string::npos) continue;
        e = event::AgentNotice{std::move(*why)};
      } else if (last_error) {
        *last_error = done->error;
      }
      // Reached by ends that were kept, so a second Reply in the same turn adds nothing. These two
      // sources come ahead of the agent's own result line; the others leave none to wait for.
      if (source == event::TurnEnd::Reply || source == event::TurnEnd::Stopped) ++results_owed;
    }
    // The index test avoids moving an event onto itself.
    if (kept != i) events[kept] = std::move(e);
    ++kept;
  }
  events.resize(kept);
}

void CliBridge::send(std::string text, std::vector<std::string> images) {
  // Opens the turn before any output, so an agent that fails without a word still has its error
  // shown as the end of this turn.
  turn_output_seen_.store(true, std::memory_order_relaxed);
  if (provider_ == Provider::Claude) {
    send_claude(std::move(text), std::move(images));
  } else {
    // Parked in a member for send_codex, which puts them on the command line and clears them.
    pending_images_ = std::move(images);
    send_codex(text);
  }
}

void CliBridge::interrupt() {
  if (provider_ == Provider::Codex) {
    kill_child();
  } else if (stdin_) {
    // Claude is asked to stop and keeps its process and session. A Codex turn runs without stdin,
    // so there the process itself is killed.
    stdin_->send(LineKind::Interrupt, claude_interrupt_json("interrupt"));
    // Remembers the writer's progress at this moment; check_stalled_interrupt compares against it
    // at the next poll.
    interrupt_mark_ = stdin_->progress(LineKind::Interrupt).written;
    // Ends the turn for the user right away. The rule in poll counts the result line the agent
    // still owes for it and drops that line when it comes.
    tx_.send(event::TurnDone{std::nullopt, event::TurnEnd::Stopped});
    return;
  } else {
    kill_child();
  }
  tx_.send(event::TurnDone{});
}

void CliBridge::set_perm(CliPermMode mode) {
  // Stored for both providers before anything is sent: the next Codex turn and a restarted Claude
  // take the mode from here, and a running Claude must be told as well.
  perm_ = mode;
  if (provider_ != Provider::Claude) return;
  if (stdin_) {
    stdin_->send(LineKind::PermMode, claude_set_permission_mode_json(claude_mode_name(mode)));
  } else {
    BRAKLOG_WARN(kLogTarget, "[Claude] 권한 모드 전송 실패(stdin 끊김)");
  }
}

void CliBridge::respond_permission(const std::string& request_id, bool allow, const std::string& input_json,
                                   std::string_view deny_message) {
  if (provider_ != Provider::Claude) return;
  std::string line;
  if (allow) {
    auto parsed = base::json::parse(input_json);
    // The text comes from the permission request, where it is empty when the agent gave no input.
    // What does not parse is passed on as JSON null.
    line = claude_allow_json(request_id, parsed.ok() ? *parsed : base::json::Json());
  } else {
    line = claude_deny_json(request_id, deny_message);
  }
  if (stdin_) {
    stdin_->send(LineKind::Permission, std::move(line));
  } else {
    // With no writer the answer cannot reach the agent, so the turn is ended with an error instead
    // of being left waiting.
    tx_.send(event::TurnDone{own_text("cli.permission_undelivered", Provider::Claude)});
  }
}

void CliBridge::respond_question(const std::string& tool_use_id, const std::string& content, bool is_error) {
  if (provider_ != Provider::Claude) return;
  if (stdin_) {
    stdin_->send(LineKind::Answer, claude_tool_result_json(tool_use_id, content, is_error));
  } else {
    tx_.send(event::TurnDone{own_text("cli.question_undelivered", Provider::Claude)});
  }
}

void CliBridge::set_claude_model(std::optional<std::string> model, std::optional<std::string> resume) {
  if (provider_ != Provider::Claude) return;
  // Refused before anything changes, so the running process goes on with its present model.
  if (model && !is_safe_model_name(*model)) {
    BRAKLOG_WARN(kLogTarget, "[Claude] 모델 이름을 거부합니다: {}", *model);
    return;
  }
  model_ = std::move(model);
  // Without a new id the stored one stays, and the restart resumes the same conversation.
  if (resume) resume_id = std::move(resume);
  // The killed handle stays in child_ until the start below replaces it; put_child then passes it
  // to the reaper.
  kill_child();
  braklog::log_if_error(start_claude_process(), kLogTarget, "[Claude] restart");
}

// Takes effect with the next turn, as each turn starts its own process. "default" removes the
// stored name, so no --model is passed.
void CliBridge::set_codex_model(const std::string& model) {
  if (provider_ != Provider::Codex) return;
  if (model == "default") {
    model_.reset();
    return;
  }
  if (!is_safe_model_name(model)) {
    BRAKLOG_WARN(kLogTarget, "[Codex] 모델 이름을 거부합니다: {}", model);
    return;
  }
  model_ = model;
}

// A chosen name is returned as it was given. A name reported by the agent is reduced to its
// family, which may give none.
std::optional<std::string> CliBridge::current_model_alias() const {
  if (model_) return model_;
  if (reported_model) return model_alias_from_slug(*reported_model);
  return std::nullopt;
}

base::Status CliBridge::start_claude_process() {
  Command cmd({"claude", "--print", "--input-format", "stream-json", "--output-format", "stream-json", "--verbose",
               "--permission-mode", std::string(claude_mode_name(perm_))});
  cmd.cwd = cwd_;
  cmd.stdin_mode = Stdio::Pipe;
  cmd.stdout_mode = Stdio::Pipe;
  cmd.stderr_mode = Stdio::Pipe;
  if (resume_id) {
    if (is_safe_resume_id(*resume_id)) {
      cmd.argv.insert(cmd.argv.end(), {"--resume", *resume_id});
    } else {
      BRAKLOG_WARN(kLogTarget, "[Claude] 이어갈 세션 id 가 올바르지 않아 새 세션으로 시작합니다: {}", *resume_id);
    }
  }
  if (model_) {
    if (is_safe_model_name(*model_)) {
      cmd.argv.insert(cmd.argv.end(), {"--model", *model_});
    } else {
      BRAKLOG_WARN(kLogTarget, "[Claude] 모델 이름을 거부합니다: {}", *model_);
    }
  }
  if (auto exe = host_.self_exe()) cmd.argv.insert(cmd.argv.end(), {"--mcp-config", claude_mcp_config_json(*exe)});
  host_.prepare(cmd);

  // No member changes before the spawn has succeeded, so a failed start leaves the child, writer
  // and flags as they were.
  TRY_ASSIGN(child, Child::spawn(cmd));
  auto end = process_end_of(child);
  // Until a prompt sets this again, poll treats an exit as a failed start and not as the end of a
  // turn.
  prompted_ = false;
  claude_end_ = end;
  current_end_ = end;
  spawn_reader(std::move(child.stdout_pipe()), tx_, Provider::Claude, host_.limits, end);
  spawn_stderr_logger(std::move(child.stderr_pipe()), Provider::Claude, resume_failed_, tx_, host_.limits, end);
  // The new id lets handle_failure tell this writer's failed lines from those of the writer before
  // it.
  stdin_ = std::make_unique<detail::StdinWriter>(std::move(child.stdin_pipe()), next_writer_id_++, failures_);
  // Comes last because the three pipes must be moved out of the child before the handle is given
  // away.
  put_child(std::move(child));
  return base::Status();
}

base::Status CliBridge::respawn_claude(std::optional<std::string> notice) {
  std::optional<Child> old;
  {
    std::lock_guard lock(child_mu_);
    old = std::exchange(child_, std::nullopt);
  }
  if (old) {
    if (current_end_) current_end_->mark_ended_by_owner();
    old->kill_group(SIGKILL);
    base::process::reap_in_background(std::move(*old));
  }
  // Dropped before the start is tried: if the start fails, stdin_ stays null, and the callers see
  // from it that the prompt cannot be delivered.
  stdin_.reset();
  interrupt_mark_.reset();
  // Must come before the start, which hands tx_ to the new output threads. Lines the killed
  // process still had on their way end at the closed channel.
  fresh_channel();
  TRY(start_claude_process());
  // Sent after the start, so a restart that failed does not announce itself.
  if (notice) tx_.send(event::Status{std::move(*notice)});
  return base::Status();
}

void CliBridge::send_claude(std::string text, std::vector<std::string> images) {
  bool gone = false;
  {
    std::lock_guard lock(child_mu_);
    gone = !child_ || child_->reaped() || child_->try_wait().has_value();
  }
  if (gone) {
    std::string notice;
    if (!resume_id) {
      notice = "Claude 세션이 종료되어 새로 시작합니다.";
    } else if (resume_failed_->load(std::memory_order_relaxed)) {
      // The id is given up when the agent reported that it could not resume; keeping it would make
      // the next start fail the same way. In the other case it stays, and the conversation goes
      // on.
      resume_id.reset();
      notice = "이전 대화를 찾을 수 없어 새 Claude 세션으로 시작합니다.";
    } else {
      notice = "Claude 세션이 끊겨 같은 대화로 재연결합니다.";
    }
    // Cleared before the restart, because the new process's standard error thread shares this flag
    // and may set it again.
    resume_failed_->store(false, std::memory_order_relaxed);
    if (auto st = respawn_claude(notice); !st.ok()) {
      BRAKLOG_ERROR(kLogTarget, "[Claude] 세션 재시작 실패: {}", st.error().chain());
    }
  }
  // Set after the restart, since start_claude_process resets it to false.
  prompted_ = true;
  if (stdin_) {
    // The writer thread builds and writes the line and reports a failed write back to
    // `poll`, which restarts once.
    stdin_->send_built(LineKind::Prompt, [text = std::move(text), images = std::move(images)] {
      return claude_user_message_json_with_images(text, images);
    });
    return;
  }
  std::string line = claude_user_message_json_with_images(text, images);
  // No writer is left, as after a failed restart above. One more start is tried, and the line goes
  // out as PromptRetry, whose failure ends the turn instead of causing another restart.
  if (auto st = respawn_claude(std::string("Claude stdin 이 끊겨 세션을 재시작합니다.")); !st.ok()) {
    BRAKLOG_ERROR(kLogTarget, "[Claude] 강제 재시작 실패: {}", st.error().chain());
  }
  if (stdin_) {
    prompted_ = true;
    stdin_->send(LineKind::PromptRetry, std::move(line));
    return;
  }
  tx_.send(event::TurnDone{own_text("cli.prompt_undelivered", Provider::Claude)});
}

void CliBridge::check_stalled_interrupt() {
  if (!stdin_) {
    interrupt_mark_.reset();
    return;
  }
  auto p = stdin_->progress(LineKind::Interrupt);
  // Nothing is waiting any more, so there is nothing left to watch. Otherwise two polls are
  // compared: a mark of 3 with a blocked writer still at 3 ends the process, while progress to 5
  // moves the mark to 5.
  if (!p.pending) {
    interrupt_mark_.reset();
  } else if (p.blocked && p.written == *interrupt_mark_) {
    // The interrupt waits behind a line the agent has not read for a whole poll
    // interval: it would never arrive, so the process is ended instead.
    kill_child();
    interrupt_mark_.reset();
  } else {
    interrupt_mark_ = p.written;
  }
}

void CliBridge::handle_failures() {
  for (auto& f : failures_->take()) handle_failure(f);
}

void CliBridge::handle_failure(detail::WriteFailure& f) {
  // A report can arrive after its writer was replaced. Restarting or killing on such a report
  // would end the new process for a fault of the former one.
  const bool current = stdin_ && stdin_->id() == f.writer_id;
  switch (f.kind) {
    case LineKind::Prompt:
      if (current) {
        if (auto st = respawn_claude(std::string("Claude stdin 이 끊겨 세션을 재시작합니다.")); !st.ok()) {
          BRAKLOG_ERROR(kLogTarget, "[Claude] 강제 재시작 실패: {}", st.error().chain());
        }
      }
      // Reached after a restart, or when another writer had already taken over. Either way the
      // same line goes to the present writer, marked as a retry.
      if (stdin_) {
        prompted_ = true;
        stdin_->send(LineKind::PromptRetry, std::move(f.line));
        return;
      }
      tx_.send(event::TurnDone{own_text("cli.prompt_undelivered", Provider::Claude)});
      return;
    case LineKind::PromptRetry:
      // The second failure ends the turn, which keeps a broken agent from being restarted without
      // end.
      tx_.send(event::TurnDone{own_text("cli.prompt_undelivered", Provider::Claude)});
      return;
    case LineKind::Permission:
      tx_.send(event::TurnDone{own_text("cli.permission_undelivered", Provider::Claude)});
      return;
    case LineKind::Answer:
      tx_.send(event::TurnDone{own_text("cli.question_undelivered", Provider::Claude)});
      return;
    case LineKind::Interrupt:
      // An interrupt that cannot be written would leave the agent working, so its process is ended
      // instead.
      if (current) kill_child();
      return;
    case LineKind::PermMode:
      BRAKLOG_WARN(kLogTarget, "[Claude] 권한 모드 전송 실패(stdin 끊김)");
      return;
  }
}

// Each turn is a process of its own. The former one is killed and its channel replaced first, so
// none of its late lines can end the turn that starts here. The conversation is carried on through
// resume_id.
void CliBridge::send_codex(const std::string& text) {
  kill_child();
  fresh_channel();

  const std::string_view sandbox = codex_sandbox_name(perm_);
  std::vector<std::string> extra;
  // Extra directories matter for the sandbox that limits writing to the workspace; in other modes
  // the list stays empty.
  if (sandbox == "workspace-write") extra = codex_extra_dirs();

  Command cmd({"codex", "exec", "--json", "--skip-git-repo-check", "-c", "shell_environment_policy.inherit=all"});
  // Every option goes before "--", so neither the prompt nor the ids can be read as one.
  if (auto exe = host_.self_exe()) {
    for (auto& a : codex_mcp_config_args(*exe)) cmd.argv.push_back(std::move(a));
  }
  cmd.argv.insert(cmd.argv.end(), {"--sandbox", std::string(sandbox)});
  for (const auto& d : extra) cmd.argv.insert(cmd.argv.end(), {"--add-dir", d});
  if (model_) {
    if (is_safe_model_name(*model_)) {
      cmd.argv.insert(cmd.argv.end(), {"--model", *model_});
    } else {
      BRAKLOG_WARN(kLogTarget, "[Codex] 모델 이름을 거부합니다: {}", *model_);
    }
  }
  std::optional<std::string> resume;
  if (resume_id) {
    if (is_safe_resume_id(*resume_id)) {
      resume = *resume_id;
      // The subcommand goes in here and its id after the images, which gives "resume --image a.png
      // ID -- text".
      cmd.argv.push_back("resume");
    } else {
      BRAKLOG_WARN(kLogTarget, "[Codex] 이어갈 스레드 id 가 올바르지 않아 새 스레드로 시작합니다: {}", *resume_id);
    }
  }
  for (const auto& image : pending_images_) {
    if (image.find(',') != std::string::npos) {
      // The agent splits --image values at ",", so such a path would name other files.
      BRAKLOG_WARN(kLogTarget, "[Codex] 쉼표가 든 이미지 경로는 건너뜁니다: {}", image);
      continue;
    }
    cmd.argv.insert(cmd.argv.end(), {"--image", image});
  }
  // Cleared whether or not the start succeeds, so the images go with this turn and not with a
  // later one.
  pending_images_.clear();
  if (resume) cmd.argv.push_back(*resume);
  cmd.argv.insert(cmd.argv.end(), {"--", text});
  cmd.cwd = cwd_;
  cmd.stdin_mode = Stdio::Null;
  cmd.stdout_mode = Stdio::Pipe;
  cmd.stderr_mode = Stdio::Pipe;
  BRAKLOG_INFO(kLogTarget, "[Codex] 턴 시작 ({} bytes, sandbox={}, add_dir={})", text.size(), sandbox, extra.size());
  host_.prepare(cmd);

  auto started = Child::spawn(cmd);
  if (!started.ok()) {
    // send has already opened the turn, so this error ends it in the normal way. child_ still
    // holds the killed process of the turn before, if there was one.
    tx_.send(event::TurnDone{brackwin_core::i18n::tf(brackwin_core::i18n::Lang::Korean, "cli.codex.run_failed",
                                                     started.error().outermost())});
    return;
  }
  Child child = std::move(*started);
  auto end = process_end_of(child);
  current_end_ = end;
  spawn_reader(std::move(child.stdout_pipe()), tx_, Provider::Codex, host_.limits, end);
  // The null pointer stands where Claude passes its resume-failed flag; Codex keeps none.
  spawn_stderr_logger(std::move(child.stderr_pipe()), Provider::Codex, nullptr, tx_, host_.limits, end);
  // Stored after its pipes were handed out. The process it replaces, killed at the top, goes to
  // the reaper.
  put_child(std::move(child));
}

}  // namespace agent::bridge
