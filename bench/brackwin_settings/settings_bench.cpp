// Loading and saving settings.json as a window does when a preference changes
// (reload, overwrite, save), with a realistic record: four panes and overrides.

#include <benchmark/benchmark.h>

#include "brackwin_settings/settings.h"
#include "testsupport/testsupport.h"

namespace {

void BM_SettingsLoadSave(benchmark::State& state) {
  testsupport::TempDir dir;
  const auto path = dir / "brackwin" / "settings.json";
  brackwin_settings::Settings s;
  s.pane_roots = {"/home/user/projects/a", std::nullopt, "/home/user/projects/c", "/srv/d"};
  s.pane_mode = {"brak", "claude", "codex", "brak"};
  s.pane_model_mode = {"flow", "logic", "flow", "architect"};
  s.pane_cli_session = {std::nullopt, "claude:0f3a9c2e", "codex:5b7d4a10", std::nullopt};
  s.archived_cli_sessions.assign(50, "claude:0f3a9c2e-5b7d-4a10-8e2f-123456789012");
  s.keybinds = {{"palette", "cmd+k"}, {"search", "cmd+shift+f"}};
  if (!s.save(path).ok()) state.SkipWithError("first save failed");
  for (auto _ : state) {
    auto loaded = brackwin_settings::Settings::load(path);
    loaded.font_size += 0.5f;
    if (!loaded.save(path).ok()) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_SettingsLoadSave)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
