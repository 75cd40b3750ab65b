#pragma once
// What the desktop does with a project file beyond editing it: the Trash, the file
// manager, and the code editors installed on this machine. Each is one child process
// started without a shell, its arguments as a list, stdin closed, in a process group of
// its own and always reaped.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace brackwin::desktop {

// Moves the entry itself (a link stays a link) to the user's Trash with `gio trash`,
// waiting at most `timeout`. True when the move was made.
bool move_to_trash(const std::filesystem::path& entry, std::chrono::milliseconds timeout);

// Shows the entry in the file manager over the session bus; when nobody answers,
// opens its parent folder with the desktop's opener. Waits at most `timeout`.
void reveal_in_file_manager(const std::filesystem::path& entry, std::chrono::milliseconds timeout);

// "file://" and the path with every byte outside the unreserved set and "/" escaped.
std::string file_uri(const std::filesystem::path& path);

struct EditorApp {
  const char* label;
  std::vector<const char*> programs;  // the first one on PATH is started
};
// The editors the file menu offers, in menu order.
const std::vector<EditorApp>& editor_apps();

struct InstalledEditor {
  std::string label;
  std::filesystem::path program;
};
// The editors of `editor_apps()` with a program on PATH, looked up now.
std::vector<InstalledEditor> installed_editors();

// Starts the editor with the path as its only argument, without waiting.
void open_in_editor(const std::filesystem::path& program, const std::filesystem::path& path);

}  // namespace brackwin::desktop
