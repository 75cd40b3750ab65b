// How long each frame took: the window's record, the stutter mark for the status bar,
// and at most one warning every 2 s for a very slow frame, with a guess at its cause.

#include <algorithm>

#include <fmt/format.h>

#include "brackwin/shell/frame.h"
#include "braklog/braklog.h"

namespace brackwin {

double frame_now(const RootView& v, ui::App& app) {
  return v.options.frame_clock ? v.options.frame_clock() : app.now_ms();
}

SlowFrameDiagnosis diagnose_slow_frame(const RootView& v) {
  SlowFrameDiagnosis d;
  const auto& messages = v.model.messages;
  d.count = messages.size();
  for (size_t i = 0; i < messages.size(); ++i) {
    const size_t len = messages[i].text.size();
    d.largest = std::max(d.largest, len);
    const size_t shown = v.messages.message_expanded(i) ? len : std::min(len, kDisplayCapBytes);
    d.block = std::max(d.block, shown);
  }
  if (d.block >= kHugeBlockBytes) {
    d.cause = "거대블록-재셰이핑";
  } else if (d.count >= kManyMessages) {
    d.cause = "렌더비용-메시지누적";
  } else {
    d.cause = "메인스레드-스톨(활성타임라인 외)";
  }
  if (d.block < d.largest) {
    d.suffix = "·캡";
  } else if (d.block > kDisplayCapBytes) {
    d.suffix = "·펼침";
  }
  return d;
}

void monitor_frame(RootView& v, double start, double now) {
  const double ms = now > start ? now - start : 0.0;
  v.shell.frames.record(ms);
  if (ms > kStutterMs) v.shell.last_stutter = now;
  if (!(ms > kSlowFrameMs)) return;
  if (v.shell.last_slow_log) {
    const double since = now - *v.shell.last_slow_log;
    if (since < 0 || since <= kSlowLogGapMs) return;
  }
  // Moves even when the filter drops the warning, so the gap holds either way.
  v.shell.last_slow_log = now;
  if (!braklog::enabled("brackwin", braklog::Level::Warn)) return;
  const auto d = diagnose_slow_frame(v);
  const char* shell = v.model.shell == brackwin_core::state::Shell::Workspace ? "Workspace" : "Workbench";
  braklog::write(braklog::Level::Warn, "brackwin",
                 fmt::format("느린 프레임 {:.0f}ms [{}] shell={} 메시지={}개 렌더블록={}B(저장{}B{}) p95={:.0f}ms", ms,
                             d.cause, shell, d.count, d.block, d.largest, d.suffix, v.shell.frames.recent_p95_ms()));
}

}  // namespace brackwin
