/*
 * Runs a real CheckLoop on scripted manifest answers and checks what reaches the shared
 * AvailableSlot. A test fills a Script, gives the loop a make_fetch that wraps it in a
 * ScriptedFetch, then waits on the loop's check counter before it reads the slot. The Script is
 * shared and locked, so its position carries over from one fetch object to the next.
 */
#include "updater/check_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Answers from a shared script, one per check; past its end, the last answer.
struct Script {
  std::mutex mutex;
  std::vector<std::optional<std::string>> answers;  // nullopt: the fetch fails
  size_t next = 0;
};

struct ScriptedFetch : updater::Fetch {
  std::shared_ptr<Script> script;
  base::Result<std::string> get_text(const std::string&) override {
    std::lock_guard lock(script->mutex);
    // The index stops at the last answer: with four answers a fifth call takes min(4, 3) = 3. The
    // list must not be empty, because size() - 1 would wrap around.
    auto answer = script->answers[std::min(script->next++, script->answers.size() - 1)];
    if (!answer) return base::Error("down").context("매니페스트 요청 실패");
    return *answer;
  }
};

std::string manifest(const std::string& version) {
  return R"({"platforms":{"linux-x86_64":{"url":"u","sha256":"s","download_url":"d","version":")" + version + "\"}}}";
}

// Polls for at most 2000 × 5 ms, about ten seconds. A failed ASSERT leaves only this helper, so
// the calling test carries on.
void wait_checks(updater::CheckLoop& loop, int n) {
  for (int i = 0; i < 2000 && loop.checks() < n; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_GE(loop.checks(), n);
}

TEST(CheckLoop, FirstCheckAtOnceLaterEmptyOrFailedChecksKeepTheSlot) {
  auto script = std::make_shared<Script>();
  script->answers = {manifest("0.2.90"), manifest("0.2.80"), std::nullopt, manifest("0.3.0")};
  auto slot = std::make_shared<updater::AvailableSlot>();
  std::mutex waits_mutex;
  std::vector<std::chrono::seconds> waits;
  updater::CheckLoop::Options options;
  options.platform = "linux-x86_64";
  options.url = "https://h/tideway-latest.json";
  options.make_fetch = [script] {
    auto f = std::make_unique<ScriptedFetch>();
    f->script = script;
    return f;
  };
  // The callback holds references to the mutex and the vector, so both are declared before the
  // loop and outlive it.
  options.on_wait = [&](std::chrono::seconds s) {
    std::lock_guard lock(waits_mutex);
    waits.push_back(s);
  };
  updater::CheckLoop loop(options, slot);

  wait_checks(loop, 1);
  ASSERT_TRUE(slot->get().has_value());
  EXPECT_EQ(slot->get()->version, "0.2.90");
  EXPECT_EQ(slot->get()->release.download_url, "d");
  for (int n : {2, 3}) {
    // The loop is otherwise in its day-long wait (86400 s = 24 × 3600), so the next check has to
    // be asked for.
    loop.check_now();
    wait_checks(loop, n);
    EXPECT_EQ(slot->get()->version, "0.2.90") << "check " << n;
  }
  loop.check_now();
  wait_checks(loop, 4);
  EXPECT_EQ(slot->get()->version, "0.3.0");

  loop.stop();  // during a day's wait: returns at once and the thread ends
  std::lock_guard lock(waits_mutex);
  for (auto w : waits) EXPECT_EQ(w, 86400s);
}

TEST(CheckLoop, StatusTellsACheckThatCouldNotRunFromNothingNewer) {
  struct Case {
    const char* name;
    std::string url;
    std::optional<std::string> answer;  // nullopt: the fetch fails
    updater::CheckStatus want;
  };
  // The first row's script holds the same answer that gives Checked in the third, so its Failed
  // can come only from the empty address.
  const Case cases[] = {
      {"no update server configured", "", manifest("0.0.1"), updater::CheckStatus::Failed},
      {"server unreachable", "https://h/tideway-latest.json", std::nullopt, updater::CheckStatus::Failed},
      {"nothing newer", "https://h/tideway-latest.json", manifest("0.0.1"), updater::CheckStatus::Checked},
  };
  for (const Case& c : cases) {
    auto script = std::make_shared<Script>();
    script->answers = {c.answer};
    auto slot = std::make_shared<updater::AvailableSlot>();
    // Read before the loop exists, because its first check starts at once and would replace
    // Pending.
    EXPECT_EQ(slot->check_status(), updater::CheckStatus::Pending);
    updater::CheckLoop::Options options;
    options.platform = "linux-x86_64";
    options.url = c.url;
    options.make_fetch = [script] {
      auto f = std::make_unique<ScriptedFetch>();
      f->script = script;
      return f;
    };
    updater::CheckLoop loop(options, slot);
    wait_checks(loop, 1);
    EXPECT_EQ(slot->check_status(), c.want) << c.name;
    EXPECT_FALSE(slot->get().has_value()) << c.name;
  }
}

}  // namespace
