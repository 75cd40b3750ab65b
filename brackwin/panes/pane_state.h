#pragma once
// What a window keeps per pane, and the window fields that belong to its panes: the
// CLI install and sign-in prompts, the unread CLI sessions and the list of the
// project's past CLI sessions. Plain records, changed only on the UI thread; the
// built-in agent's worker threads reach a pane only through its `shared` handles.
//
// The focus rule: the focused pane's conversation, draft and model mode live in the
// window's `AppState`; the same three fields of its record here are stale until the
// focus leaves the pane and parks them (see focus.h).

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agent/bridge/cli_bridge.h"
#include "agent/bridge/types.h"
#include "agent/pane_state.h"
#include "brackwin_core/chat_message.h"
#include "brackwin_core/conversation_summary.h"
#include "brackwin_core/session_persistence.h"
#include "brackwin_core/state.h"
#include "brackwin/panes/transcript_load.h"

namespace brackwin {

using agent::bridge::Provider;
using brackwin_core::state::ModelMode;

// What runs in a pane. The numbers are stored words' order ("claude", "codex", "brak").
enum class PaneMode : uint8_t { Claude = 0, Codex = 1, Brak = 2 };

inline PaneMode pane_mode_of(Provider p) { return p == Provider::Claude ? PaneMode::Claude : PaneMode::Codex; }
// The provider of a CLI mode: the mode's lowest bit.
inline Provider provider_of(PaneMode mode) {
  return (static_cast<uint8_t>(mode) & 1) != 0 ? Provider::Codex : Provider::Claude;
}
// The word of a provider in a resume target: "claude" / "codex".
inline std::string_view provider_word(Provider p) { return p == Provider::Claude ? "claude" : "codex"; }

// The stored words: "claude", "brak", and "codex" for every other value.
inline std::string pane_mode_word(PaneMode mode) {
  if (mode == PaneMode::Claude) return "claude";
  if (mode == PaneMode::Brak) return "brak";
  return "codex";
}

// "architect" 2, "logic" 1, any other word (also "flow" and "Logic") 0.
inline ModelMode model_mode_word(std::string_view word) {
  return brackwin_core::state::model_mode_from_key(word).value_or(ModelMode::Flow);
}

// What a pane's conversation was replaced by: a built-in session (loaded or new), a
// CLI transcript or fresh CLI session, or nothing ("clear" empties it and keeps what
// kind of conversation the pane shows).
enum class ConversationOrigin : uint8_t { BuiltIn, Cli, Cleared };

// The (project, session label) a built-in turn was sent from.
using TurnOrigin = brackwin_core::session::SessionKey;

// A prompt as written in one pane: its text and the files attached to it.
struct PanePrompt {
  std::string text;
  std::vector<std::string> attachments;
};

// A restored CLI pane's agent on its way: waiting for the window's first frame, then
// being started off the UI thread.
enum class AgentPending : uint8_t { None, Queued, Starting };

struct PaneState {
  agent::PaneShared shared;
  // The built-in session the pane's conversation belongs to, by its label (its title):
  // the project is the pane's folder's, the session's id `session_uuid` of the two. A
  // session is open in one pane at most. Empty: none yet; the pane's first turn claims
  // one. Stale while the pane has the focus, when the window's `AppState::session_label`
  // holds it (the focus rule; see `session_of`).
  std::string session_label;
  // The key the pane's session was stored under before its first turn retitled it: the
  // next save moves its file and index entry.
  std::optional<TurnOrigin> renamed_from;
  // The permission mode the user chose for the pane's CLI agent, kept across restarts;
  // none: the agent's default.
  std::optional<agent::bridge::CliPermMode> cli_perm;
  std::optional<TurnOrigin> turn_origin;
  std::optional<std::string> queued;
  // The files attached to the queued text when it was written; they go out with it.
  std::vector<std::string> queued_attachments;
  // Why the pane's last send was refused (a catalogue key), shown in the pane until a
  // send goes out; the prompt stays in the composer.
  std::optional<std::string> send_refused;
  PaneMode mode = PaneMode::Brak;
  ModelMode model_mode = ModelMode::Flow;
  std::unique_ptr<agent::bridge::CliBridge> bridge;
  // Slash command names of the pane's CLI agent, without "/".
  std::vector<std::string> cli_commands;
  // "claude:{id}" / "codex:{id}": the CLI session the pane resumes, also its relay id.
  std::optional<std::string> resume;
  // The pane shows its restored transcript while its agent is not running yet.
  AgentPending agent_pending = AgentPending::None;
  // Prompts sent while the agent was on its way; it gets them once it runs.
  std::vector<PanePrompt> held_for_agent;
  // The user stopped the CLI turn; cleared by the next CLI send.
  bool cli_interrupted = false;
  // The pane's current CLI turn: its prompt as the agent got it, and its stop mark (the
  // user stopped it, its reply is cut). The mark is stored with the pane's conversation
  // and put back on the reply once the agent's transcript replaces that conversation at
  // a restart. Replaced by the next prompt; gone with the conversation or the agent.
  struct CliTurn {
    std::string prompt;
    bool stopped = false;
  };
  std::optional<CliTurn> cli_turn;
  // A stopped turn of the CLI session the pane left for another agent, with that
  // session's resume target: coming back to the same session marks its reply again.
  struct KeptStop {
    std::string resume;
    CliTurn turn;
  };
  std::optional<KeptStop> kept_stop;
  // The permission label chosen while a Codex turn ran.
  std::optional<std::string> rerun_notice;
  // Kept whole: the display text for the card, the full input for the answer.
  std::optional<agent::bridge::event::PermissionRequest> cli_permission;
  std::optional<agent::bridge::QuestionRequest> cli_question;
  std::vector<std::optional<std::string>> cli_answers;
  bool was_running = false;
  // The built-in agent's last prompt stayed in the draft because no model gateway is
  // configured; the composer says so, with the CLI agents to switch to.
  bool no_gateway = false;
  // Parked draft and conversation (stale while the pane has the focus).
  std::string draft;
  brackwin_core::state::Conversation messages;
  // Of the parked conversation: how many leading messages were out of view, and how
  // many the last compaction folded (see AppState::folded); both go with the pane so
  // that its split is shown and stored again. Zero once the conversation is replaced.
  size_t hidden = 0;
  size_t folded = 0;
  // What the last finished compaction of the pane's built-in conversation left (positions
  // over the whole conversation, its older part first): stored with the session, and the
  // start of the agent's history whenever that is rebuilt. Gone with the conversation.
  std::optional<brackwin_core::state::ConversationSummary> summary;
  // The compaction running in the pane: the messages it folds and its reply's position.
  // Its summary becomes `summary` only when it finishes in the conversation it started in.
  struct Compacting {
    size_t folds = 0;
    size_t reply = 0;
    uint64_t epoch = 0;
  };
  std::optional<Compacting> compacting;
  // A built-in turn that goes on in the session it was sent from after the pane moved on
  // to a new one ("+ Session" during the reply): the reply streams into that session's
  // copy here, which every save stores under its own key (marked as cut off while the
  // turn runs), until the save after the turn's end.
  struct DetachedTurn {
    TurnOrigin session;
    std::optional<std::string> folder;
    brackwin_core::state::Conversation messages;  // whole, its older part first
    size_t reply = 0;
    size_t hidden = 0;
    std::optional<brackwin_core::state::ConversationSummary> summary;
    // The turn ended and its reply holds all of it: the next save stores it unmarked,
    // and then it is gone.
    bool finished = false;
  };
  std::optional<DetachedTurn> detached;
  // Raised whenever the pane's conversation is replaced wholesale, so that views keyed
  // on message positions know their positions mean something else now.
  uint64_t conversation_epoch = 0;
  // The conversation epoch the pane's reply stream was started for: the stream is
  // copied only while the pane still shows that conversation.
  uint64_t stream_epoch = 0;
  // Where the reply the stream fills stands, counted over the whole conversation (its
  // older hidden part first), so that loading or hiding older messages and anything
  // appended during the turn leave it in place. None: the last message.
  std::optional<size_t> reply_at;
  // The stream step changed the reply since the window's last session save: the tick
  // saves a streaming reply about once a second, so that a program that ends abruptly
  // loses at most that second of it.
  bool reply_unsaved = false;
  // The conversation was read from a damaged session file (the damaged file kept aside):
  // what could be read is shown, but nothing is written to that session until the user
  // continues it with a prompt from the pane. Gone with the conversation.
  bool recovered_unsaved = false;
  // The conversation shows a CLI transcript or a fresh CLI session rather than a
  // built-in session: no built-in session file may be written from it.
  bool cli_conversation = false;
  // The built-in conversation the pane left for a CLI agent (its older hidden part
  // first): shown again when the pane goes back to the built-in agent, whose history
  // goes on from it.
  std::optional<brackwin_core::state::Conversation> builtin_kept;
  // The transcript of the CLI session the pane resumes, while it is read.
  std::unique_ptr<TranscriptLoad> transcript_load;

  // The queued prompt with its attachments, taken out of the queue.
  std::optional<PanePrompt> take_queued() {
    if (!queued) return std::nullopt;
    PanePrompt prompt{std::move(*queued), std::move(queued_attachments)};
    drop_queued();
    return prompt;
  }
  void drop_queued() {
    queued.reset();
    queued_attachments.clear();
  }
};

struct CliInstallWait {
  Provider provider;
  size_t pane = 0;
  uint32_t countdown = 0;
};

// One past CLI session found on disk.
struct CliSessionItem {
  std::string id;
  std::string title;
  std::filesystem::path path;
  // Seconds and nanoseconds since the Unix epoch; (0, 0) when unreadable.
  timespec modified{0, 0};
  Provider provider = Provider::Claude;
};

// The list of the focused project's CLI sessions and the root it was built for.
struct CliSessions {
  std::string root;
  std::vector<CliSessionItem> items;
};

struct PanesState {
  std::vector<PaneState> panes;
  std::set<std::string> archived_cli_sessions;
  std::set<std::string> pinned_cli_sessions;
  // Bare session ids (after the resume target's first ":") whose turn ended unseen.
  std::set<std::string> unread_cli_sessions;
  std::vector<std::string> codex_models;
  // The selected row of the CLI slash popover.
  size_t cli_slash_selected = 0;
  CliSessions cli_sessions;

  // CLI prompts: the install prompt names the pane and the wanted agent.
  std::optional<Provider> install_prompt;
  size_t install_prompt_pane = 0;
  std::optional<CliInstallWait> install_wait;
  std::optional<Provider> login_prompt;
  // The agent whose offered update waits for the user's go-ahead: an update installs
  // globally, so it runs only after the prompt naming its command.
  std::optional<Provider> update_prompt;

  // Called with the new pane count whenever the per-pane records grew, so that
  // view-side per-pane lists grow in the same step.
  std::function<void(size_t)> on_grow;
};

}  // namespace brackwin
