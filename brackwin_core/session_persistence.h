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
#include <vector>

#include "brackwin_core/chat_message.h"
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
  size_t active_pane = 0;
  std::optional<SessionKey> session;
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
};

// The shown conversation whole: the hidden part followed by the visible one.
state::Conversation whole_conversation(const SessionSnapshot& snapshot);

// The panes list as stored: the active pane's entry replaced by the whole shown
// conversation, padded with empty conversations up to the active position.
std::vector<state::Conversation> panes_for_storage(const SessionSnapshot& snapshot);

struct ProjectSessions {
  std::string project;
  std::vector<std::string> labels;  // index order, no label twice
};

struct RestoredSessions {
  std::vector<ProjectSessions> projects;
  std::vector<state::Conversation> panes;  // empty when nothing could be restored
  // Per entry of `panes`: how many of its first messages were out of view when saved.
  std::vector<size_t> hidden;
};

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
  };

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

  // Migrates the legacy store, lists the index's labels per project (only those of
  // `pane_projects` when it is not empty) and reads the panes' conversations from
  // sessions.json, else session.json. Deletes nothing.
  RestoredSessions restore(const std::vector<std::string>& pane_projects);

 private:
  struct Pending {
    std::mutex mutex;
    std::condition_variable idle;
    size_t running = 0;
  };

  Options options_;
  std::shared_ptr<Pending> pending_;
};

}  // namespace brackwin_core::session
