/*
 * Carries one prompt from the draft through a worker thread and back into the pane's history.
 * prepare_send fetches the token, extends the conversation and copies the shared history into an
 * AgentJob; start_agent_worker raises the running flag and spawns a thread for run_agent_job;
 * finish_turn merges the result, reports a failure and clears the flag. Turns may overlap, so the
 * job notes a generation and an epoch at the send. At the end these decide whether its history
 * replaces the shared one, is appended to it or is dropped. The shared history is touched only
 * under its mutex.
 */
#include "base/child_env.h"
#include "agent/send_prep.h"

#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/json.h"
#include "base/process.h"
#include "base/utf8.h"
#include "brackwin_core/chat_session.h"
#include "brackwin_core/i18n/addresses.h"
#include "brackwin_core/i18n/i18n.h"
#include "brackwin_core/obs.h"
#include "brackwin_core/suggest.h"
#include "braklog/braklog.h"
#include "braklog/log_if_error.h"
#include "file_tree/file_tree.h"
#include "agent/compaction.h"
#include "agent/relay_llm.h"

namespace agent {

namespace fs = std::filesystem;
using brackwin_core::state::ChatMessage;
using brackwin_core::state::ChatRole;
using brackwin_core::state::Conversation;
using brackwin_core::state::ModelMode;

namespace {

constexpr std::string_view kLogTarget = "brackwin::agent_worker";

// Removes every thinking span; an unclosed one takes the rest of the text.
std::string strip_thinking(std::string_view text) {
  // Text before, between and after closed spans is kept: "a", a span, then "c" gives "ac".
  std::string out;
  for (;;) {
    const size_t open = text.find(kThinkOpen);
    if (open == std::string_view::npos) {
      out.append(text);
      return out;
    }
    out.append(text.substr(0, open));
    // The search starts behind the open marker, so a close marker standing earlier in the text is
    // not taken for this span's end.
    const size_t close = text.find(kThinkClose, open + kThinkOpen.size());
    if (close == std::string_view::npos) return out;
    text.remove_prefix(close + kThinkClose.size());
  }
}

// Tool results also travel in user messages, so the role alone does not mark a new turn; a text
// block is needed as well.
bool is_turn_start(const Message& m) { return m.role == Role::User && m.has_text_block(); }

}  // namespace

std::vector<Message> history_messages(const Conversation& messages) {
  std::vector<Message> out;
  for (const ChatMessage& m : messages) {
    std::string text;
    if (m.role == ChatRole::Assistant) {
      // The thinking and the suggestions are part of the stored reply, and both are taken out
      // before it goes back to the model.
      text = brackwin_core::suggest::split_suggestions(strip_thinking(m.text)).text;
    } else {
      text = m.text;
    }
    // Blank messages are dropped. Among them is the empty assistant entry that prepare_send adds,
    // so the rebuilt history ends with the user's prompt.
    if (base::utf8::trim(text).empty()) continue;
    out.push_back(Message{m.role == ChatRole::User ? Role::User : Role::Assistant, {text_block(std::move(text))}});
  }
  return out;
}

std::vector<Message> context_messages(const Conversation& whole,
                                      const std::optional<brackwin_core::state::ConversationSummary>& summary) {
  // Without a fitting summary the whole conversation is used. The code below relies on folds being
  // no larger than the conversation, as the subtraction is unsigned.
  if (!summary || !brackwin_core::state::summary_fits(*summary, whole.size())) return history_messages(whole);
  Conversation recent;
  recent.reserve(whole.size() - summary->folds);
  for (size_t i = summary->folds; i < whole.size(); ++i) {
    // The message at index reply is left out even when it lies after the fold. With 10 messages,
    // folds 6 and reply 7, messages 6, 8 and 9 stay.
    if (i != summary->reply) recent.push_back(whole[i]);
  }
  return apply_compaction(summary->text, history_messages(recent));
}

// Counts the bytes of texts, compact tool inputs and results. Roles, ids and tool names are not
// counted, so a limit on this sum is approximate.
size_t message_size(const Message& message) {
  size_t n = 0;
  for (const Block& b : message.blocks) {
    if (const auto* t = b.text()) {
      n += t->text.size();
    } else if (const auto* u = b.tool_use()) {
      n += base::json::compact(u->input).size();
    } else if (const auto* r = b.tool_result()) {
      n += r->content.size();
    }
  }
  return n;
}

// Drops whole turns from the front until the rest fits, and returns how many messages went so that
// the caller can shift its indexes. Cutting only where a turn starts keeps tool calls together
// with their results.
size_t cap_history(std::vector<Message>& history, size_t limit) {
  size_t total = 0;
  for (const Message& m : history) total += message_size(m);
  size_t removed = 0;
  while (total > limit) {
    size_t starts = 0;
    size_t second = 0;
    for (size_t i = 0; i < history.size(); ++i) {
      // starts grows only on a turn start, so this finds the second one. With starts at 0 and 4,
      // messages 0 to 3 are removed and 4 becomes the new front.
      if (is_turn_start(history[i]) && ++starts == 2) {
        second = i;
        break;
      }
    }
    // The last remaining turn is kept even if it alone exceeds the limit, so the current prompt
    // survives.
    if (starts < 2) break;
    for (size_t i = 0; i < second; ++i) total -= message_size(history[i]);
    history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(second));
    removed += second;
  }
  return removed;
}

ModeInfo mode_info(ModelMode mode) {
  switch (mode) {
    case ModelMode::Flow: return {"flow", 100};
    case ModelMode::Logic: return {"logic", 200};
    case ModelMode::Architect: return {"architect", 400};
  }
  // Reached only by a value outside the three enumerators, which is treated as Flow.
  return {"flow", 100};
}

namespace {

// Starts a helper program without a shell and forgets it: it is reaped whenever it
// ends, never waited for and never killed.
void launch_detached(std::vector<std::string> argv) {
  base::process::Command cmd(std::move(argv));
  // Output is discarded so that the helper's messages do not mix with this program's own.
  cmd.stdout_mode = base::process::Stdio::Null;
  cmd.stderr_mode = base::process::Stdio::Null;
  (void)base::process::spawn_reaped(cmd);
}

fs::path on_path(const std::string& program) {
  return base::process::find_in_path(program, base::process::child_getenv("PATH").value_or(""));
}

}  // namespace

void SystemCompletionNotice::play_sound() {
  constexpr const char* kSound = "/usr/share/sounds/freedesktop/stereo/complete.oga";
  std::error_code ec;
  // Needs both the player and the sound file. Otherwise canberra plays the theme's "complete"
  // sound, and with neither program nothing is heard. The error_code keeps exists from throwing.
  if (const fs::path paplay = on_path("paplay"); !paplay.empty() && fs::exists(kSound, ec)) {
    launch_detached({paplay.string(), kSound});
  } else if (const fs::path canberra = on_path("canberra-gtk-play"); !canberra.empty()) {
    launch_detached({canberra.string(), "-i", "complete"});
  }
}

void SystemCompletionNotice::show_notification() {
  if (const fs::path notify = on_path("notify-send"); !notify.empty()) {
    launch_detached({notify.string(), "brackwin", "작업이 완료됐어요"});
  }
}

base::Result<std::optional<AgentJob>> prepare_send(SendRequest request) {
  const std::string text(base::utf8::trim(request.draft));
  if (text.empty()) return std::optional<AgentJob>{};

  std::string token;
  // The token is fetched before anything is changed, so a failure here leaves the conversation,
  // stream and history as they were. Without a configured source the send goes on with an empty
  // token.
  if (request.tokens && request.tokens->configured()) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(request.now().time_since_epoch()).count();
    // A clock set before 1970 gives a negative count, which is passed as 0.
    base::Result<std::string> got = request.tokens->access_token_at(ms < 0 ? 0 : static_cast<int64_t>(ms));
    if (!got.ok()) return std::move(got).error();
    token = std::move(got).value();
  }

  Conversation& conversation = *request.conversation;
  conversation.push_back(ChatMessage{ChatRole::User, text});
  conversation.push_back(ChatMessage{ChatRole::Assistant, ""});

  const PaneShared& pane = request.shared;
  // Cleared before the worker starts, so the text of the last turn does not run into the new
  // reply.
  pane.stream->clear();

  AgentJob job;
  // Both counters are read before the history is copied. A write-back that lands in between then
  // shows up as a changed generation, and finish_turn appends instead of overwriting it.
  job.generation_at_send = pane.history_generation->load(std::memory_order_acquire);
  job.epoch = pane.history_epoch;
  job.epoch_at_send = pane.history_epoch->load(std::memory_order_acquire);
  {
    std::lock_guard lock(pane.agent_history->mu);
    auto& shared = pane.agent_history->messages;
    if (!shared.empty()) {
      // Taken before the prompt is added, so the part from base_len on includes the prompt. If an
      // overlapping turn replaces the shared history with a copy lacking this prompt, the later
      // append restores it.
      job.base_len = shared.size();
      shared.push_back(Message{Role::User, {text_block(text)}});
    } else {
      job.base_len = 0;
      // The conversation already ends with the new prompt and its empty reply, so nothing is
      // pushed here. A base_len of 0 counts everything as this turn's own.
      shared = request.context ? request.context() : history_messages(conversation);
    }
    job.history = shared;
  }
  const size_t removed = cap_history(job.history);
  // Shifts the index by what was cut: 10 with 4 removed becomes 6. The test keeps 0 with 4 removed
  // at 0 instead of wrapping round.
  job.base_len = removed > job.base_len ? 0 : job.base_len - removed;

  const ModeInfo mode = mode_info(request.model_mode);
  set_permission_mode(*request.approval, request.permission_mode);

  WorkerEnv& env = job.env;
  env.mode = std::string(mode.name);
  env.step_limit = mode.step_limit;
  env.token = std::move(token);
  env.root = request.root;
  env.attachments = std::move(request.attachments);
  // Rendered now, while the caller's tree is sure to exist; the job keeps the result and no
  // pointer to the tree.
  if (request.tree && !request.root.empty()) env.tree_text = request.tree->to_prompt_tree(request.root, kPromptTreeLines);
  env.read_git_status = !request.root.empty();
  env.session_id = brackwin_core::session::session_uuid(request.project_name, request.session_label);
  env.workspace_tools = std::move(request.workspace_tools);
  env.mcp_tools = pane.mcp_tools;
  env.mcp_connector = std::move(request.mcp_connector);
  env.stop = pane.stop;
  env.stream = pane.stream;
  // Approval notes join the reply where the tool stands, through the same sink as the
  // reply itself (so paired devices see them too).
  env.approver = std::make_shared<GuiApprover>(request.approval, pane.stop, std::chrono::milliseconds(100), request.pane,
                                               stream_sink(pane.stream, request.relay, env.session_id));
  // Moved only here because the approver's sink above still needs the relay, as well as the
  // session_id set earlier.
  env.relay = std::move(request.relay);
  env.lang = request.lang;
  env.tokens = std::move(request.tokens);
  env.make_llm = request.make_llm ? std::move(request.make_llm) : gateway_llm_factory(request.lang);
  env.now = std::move(request.now);

  job.shared_history = pane.agent_history;
  job.generation = pane.history_generation;
  job.running = pane.running;
  job.pane = request.pane;
  job.sound = request.sound;
  job.notify = request.notify;
  job.notice = std::move(request.notice);
  job.crash = std::move(request.crash);
  return std::optional<AgentJob>(std::move(job));
}

ThreadSpawner detached_thread_spawner() {
  return [](std::function<void()> fn) { std::thread(std::move(fn)).detach(); };
}

bool start_agent_worker(AgentJob job, WorkerBody body, const ThreadSpawner& spawn) {
  // A stop left over from the last turn would end this one at once. The running flag goes up
  // before the thread exists, so a caller that polls right after the call does not take the turn
  // for finished.
  job.env.stop->store(false, std::memory_order_release);
  job.running->store(true, std::memory_order_release);
  // fetch_add returns the old value, so 1 is added to count this worker too; finish_turn takes it
  // off again.
  const int64_t live = brackwin_core::obs::GAUGES.fetch_add(1) + 1;
  BRAKLOG_INFO(kLogTarget, "agent worker 시작 pane={} (살아있는 워커={})", job.pane, live);
  // std::function needs a copyable callable, and a shared pointer gives it one without copying the
  // job. It also leaves the job within reach of the catch block if the thread does not start.
  auto shared_job = std::make_shared<AgentJob>(std::move(job));
  try {
    spawn([shared_job, body = std::move(body)] { run_agent_job(*shared_job, body); });
    return true;
  } catch (const std::exception& e) {
    // A failed start goes through finish_turn like any other end, so the running flag and the
    // worker count are reset and the user sees the reason.
    WorkerEnd end;
    end.status = base::Status(base::Error(fmt::format("작업 스레드를 시작하지 못했습니다: {}", e.what())));
    finish_turn(*shared_job, end);
    return false;
  }
}

// An exception that leaves a thread's function ends the whole process, so both handlers turn it
// into end.panic. An empty string there stands for something not derived from std::exception and
// is later worded as an unknown error.
void run_agent_job(AgentJob& job, const WorkerBody& body) {
  WorkerEnd end;
  try {
    end.status = body(job.env, job.history);
  } catch (const std::exception& e) {
    end.panic = e.what();
  } catch (...) {
    end.panic = std::string();
  }
  finish_turn(job, end);
}

namespace {

// The line after a failed turn's reason that says what the user can do: sign in again
// (with an account service), check the credentials (without), or, when no answer came
// at all, that the server is unreachable; "" when there is nothing to add.
std::string_view failure_remedy(const base::Error& error, const TokenSource* tokens, brackwin_core::i18n::Lang lang) {
  namespace i18n = brackwin_core::i18n;
  if (error.kind() == base::ErrorKind::Unauthorized) {
    // Without an account service there is no menu to sign in from: the credentials
    // the gateway refused are the user's own setting.
    return i18n::t(lang, tokens && tokens->configured() ? "err.relogin" : "err.credentials_refused");
  }
  // An answer that was an error, or a stream cut midway, reached the server: only no
  // answer at all is "unreachable", and the status page is named only when it exists.
  if (is_gateway_no_answer(error)) {
    return i18n::t(lang, i18n::kStatusPageConfigured ? "err.network" : "err.unreachable");
  }
  return {};
}

}  // namespace

void finish_turn(AgentJob& job, const WorkerEnd& end) {
  if (job.env.relay) job.env.relay->emit_done(job.env.session_id);

  {
    std::lock_guard lock(job.shared_history->mu);
    auto& shared = job.shared_history->messages;
    // Tested before the generation, so a late turn cannot refill a cleared history even if the
    // generation still matches.
    if (job.epoch && job.epoch->load(std::memory_order_acquire) != job.epoch_at_send) {
      // The history was cleared for a new session: this turn belongs to the old one.
      BRAKLOG_INFO(kLogTarget, "agent history cleared during the turn — write-back dropped pane={}", job.pane);
    } else if (job.generation->load(std::memory_order_acquire) == job.generation_at_send) {
      // No other turn has written back since the send, so the whole history is replaced, including
      // what cap_history cut. Raising the generation makes an overlapping turn append.
      shared = job.history;
      job.generation->store(job.generation_at_send + 1, std::memory_order_release);
    } else {
      // Another turn wrote back first, so only this turn's own messages are added: with base_len 6
      // and 9 messages, the last 3. The min keeps the start within range if the body shortened the
      // history.
      const size_t from = std::min(job.base_len, job.history.size());
      shared.insert(shared.end(), job.history.begin() + static_cast<std::ptrdiff_t>(from), job.history.end());
    }
  }

  namespace i18n = brackwin_core::i18n;
  const i18n::Lang lang = job.env.lang;
  std::string notice;
  // A panic takes precedence over a status and is the only outcome passed to the crash recorder.
  if (end.panic) {
    const std::string message = end.panic->empty() ? std::string(i18n::t(lang, "err.unknown")) : *end.panic;
    if (job.crash) job.crash->record("AgentWorkerPanic", message);
    notice = i18n::tf(lang, "err.internal", message);
  } else if (end.status && !end.status->ok()) {
    std::string e = end.status->error().outermost();
    if (const std::string_view remedy = failure_remedy(end.status->error(), job.env.tokens.get(), lang);
        !remedy.empty()) {
      e += "\n";
      e += remedy;
    }
    notice = i18n::tf(lang, "err.no_response", e);
  }
  // Appended while the running flag is still up, so a reader that stops once the flag falls can
  // still find the notice.
  if (!notice.empty() && job.env.stream) job.env.stream->append_line(notice);

  // Cleared only after the history and the notice are in place. The release store makes both
  // visible to a thread that sees false through an acquiring load.
  job.running->store(false, std::memory_order_release);
  if (job.notice) {
    if (job.sound) job.notice->play_sound();
    if (job.notify) job.notice->show_notification();
  }
  const int64_t live = brackwin_core::obs::GAUGES.fetch_sub(1) - 1;
  BRAKLOG_INFO(kLogTarget, "agent worker 종료 pane={} (살아있는 워커={})", job.pane, live);
}

}  // namespace agent
