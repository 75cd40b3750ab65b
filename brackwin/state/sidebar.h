#pragma once
// The project tree the sidebar, side panel and file picker read, their lists, and the
// file-name prompt.

#include <cstddef>
#include <optional>
#include <string>

#include "file_tree/file_tree.h"
#include "ui/list.h"

namespace brackwin {

// The project tree holds at most this many rows.
inline constexpr size_t kProjectTreeLimit = 2000;

struct FileNamePrompt {
  std::string target;
  bool rename = false;
  std::string input;
};

struct SidebarState {
  file_tree::FileTree tree;
  ui::ListState review_list{0, ui::ListAlignment::Top, 600};
  ui::ListState files_list{0, ui::ListAlignment::Top, 600};
  std::optional<FileNamePrompt> file_name_prompt;
};

}  // namespace brackwin
