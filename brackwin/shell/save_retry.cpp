// Saves that failed: the records the window writes on its own (the planner store, the
// settings, the conversations, a secondary window's state) stay in memory, the user is
// told once why they are not on disk, and they are written again after a growing pause
// and at quit, until a save succeeds and the notice goes.

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "brackwin/root_view.h"
#include "brackwin_core/i18n/i18n.h"
#include "brackwin_core/planner_recovery.h"
#include "brackwin_core/workspace_store.h"
#include "braklog/braklog.h"

namespace brackwin {

namespace ws = brackwin_core::workspace_store;
namespace i18n = brackwin_core::i18n;

namespace {

// At quit the planner's lock is waited for this long, and a failing save tried again
// until this much has passed: the user asked to leave.
constexpr std::chrono::milliseconds kQuitLockWait{1000};
constexpr std::chrono::milliseconds kQuitSaveWait{2000};
constexpr std::chrono::milliseconds kQuitSavePause{200};

std::string_view notice_key(SavedRecord record) {
  switch (record) {
    case SavedRecord::Planner: return "save.failed.planner";
    case SavedRecord::Settings: return "save.failed.settings";
    case SavedRecord::Sessions: return "save.failed.sessions";
    case SavedRecord::WindowState: return "save.failed.window";
  }
  return "save.failed.planner";
}

std::string_view log_name(SavedRecord record) {
  switch (record) {
    case SavedRecord::Planner: return "planner";
    case SavedRecord::Settings: return "settings";
    case SavedRecord::Sessions: return "conversations";
    case SavedRecord::WindowState: return "window state";
  }
  return "record";
}

// Why a save failed, in words the user can act on: a folder that refuses writes, a full
// disk, a link that leads nowhere; else the system's own words.
std::string reason(i18n::Lang lang, const base::Error& error) {
  const int code = error.code();
  switch (code) {
    case EACCES:
    case EPERM:
    case EROFS: return std::string(i18n::t(lang, "save.why.denied"));
    case ENOSPC:
    case EDQUOT: return std::string(i18n::t(lang, "save.why.full"));
    case ELOOP: return i18n::tf(lang, "save.why.link", error.messages().back());
    default: break;
  }
  const std::string& innermost = error.messages().back();
  if (code == ENOENT && innermost.rfind("the link ", 0) == 0) return i18n::tf(lang, "save.why.link", innermost);
  return i18n::tf(lang, "save.why.other", code != 0 ? std::string(std::strerror(code)) : innermost);
}

// Why a store cannot be read: a link to nothing or in a loop, else the system's words.
std::string read_reason(i18n::Lang lang, const base::Error& error) {
  const std::string& innermost = error.messages().back();
  if (error.code() == ELOOP || (error.code() == ENOENT && innermost.rfind("the link ", 0) == 0)) {
    return i18n::tf(lang, "save.why.link", innermost);
  }
  return i18n::tf(lang, "save.why.other", error.code() != 0 ? std::string(std::strerror(error.code())) : innermost);
}

// Lock acquisition at quit: the lock's own clock runs faster than the real one, so
// that its take-over point (20 s of waiting) comes after kQuitLockWait: a lock nobody
// releases, or a folder refusing the lock file, holds the quit up only briefly.
brackwin_core::file_lock::LockClock quit_lock_clock() {
  using namespace std::chrono;
  brackwin_core::file_lock::LockClock clock = brackwin_core::file_lock::LockClock::system();
  const auto start = steady_clock::now();
  const auto speed = duration_cast<milliseconds>(brackwin_core::file_lock::kTakeOverAfter).count() / kQuitLockWait.count();
  clock.monotonic = [start, speed] { return start + (steady_clock::now() - start) * speed; };
  return clock;
}

}  // namespace

void RootView::save_failed(SavedRecord record, const base::Error& error, double now) {
  auto [it, first] = shell.failed_saves.try_emplace(record);
  FailedSave& failed = it->second;
  if (first) {
    braklog::warn("brackwin", "{} not saved, kept in memory and tried again: {}", log_name(record), error.chain());
  } else {
    failed.pause = std::min(failed.pause * 2, kSaveRetryMaxMs);
    BRAKLOG_DEBUG("brackwin", "{} still not saved: {}", log_name(record), error.chain());
  }
  failed.retry_at = now + failed.pause;
  failed.why = reason(model.lang, error);
}

void RootView::save_succeeded(SavedRecord record) {
  if (shell.failed_saves.erase(record) > 0) braklog::info("brackwin", "{} saved again", log_name(record));
}

std::optional<std::string> RootView::failed_save_notice() const {
  // A planner that cannot be read comes first: what it shows is not the user's plan.
  if (planner.unreadable) return i18n::tf(model.lang, "planner.unreadable", read_reason(model.lang, *planner.unreadable));
  if (shell.failed_saves.empty()) return std::nullopt;
  const auto& [record, failed] = *shell.failed_saves.begin();
  return i18n::tf(model.lang, notice_key(record), failed.why);
}

void RootView::tick_failed_saves(RootCx& cx) {
  const double now = cx.app().now_ms();
  // The session writer's threads report what they could not write.
  const auto outcome = sessions->last_outcome();
  if (outcome.seq != shell.session_outcome_seen) {
    shell.session_outcome_seen = outcome.seq;
    if (outcome.conversations_tried) {
      if (outcome.conversations) {
        save_failed(SavedRecord::Sessions, *outcome.conversations, now);
      } else {
        save_succeeded(SavedRecord::Sessions);
      }
    }
    if (outcome.window_file_tried) {
      if (outcome.window_file) {
        save_failed(SavedRecord::WindowState, *outcome.window_file, now);
      } else {
        save_succeeded(SavedRecord::WindowState);
      }
    }
  }
  // Due retries; the planner's own is the workspace step's next commit. The next try
  // is set before the save runs, as the writer's outcome comes later.
  std::vector<SavedRecord> due;
  for (auto& [record, failed] : shell.failed_saves) {
    if (record == SavedRecord::Planner || failed.retry_at > now) continue;
    failed.retry_at = now + failed.pause;
    due.push_back(record);
  }
  for (SavedRecord record : due) {
    switch (record) {
      case SavedRecord::Settings: persist_settings(); break;
      case SavedRecord::Sessions: save_session(); break;
      case SavedRecord::WindowState: persist_window_state(); break;
      case SavedRecord::Planner: break;
    }
  }
  // Compared with what the last frame drew, so that a save that failed outside the tick
  // (a preference changed in a handler) is drawn too.
  if (failed_save_notice() != shell.save_notice_drawn) cx.notify();
}

void RootView::save_before_quit() {
  // The settings and conversations are written again by the quit itself.
  if (shell.failed_saves.count(SavedRecord::Settings)) persist_settings();
  // What the quit does with the recovery is final: a commit still running off the
  // window's thread writes none after it.
  if (shell.planner_dropped) {
    planner.recovery->close_removing();
    return;
  }
  ws::WorkspaceStore local;
  {
    std::lock_guard lock(planner.store->mutex);
    if (planner.store->store == planner.snapshot) {
      planner.recovery->close();
      return;
    }
    local = planner.store->store;
  }
  const auto clock = quit_lock_clock();
  const auto give_up = std::chrono::steady_clock::now() + kQuitSaveWait;
  for (;;) {
    auto committed = ws::commit_local(planner.path, planner.snapshot, local, clock);
    if (committed) {
      planner.snapshot = committed->written;
      save_succeeded(SavedRecord::Planner);
      planner.recovery->close_removing();
      return;
    }
    if (std::chrono::steady_clock::now() + kQuitSavePause >= give_up) {
      // Nobody was asked (a signal ended the program): the changes wait for the next
      // start in the recovery file.
      auto kept = planner.recovery->close_keeping({planner.snapshot, local});
      if (kept) {
        braklog::warn("brackwin", "planner not saved at quit, its changes are kept for the next start: {}",
                      committed.error().chain());
      } else {
        braklog::error("brackwin", "planner not saved at quit, its last changes are lost: {}; {}",
                       committed.error().chain(), kept.error().chain());
      }
      return;
    }
    std::this_thread::sleep_for(kQuitSavePause);
  }
}

bool RootView::planner_changes_kept() const {
  if (shell.planner_dropped || !shell.failed_saves.count(SavedRecord::Planner)) return false;
  std::lock_guard lock(planner.store->mutex);
  return !(planner.store->store == planner.snapshot);
}

bool RootView::retry_planner_save(double now) {
  ws::WorkspaceStore local;
  {
    std::lock_guard lock(planner.store->mutex);
    if (planner.store->store == planner.snapshot) {
      save_succeeded(SavedRecord::Planner);
      return true;
    }
    local = planner.store->store;
  }
  auto committed = ws::commit_local(planner.path, planner.snapshot, local, quit_lock_clock());
  if (!committed) {
    save_failed(SavedRecord::Planner, committed.error(), now);
    return false;
  }
  {
    std::lock_guard lock(planner.store->mutex);
    auto& shared = planner.store->store;
    shared = shared == local ? committed->written : ws::merge(local, shared, committed->written);
  }
  planner.snapshot = committed->written;
  planner.seen = ws::stamp_of(planner.path);
  save_succeeded(SavedRecord::Planner);
  planner.recovery->saved();
  return true;
}

void RootView::answer_planner_quit(PlannerQuitAnswer answer, RootCx& cx) {
  if (!shell.planner_quit_prompt) return;
  // A failed retry leaves the question up; the notice under it says why again.
  if (answer == PlannerQuitAnswer::Retry && !retry_planner_save(cx.app().now_ms())) return;
  auto answered = std::move(shell.planner_quit_prompt->answered);
  shell.planner_quit_prompt.reset();
  if (answered) answered(*this, cx, answer);
}

}  // namespace brackwin
