#pragma once
// The part of a window the composer operations work on: the panes' window (model,
// per-pane records, project root and tree), the approval handshake, the services a
// built-in send is prepared with, and the window's own operations as a host. Borrowed
// by reference, like `PaneWindow`, so that every operation runs without a window.
// Everything here runs on the UI thread.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "agent/approval.h"
#include "agent/model/crash_recorder.h"
#include "agent/model/token_source.h"
#include "agent/send_prep.h"
#include "brackwin/panes/pane_window.h"

namespace brackwin {

// The window operations a composer operation asks for.
class ComposerHost {
 public:
  virtual ~ComposerHost() = default;
  virtual void save_session() = 0;
  virtual void persist_settings() = 0;
  // Runs a command line in the terminal panel.
  virtual void run_in_terminal(const std::string& command) = 0;
  // A built-in turn started: the window's turn save clock starts now.
  virtual void turn_started() = 0;
};

struct ComposerSeams {
  // Null: the gateway's model.
  agent::LlmFactory make_llm;
  // Null: `agent::run_worker`.
  agent::WorkerBody worker_body;
  // Null: a detached thread.
  agent::ThreadSpawner spawn;
  // Null: the system clock.
  std::function<std::chrono::system_clock::time_point()> now;
};

struct ComposerWindow {
  PaneWindow& panes;
  // The window's signed-in flag: cleared when a send finds no access token.
  bool& signed_in;
  ComposerHost& host;
  std::shared_ptr<agent::PermState> perm;
  std::shared_ptr<agent::TokenSource> tokens;  // none: no account service
  std::shared_ptr<agent::CrashRecorder> crash;
  std::shared_ptr<agent::CompletionNotice> notice;
  std::shared_ptr<const agent::Tools> workspace_tools;
  std::shared_ptr<agent::McpConnector> mcp_connector;
  ComposerSeams seams;
};

}  // namespace brackwin
