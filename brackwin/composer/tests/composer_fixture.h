#pragma once
// A headless window's part for the composer operations: the panes' fixture, a
// recording host, the worker's doubles and a model that streams a reply and waits at
// a gate, so that a test decides when a turn ends.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "agent/tests/bridge_fakes.h"
#include "agent/tests/worker_doubles.h"
#include "brackwin/composer/composer_window.h"
#include "brackwin/panes/focus.h"
#include "brackwin/panes/tests/pane_fixture.h"
#include "testsupport/testsupport.h"

namespace brackwin::testing {

using agent::bridge::testing::wait_until;

class RecordingComposerHost : public ComposerHost {
 public:
  explicit RecordingComposerHost(brackwin_core::state::AppState& model) : model_(model) {}
  void save_session() override { saved_sizes.push_back(model_.messages.size()); }
  void persist_settings() override { ++settings_saves; }
  void run_in_terminal(const std::string& command) override { terminal.push_back(command); }
  void turn_started() override { ++turns_started; }

  std::vector<size_t> saved_sizes;  // the visible conversation's length at each save
  int settings_saves = 0;
  int turns_started = 0;
  std::vector<std::string> terminal;

 private:
  brackwin_core::state::AppState& model_;
};

// Every turn streams `first`, waits until the gate opens (or the turn is cancelled),
// streams `second` and answers with both. Records the token and history of each turn.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::vector<std::string> tokens;
  std::vector<std::vector<agent::Message>> histories;
  std::vector<std::string> systems;
  std::string first = "Hel";
  std::string second = "lo";

  void release() {
    {
      std::lock_guard lock(mu);
      open = true;
    }
    cv.notify_all();
  }
  size_t turns() {
    std::lock_guard lock(mu);
    return histories.size();
  }
};

class GatedLlm final : public agent::Llm {
 public:
  explicit GatedLlm(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  base::Result<agent::LlmResponse> turn(std::string_view system, const std::vector<agent::Message>& history,
                                        const std::vector<agent::ToolDef>&, const agent::Cancel& cancel,
                                        const agent::TextSink& sink) const override {
    {
      std::lock_guard lock(gate_->mu);
      gate_->histories.push_back(history);
      gate_->systems.emplace_back(system);
    }
    sink(gate_->first);
    std::unique_lock lock(gate_->mu);
    while (!gate_->open && !cancel.is_cancelled()) gate_->cv.wait_for(lock, std::chrono::milliseconds(5));
    lock.unlock();
    sink(gate_->second);
    return agent::LlmResponse{{agent::text_block(gate_->first + gate_->second)}, agent::StopReason::end_turn()};
  }
  uint64_t total_tokens() const override { return 0; }

 private:
  std::shared_ptr<Gate> gate_;
};

struct ComposerFixture : PaneFixture {
  testsupport::TempDir dir;
  RecordingComposerHost chost{model};
  bool signed_in = true;
  std::shared_ptr<agent::PermState> perm = std::make_shared<agent::PermState>();
  std::shared_ptr<agent::TokenSource> tokens = std::make_shared<agent_test::FixedToken>("tok");
  std::shared_ptr<agent_test::RecordingCrash> crash = std::make_shared<agent_test::RecordingCrash>();
  std::shared_ptr<agent_test::CountingNotice> notice = std::make_shared<agent_test::CountingNotice>();
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  ComposerSeams cseams;

  explicit ComposerFixture(size_t pane_count = 1) : PaneFixture(pane_count) {
    project_root = dir.path();
    // Every pane has a folder (a pane without one sends nothing): the first the project
    // root, the others their own.
    for (size_t i = 0; i < pane_count; ++i) {
      const auto folder = i == 0 ? dir.path() : dir / ("pane" + std::to_string(i));
      std::filesystem::create_directories(folder);
      model.pane_roots[i] = folder.string();
    }
    cseams.make_llm = [gate = gate](std::string_view, const std::string& token)
        -> base::Result<std::unique_ptr<agent::Llm>> {
      {
        std::lock_guard lock(gate->mu);
        gate->tokens.push_back(token);
      }
      return std::unique_ptr<agent::Llm>(std::make_unique<GatedLlm>(gate));
    };
    auto win = w();
    ensure_pane_state(win);
  }
  ~ComposerFixture() {
    // No worker outlives the test: release and wait for every pane to go idle.
    gate->release();
    for (auto& p : panes.panes) p.shared.stop->store(true);
    agent::resolve_permission(*perm, false);
    wait_until([&] {
      for (auto& p : panes.panes) {
        if (p.shared.running->load()) return false;
      }
      return true;
    });
  }

  // The composer window over this fixture; `pw` must outlive it.
  ComposerWindow cw(PaneWindow& pw) {
    return ComposerWindow{pw,     signed_in, chost, perm, tokens, crash, notice,
                          std::make_shared<agent_test::FakeWorkspaceTools>(), nullptr, cseams};
  }
  PaneState& pane(size_t i) { return panes.panes[i]; }
  bool idle(size_t i) {
    return wait_until([&] { return !pane(i).shared.running->load(); });
  }
};

}  // namespace brackwin::testing
