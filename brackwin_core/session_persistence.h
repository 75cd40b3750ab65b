#pragma once
// What a window does with the session store, without any UI: saving a snapshot of its
// conversations on a writer thread, and restoring the session list and the panes'
// conversations at start.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "brackwin_core/chat_message.h"
#include "brackwin_core/chat_session.h"
#include "brackwin_core/conversation_summary.h"
#include "brackwin_core/legacy_sessions.h"
#include "brackwin_core/window_state.h"

namespace brackwin_core::session {

enum class WindowKind { Main, Secondary };

struct SessionKey {
  std::string project;
  std::string label;

  bool operator==(const SessionKey&) const = default;
};

// The pair under which the visible conversation is stored: only when the active pane
// runs the built-in agent ("brak", or no recorded mode), has a root and the label is
// not empty, and the visible conversation is not a CLI agent's transcript.
std::optional<SessionKey> session_key_for(const std::optional<std::string>& pane_mode,
                                          const std::optional<std::string>& pane_root,
                                          const std::string& label, bool cli_conversation = false);

// Copies taken on the UI thread. The shown conversation is stored whole: its older part
// (`hidden`, out of view since a compaction) ahead of `visible`, marked so that a
// restored window keeps it out of view again.
struct SessionSnapshot {
  WindowKind window = WindowKind::Main;
  state::Conversation hidden;
  state::Conversation visible;
  std::vector<state::Conversation> panes;
  // Per pane without the focus: how many leading messages of its entry in `panes` are
  // stored as out of view (the focused pane's are `hidden`).
  std::vector<size_t> panes_hidden;
  size_t active_pane = 0;
  std::optional<SessionKey> session;
  // What the last compaction of `session`'s conversation left, finished in this run;
  // none keeps the one its file holds, as long as that file's conversation goes on.
  std::optional<state::ConversationSummary> summary = std::nullopt;
  // The folder the pane showing `session` works in, recorded in its index entry so that
  // opening the session later goes back to it.
  std::optional<std::string> folder;
  // The key `session` was stored under until it was renamed: once the conversation is
  // stored under `session`, the old file and index entry go, so that no session is
  // listed twice.
  std::optional<SessionKey> renamed_from;
  // A secondary window's state file, built on the UI thread and written by the writer
  // (serialising a window's conversations is too slow for the UI thread). A window
  // that closes calls `flush` before unregistering, so that no queued write brings its
  // file back.
  struct WindowFile {
    std::string id;
    window_state::WindowState state;
  };
  std::optional<WindowFile> window_file;

  // The built-in sessions of the panes without the focus, each saved from its own pane:
  // a turn that ends in a pane the user is not looking at is stored at once.
  struct PaneSession {
    SessionKey session;
    state::Conversation messages;
    std::optional<std::string> folder;
    std::optional<SessionKey> renamed_from;
    size_t hidden = 0;  // leading messages of `messages` out of view
    std::optional<state::ConversationSummary> summary = std::nullopt;  // as the focused session's
  };
  std::vector<PaneSession> pane_sessions;

  // Main window: who each pane's conversation belongs to (pane_owners.json), and the
  // stored pane conversations no pane took at start, written on after the panes' so
  // that they stay stored until a pane of their agent and folder takes them.
  std::vector<PaneOwner> owners;
  std::vector<std::pair<PaneOwner, state::Conversation>> unclaimed;
};

// The shown conversation whole: the hidden part followed by the visible one.
state::Conversation whole_conversation(const SessionSnapshot& snapshot);

// The panes list as stored: the active pane's entry replaced by the whole shown
// conversation, padded with empty conversations up to the active position.
std::vector<state::Conversation> panes_for_storage(const SessionSnapshot& snapshot);
// How many leading messages of each entry of `panes_for_storage` are stored as out of
// view: the focused pane's `hidden`, the others' `panes_hidden`.
std::vector<size_t> panes_hidden_for_storage(const SessionSnapshot& snapshot);

struct ProjectSessions {
  std::string project;
  std::vector<std::string> labels;  // index order, no label twice
};

struct RestoredSessions {
  std::vector<ProjectSessions> projects;
  std::vector<state::Conversation> panes;  // empty when nothing could be restored
  // Who each of `panes` belongs to; none for a panes file written without owners (or
  // the fallback to session.json), which is restored by position as before.
  std::optional<std::vector<PaneOwner>> owners;
  // Per entry of `panes`: how many of its first messages were out of view when saved.
  std::vector<size_t> hidden;
  // The panes file was missing or damaged (a damaged one is kept aside at once, so the
  // start says so): `panes` is empty, and the panes come back from their own records
  // (`recover_panes`). What those records hold: the owners file as last written, and
  // the focused conversation of session.json.
  bool panes_file_lost = false;
  std::optional<std::vector<PaneOwner>> lost_owners;
  std::optional<SplitConversation> last_focused;
};

// The agent and folder a pane has at start, to match stored conversations against.
struct PaneClaim {
  std::string mode;
  std::optional<std::string> folder;
};

// Which stored conversation each pane takes: with owners, only one saved from the same
// agent and folder (its own position first, else the first such one not taken yet);
// without owners, the one at its position. None: the pane starts empty.
std::vector<std::optional<size_t>> match_stored_panes(const std::vector<state::Conversation>& stored,
                                                      const std::optional<std::vector<PaneOwner>>& owners,
                                                      const std::vector<PaneClaim>& panes);

// Without a readable panes file, each pane's conversation from its own records, never
// from another pane's: a built-in pane whose entry in the owners file names its session
// in the same folder gets that session's stored conversation; the focused conversation
// of session.json comes back only into a built-in pane of a folder whose stored sessions
// hold exactly it (a CLI agent's conversation is never stored as one); a CLI pane gets
// no conversation here (its agent's own transcript comes back from its resume target),
// only its stop mark. Fills `panes`, `hidden` and `owners` (one per claim).
void recover_panes(RestoredSessions& restored, const std::vector<PaneClaim>& claims);

class SessionPersistence {
 public:
  struct Options {
    // Test hooks, run on the writer thread around its writes (sequence number of the
    // snapshot). Empty in production.
    std::function<void(uint64_t)> before_write;
    std::function<void(uint64_t)> after_write;
    // Called under the process-wide write order for every file a snapshot goes on to
    // write (sequence number, file).
    std::function<void(uint64_t, const std::filesystem::path&)> claimed;
    // Called on the writer thread once a save has finished and its outcome is recorded
    // (the window wakes its tick to look at it).
    std::function<void()> finished;
  };

  // What the latest finished save of this facade could not write: the first error of its
  // conversation files (the current session, the panes file, the session's own file) and
  // that of the window state file; none where the write succeeded or a newer save had
  // already written the file.
  struct Outcome {
    uint64_t seq = 0;
    bool conversations_tried = false;
    std::optional<base::Error> conversations;
    bool window_file_tried = false;
    std::optional<base::Error> window_file;
  };
  Outcome last_outcome() const;

  // How long the quit paths wait for saves still on their way to disk.
  static constexpr std::chrono::seconds kQuitFlushTimeout{5};

  SessionPersistence();
  explicit SessionPersistence(Options options);
  // Waits for this facade's writer threads.
  ~SessionPersistence();
  SessionPersistence(const SessionPersistence&) = delete;
  SessionPersistence& operator=(const SessionPersistence&) = delete;

  // Numbers the snapshot and writes it on a new thread; returns the number. A write of
  // a file is skipped when a newer snapshot has already been written to that file.
  uint64_t save(SessionSnapshot snapshot);

  // Blocks until every save started through this facade has finished.
  void wait_idle();

  // Process-wide, for the quit paths: waits until every save numbered before this call,
  // through any facade, has finished writing, or the timeout has passed. True when all
  // of them finished. Saves taken later do not extend the wait.
  static bool flush(std::chrono::milliseconds timeout = kQuitFlushTimeout);

  // Migrates the legacy store, lists the index's labels per
  // project (only those of `pane_projects` when it is not empty; sessions without a
  // message are not listed) and reads the panes' conversations from sessions.json (with
  // their owners), else session.json. Deletes nothing.
  RestoredSessions restore(const std::vector<std::string>& pane_projects);

 private:
  struct Pending {
    std::mutex mutex;
    std::condition_variable idle;
    size_t running = 0;
    Outcome last;
  };

  Options options_;
  std::shared_ptr<Pending> pending_;
};

}  // namespace brackwin_core::session
