// mcp-serve: the "--mcp-serve" mode of the application (workspace tools over stdio).
// ws-show: prints the loaded workspace.json of the data directory, or "load failed".
// ws-app-edits N TAG: acts as the application's window: N edits (todos, cards,
// events, ticks, moves), each committed as the window tick commits a changed store.
#include <cstdio>
#include <string>

#include "brackwin_core/mcp_server.h"
#include "brackwin_core/workspace_store.h"
#include "tools/bwprobe/probe.h"

namespace {

namespace ws = brackwin_core::workspace_store;

int mcp_serve(const bwprobe::Args& args) {
  if (!args.empty()) {
    std::fprintf(stderr, "usage: bwprobe mcp-serve\n");
    return 2;
  }
  brackwin_core::mcp_server::run_mcp_server();
}

int ws_show(const bwprobe::Args& args) {
  const auto path = args.empty() ? ws::default_workspace_file() : std::filesystem::path(args[0]);
  const auto store = ws::load(path);
  if (!store) {
    std::printf("load failed\n");
    return 1;
  }
  std::printf("%s\n", ws::serialize(*store).c_str());
  return 0;
}

int ws_app_edits(const bwprobe::Args& args) {
  long n = 0;
  if (args.size() != 2 || !bwprobe::parse_count(args[0], n)) {
    std::fprintf(stderr, "usage: bwprobe ws-app-edits N TAG\n");
    return 2;
  }
  const std::string& tag = args[1];
  const auto path = ws::default_workspace_file();
  ws::WorkspaceStore base = ws::load(path).value_or(ws::WorkspaceStore{});
  for (long i = 0; i < n; ++i) {
    ws::WorkspaceStore local = base;
    const std::string name = tag + std::to_string(i);
    switch (i % 5) {
      case 0:
        local.todos.push_back(ws::TodoItem{name, false, std::nullopt, std::nullopt, 0});
        break;
      case 1:
        local.kanban_add(0, name);
        break;
      case 2:
        local.event_add_at("2025-02-02", std::nullopt, name);
        break;
      case 3:
        // Tick the todo this probe added last.
        for (auto it = local.todos.rbegin(); it != local.todos.rend(); ++it) {
          if (it->text.rfind(tag, 0) == 0 && !it->done) {
            it->done = true;
            break;
          }
        }
        local.todos.push_back(ws::TodoItem{name, false, std::nullopt, std::nullopt, 0});
        break;
      default:
        // Move this probe's newest card one column on, when it is in the first one.
        for (size_t k = local.kanban.columns.empty() ? 0 : local.kanban.columns[0].cards.size(); k-- > 0;) {
          if (local.kanban.columns[0].cards[k].title.rfind(tag, 0) == 0) {
            local.kanban.move_card(0, k, 1);
            break;
          }
        }
        local.kanban_add(0, name);
        break;
    }
    auto committed = ws::commit_local(path, base, local);
    if (!committed.ok()) {
      std::fprintf(stderr, "bwprobe ws-app-edits: %s\n", committed.error().outermost().c_str());
      return 1;
    }
    base = std::move(committed.value().written);
  }
  return 0;
}

const bwprobe::Registrar register_mcp_serve("mcp-serve", "", &mcp_serve);
const bwprobe::Registrar register_ws_show("ws-show", "[PATH]", &ws_show);
const bwprobe::Registrar register_ws_app_edits("ws-app-edits", "N TAG", &ws_app_edits);

}  // namespace
