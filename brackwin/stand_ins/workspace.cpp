// Stand-in of "Workspace shell, quick input, rulebooks and todo view".

#include <filesystem>
#include <fstream>

#include "base/file_io.h"
#include "brackwin/root_view.h"
#include "brackwin/stand_ins/stand_ins.h"

namespace brackwin {

namespace {

namespace fs = std::filesystem;

// Only the dashboard's files, so that its set-up card works: the rulebook, the
// commented settings template and the ".gitignore" line; nothing is overwritten.
void stand_in_view_init(const std::string& folder) {
  // An empty folder would turn the paths below into ones relative to the working directory.
  if (folder.empty()) return;
  const fs::path root(folder);
  std::error_code ec;
  // Errors go into ec here and in the exists check, so a folder that cannot be created does not
  // throw.
  fs::create_directories(root / ".brackwin", ec);
  auto write_if_absent = [&](const fs::path& path, const std::string& text) {
    // This check keeps the user's edits when the set-up runs a second time.
    if (fs::exists(path, ec)) return;
    std::ofstream(path, std::ios::binary) << text;
  };
  write_if_absent(root / ".brackwin/dashboard.md", "# 대시보드 시스템 (이 워크스페이스)\n");
  write_if_absent(root / ".brackwin/dashboard.local.toml",
                  "# 대시보드 데이터 소스 — 시크릿(커밋 금지, .gitignore 처리됨).\n"
                  "# 각 프로젝트의 admin API + 내 관리자 토큰. dashboard.md/코드엔 절대 넣지 말 것.\n"
                  "\n"
                  "# [[project]]\n"
                  "# name = \"ferrow\"\n"
                  "# admin_url = \"https://admin.ferrow.example\"\n"
                  "# auth = \"token\"            # token | apikey | login\n"
                  "# token = \"여기에-내-토큰\"\n"
                  "# metrics = [\"revenue\", \"users\", \"admin\"]\n");
  const fs::path ignore = root / ".gitignore";
  // The pattern has to match the name of the settings template written above, which is meant to
  // hold a token. Renaming one means changing the other.
  const std::string line = ".brackwin/*.local.toml";
  auto text = base::read_whole_file(ignore);
  std::string current = text.ok() ? *text : std::string();
  // After the first run the line is found here, so repeated runs do not add it again.
  if (current.find(line) != std::string::npos) return;
  // Without this, a last line lacking its newline would merge with the new one: "build" must
  // become "build", a newline and then the pattern.
  if (!current.empty() && current.back() != '\n') current += "\n";
  // The file is truncated and written whole, so current has to carry the earlier text.
  std::ofstream(ignore, std::ios::binary | std::ios::trunc) << current << line << "\n";
}

}  // namespace

void install_workspace_stand_ins(Neighbours& n) {
  n.render_workspace = stand_in_fill("workspace");
  n.add_workspace_item = [](RootView&) {};
  // No rows are returned, whatever the tab or folder.
  n.workspace_view_rows = [](RootView&, const std::optional<std::string>&, ui::Window&, RootCx&) {
    return std::vector<ui::AnyElement>{};
  };
  n.on_workspace_views_click = [](RootView&, ui::Window&, RootCx&) {};
  n.view_init = [](RootView&, brackwin_core::state::WorkspaceTab view, const std::string& folder) {
    // The other tabs create no files.
    if (view == brackwin_core::state::WorkspaceTab::Dashboard) stand_in_view_init(folder);
  };
}

}  // namespace brackwin
