#pragma once
// The per-project rulebooks of the planner views: `.brackwin/<view>.md` tells coding
// agents how the project uses a view, the dashboard also gets its secrets template and
// a .gitignore line, and one hint line in `.brackwin/memory.md`, `CLAUDE.md` and
// `AGENTS.md` points the agents at the rulebooks.
//
// Nothing here overwrites or deletes: a file that exists (even empty) stays as it is,
// and the hint files only ever grow by the missing bytes. Every file-system failure is
// ignored (a rulebook that could not be written still reads as absent, so the shell
// keeps offering to create it). Runs synchronously on the UI thread.
//
//   planner::view_init(WorkspaceTab::Todo, "/home/me/proj");   // files and the event

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "brackwin_core/state.h"

namespace brackwin::planner {

using brackwin_core::state::WorkspaceTab;

// The line appended to the agents' instruction files and to the project memory.
inline constexpr std::string_view kHintLine =
    "- 워크스페이스: 작업 시 `.brackwin/` 의 워크스페이스 룰북 md(dashboard.md/kanban.md/calendar.md 등 있는 것)를 "
    "read 해서 그 규약을 따르라.";
// The dashboard's secrets file stays out of git through this line.
inline constexpr std::string_view kGitignoreLine = ".brackwin/*.local.toml";

// The rulebook text of a view, every line ending in a line feed.
std::string_view rulebook_text(WorkspaceTab view);
// The secrets template `.brackwin/dashboard.local.toml`.
std::string_view dashboard_local_template();

// ".brackwin/<name>.md", as the shell shows it.
std::string rulebook_display_path(WorkspaceTab view);
// <root>/.brackwin/<name>.md.
std::filesystem::path rulebook_path(const std::string& root, WorkspaceTab view);
// Whether a file-status query on the rulebook succeeds (a dangling link counts as absent).
bool rulebook_exists(const std::string& root, WorkspaceTab view);

// The first use of a view in a project: writes its files and records
// "workspace.view.init"; nothing at all for an empty root. Returns what
// `write_view_rulebook` returns.
// Files whose name holds a link leading out of the project are not written through;
// their names go to `not_followed` for the user to be told.
std::vector<std::string> view_init(WorkspaceTab view, const std::string& root,
                                   std::vector<std::string>* not_followed = nullptr);
// Writes the view's files into the project, without an event. Returns the files it
// created or added a line to, relative to the project ("CLAUDE.md", ".gitignore"), in
// the order written: the user is told which of their files changed.
std::vector<std::string> write_view_rulebook(const std::string& root, WorkspaceTab view,
                                             std::vector<std::string>* not_followed = nullptr);
// Appends `line` and a line feed (after one when the file does not end with one)
// unless the file's text already contains `line`. A missing file is created (mode
// 0666 less the umask) unless a dangling link stands at its name; a link to an
// existing file is appended through.
void append_line_if_absent(const std::filesystem::path& path, std::string_view line);

// `toast`, followed (on a line of its own) by the files left alone because a link at
// their name leads out of the project, in the interface language; `toast` alone when
// there are none.
std::string with_links_told(brackwin_core::state::Lang lang, std::string toast,
                            const std::vector<std::string>& not_followed);

}  // namespace brackwin::planner
