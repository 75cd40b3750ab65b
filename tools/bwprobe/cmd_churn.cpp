// bwprobe churn DIR SEED: the stored records of the application, written generation
// after generation until the process is killed, so that a test can kill it anywhere
// and check what a restart finds. DIR becomes the data directory and holds settings.json.
//
// At start it restores as the application does and prints
//   "restored session=G settings=G window=G workspace=G"
// (0: nothing found), then for g = highest found + 1, 2, ... prints "begin g", writes
// generation g of every record (in an order drawn from SEED and g, so a kill lands in
// each file's write in turn) and prints "done g". Every line goes out unbuffered.
//
// Generation g of each record, derived from g alone:
//   main window session   visible = panes[0] = ["g<g>" (user), kChurnReply (assistant)],
//                         stored as project "churn", label "main" (written whole)
//   settings              pinned_cli_sessions = ["g<g>"]
//   window "churn"        registered; workspace_tab = "g<g>"
//   workspace             one more todo "g<g>" (a commit of the application's window),
//                         the oldest dropped beyond 20
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "brackwin_core/chat_session.h"
#include "brackwin_core/session_persistence.h"
#include "brackwin_core/window_state.h"
#include "brackwin_core/workspace_store.h"
#include "brackwin_settings/settings.h"
#include "tools/bwprobe/probe.h"

namespace {

namespace fs = std::filesystem;
namespace session = brackwin_core::session;
namespace window_state = brackwin_core::window_state;
namespace ws = brackwin_core::workspace_store;
using brackwin_core::state::ChatRole;

constexpr const char* kWindowId = "churn";
constexpr size_t kKeptTodos = 20;
// Long enough that a conversation file takes more than one write call.
const std::string kChurnReply = "reply " + std::string(6000, 'x');

void say(const std::string& line) {
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// "g<n>" -> n; 0 for anything else.
long generation_of(const std::string& text) {
  if (text.size() < 2 || text[0] != 'g') return 0;
  try {
    size_t used = 0;
    const long g = std::stol(text.substr(1), &used);
    return used + 1 == text.size() ? g : 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace

BWPROBE_COMMAND(churn, "DIR SEED") {
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: bwprobe churn DIR SEED\n");
    return 2;
  }
  const fs::path dir = args[0];
  const unsigned long seed = std::stoul(args[1]);
  ::setenv("BRACKWIN_DATA_DIR", dir.c_str(), 1);
  const fs::path settings_file = dir / "settings.json";
  const fs::path workspace_file = ws::default_workspace_file();

  // Start as the application does.
  session::SessionPersistence persistence;
  const session::RestoredSessions restored = persistence.restore({});
  long g_session = 0;
  if (!restored.panes.empty() && !restored.panes[0].empty()) g_session = generation_of(restored.panes[0][0].text);
  brackwin_settings::Settings settings = brackwin_settings::Settings::load(settings_file);
  const long g_settings =
      settings.pinned_cli_sessions.size() == 1 ? generation_of(settings.pinned_cli_sessions[0]) : 0;
  long g_window = 0;
  const auto ids = window_state::load_index();
  if (std::find(ids.begin(), ids.end(), kWindowId) != ids.end()) {
    if (auto state = window_state::load(kWindowId)) g_window = generation_of(state->workspace_tab);
  }
  ws::WorkspaceStore store = ws::load(workspace_file).value_or(ws::WorkspaceStore{});
  const long g_workspace = store.todos.empty() ? 0 : generation_of(store.todos.back().text);
  say("restored session=" + std::to_string(g_session) + " settings=" + std::to_string(g_settings) +
      " window=" + std::to_string(g_window) + " workspace=" + std::to_string(g_workspace));

  for (long g = std::max({g_session, g_settings, g_window, g_workspace}) + 1;; ++g) {
    const std::string mark = "g" + std::to_string(g);
    std::array<std::function<bool()>, 4> writes = {
        [&] {
          session::SessionSnapshot snapshot;
          snapshot.visible = {{ChatRole::User, mark}, {ChatRole::Assistant, kChurnReply}};
          snapshot.panes = {snapshot.visible};
          const auto conversation = snapshot.visible;
          persistence.save(std::move(snapshot));
          if (!session::SessionPersistence::flush()) return false;
          // The window's saves never drop a stored turn (they add to what another pane
          // stored), so each generation's session is written over whole here, through
          // the same file and index writes.
          return session::save_one_session("churn", "main", conversation).ok();
        },
        [&] {
          settings.pinned_cli_sessions = {mark};
          return settings.save(settings_file).ok();
        },
        [&] {
          window_state::register_window(kWindowId);
          window_state::WindowState state;
          state.workspace_tab = mark;
          return window_state::save(kWindowId, state).ok();
        },
        [&] {
          ws::WorkspaceStore local = store;
          local.todos.push_back(ws::TodoItem{mark, false, std::nullopt, std::nullopt, 0});
          // The oldest go, so that the file stays small over thousands of generations.
          if (local.todos.size() > kKeptTodos) local.todos.erase(local.todos.begin());
          auto committed = ws::commit_local(workspace_file, store, local);
          if (!committed.ok()) return false;
          store = std::move(committed.value().written);
          return true;
        },
    };
    std::mt19937_64 order_rng(seed * 1000003 + static_cast<unsigned long>(g));
    std::shuffle(writes.begin(), writes.end(), order_rng);
    say("begin " + std::to_string(g));
    for (auto& write : writes) {
      if (!write()) {
        say("failed " + std::to_string(g));
        return 1;
      }
    }
    say("done " + std::to_string(g));
  }
}
