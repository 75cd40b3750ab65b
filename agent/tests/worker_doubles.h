/*
 * Stands in for what a worker talks to, so that a test can script the answers and afterwards read
 * what was asked. FakeLlm plays its turns in order, and the other doubles give fixed or counted
 * answers. Records are public members, guarded by a mutex or atomic where calls may come from
 * several threads. A test should read the unguarded ones once the run is over.
 */
#pragma once
// Doubles at the worker's interfaces: a scripted model, the workspace tool set, token
// sources, a crash recorder and a completion notice.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "agent/model/crash_recorder.h"
#include "agent/model/model.h"
#include "agent/model/token_source.h"
#include "agent/send_prep.h"

namespace agent_test {

using namespace agent;

// One scripted turn: pieces sent to the sink, then the response (or an error).
struct ScriptedTurn {
  std::vector<std::string> pieces;
  // An error set here is returned only after the pieces have reached the sink, which plays a
  // stream that breaks off midway.
  base::Result<LlmResponse> response = LlmResponse{};
  std::function<void()> during;  // runs inside the turn, after the pieces
};

// A successful turn that ends the answer; for an error or another stop reason, fill a ScriptedTurn
// by hand.
inline ScriptedTurn answer(std::vector<Block> blocks, std::vector<std::string> pieces = {}) {
  ScriptedTurn t;
  t.pieces = std::move(pieces);
  t.response = LlmResponse{std::move(blocks), StopReason::end_turn()};
  return t;
}

class FakeLlm final : public Llm {
 public:
  explicit FakeLlm(std::vector<ScriptedTurn> turns) : turns_(std::move(turns)) {}

  base::Result<LlmResponse> turn(std::string_view system, const std::vector<Message>& history,
                                 const std::vector<ToolDef>& tools, const Cancel&, const TextSink& sink) const override {
    // The lock is held for the whole turn, sink and during included, so neither may call
    // turns_made() or turn() on this object: the mutex is not recursive.
    std::lock_guard lock(mu_);
    systems.emplace_back(system);
    // A copy, so later changes to the caller's history do not alter what was recorded. Systems and
    // histories grow with each turn, while tool_names holds those of the latest one.
    histories.push_back(history);
    tool_names.clear();
    for (const ToolDef& d : tools) tool_names.push_back(d.name);
    // Past the end of the script the model still answers and ends its turn, so a run that asks too
    // often finishes instead of hanging. Such turns are recorded but not counted by turns_made().
    if (next_ >= turns_.size()) return LlmResponse{{text_block("(no more turns)")}, StopReason::end_turn()};
    const ScriptedTurn& t = turns_[next_++];
    for (const std::string& p : t.pieces) sink(p);
    if (t.during) t.during();
    return t.response;
  }
  uint64_t total_tokens() const override { return 0; }

  size_t turns_made() const {
    std::lock_guard lock(mu_);
    return next_;
  }

  mutable std::vector<std::string> systems;
  mutable std::vector<std::vector<Message>> histories;
  mutable std::vector<std::string> tool_names;

 private:
  std::vector<ScriptedTurn> turns_;
  mutable size_t next_ = 0;
  mutable std::mutex mu_;
};

// The planner's six tools; records calls, answers "ok:<name>".
class FakeWorkspaceTools final : public Tools {
 public:
  static constexpr const char* kNames[] = {"kanban_add",   "kanban_move",     "kanban_list",
                                           "calendar_add", "calendar_remove", "calendar_list"};
  std::vector<ToolDef> defs() const override {
    std::vector<ToolDef> out;
    for (const char* n : kNames) out.push_back(ToolDef{n, "test", Json{{"type", "object"}}});
    return out;
  }
  ToolOutput run(std::string_view name, const Json&) const override {
    std::lock_guard lock(mu_);
    // Recorded before the name is looked up, so calls to unknown tools show as well.
    calls.emplace_back(name);
    for (const char* n : kNames) {
      if (name == n) return {fmt::format("ok:{}", name), false};
    }
    return {fmt::format("알 수 없는 워크스페이스 툴: {}", name), true};
  }
  mutable std::vector<std::string> calls;

 private:
  mutable std::mutex mu_;
};

class FixedToken final : public TokenSource {
 public:
  // configured only sets what configured() reports; access_token_at hands out the token either
  // way.
  explicit FixedToken(std::string token, bool configured = true) : token_(std::move(token)), configured_(configured) {}
  base::Result<std::string> access_token_at(int64_t) override {
    ++calls;
    return token_;
  }
  bool configured() const override { return configured_; }
  std::atomic<int> calls{0};

 private:
  std::string token_;
  bool configured_;
};

// Claims to be configured but refuses every request as unauthorized, so the failure shows up only
// when a token is asked for.
class FailingToken final : public TokenSource {
 public:
  base::Result<std::string> access_token_at(int64_t) override {
    ++calls;
    return base::Error("not_logged_in", base::ErrorKind::Unauthorized);
  }
  bool configured() const override { return true; }
  std::atomic<int> calls{0};
};

// A new token on every call: "fresh-1", "fresh-2", ...
class RefreshingToken final : public TokenSource {
 public:
  base::Result<std::string> access_token_at(int64_t now_ms) override {
    last_now_ms = now_ms;
    // Counting up inside the call gives each caller its own number, so a test can tell from the
    // token which request produced it.
    return fmt::format("fresh-{}", ++calls);
  }
  bool configured() const override { return true; }
  std::atomic<int> calls{0};
  // Stays -1 until the first call, and then holds the time passed by the latest one.
  int64_t last_now_ms = -1;
};

class RecordingCrash final : public CrashRecorder {
 public:
  void record(std::string_view kind, std::string_view message) override {
    std::lock_guard lock(mu);
    // The views are copied into strings, as they need not live longer than the call.
    entries.emplace_back(std::string(kind), std::string(message));
  }
  // Public so that a test can hold it while reading entries during a run.
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> entries;
};

class CountingNotice final : public CompletionNotice {
 public:
  void play_sound() override { ++sounds; }
  void show_notification() override { ++notifications; }
  std::atomic<int> sounds{0};
  std::atomic<int> notifications{0};
};

// An approver that always answers the same.
class FixedApprover final : public Approver {
 public:
  explicit FixedApprover(bool yes) : yes_(yes) {}
  bool approve(std::string_view, std::string_view) const override { return yes_; }

 private:
  bool yes_;
};

}  // namespace agent_test
