/*
 * Hands trash, file-manager and editor requests to child processes, all built by one helper that
 * points their three standard streams at null. Trashing and revealing wait for the child up to the
 * caller's timeout and judge it by its exit status, while an editor is started and left alone.
 * Editor lookup walks a fixed table against PATH on each call, so its result can change between
 * calls.
 */
#include "base/child_env.h"
#include "brackwin/desktop_files.h"

#include <cstdlib>

#include "base/process.h"
#include "brackwin/startup/open_url.h"

namespace brackwin::desktop {

namespace fs = std::filesystem;
namespace proc = base::process;

namespace {

proc::Command quiet(std::vector<std::string> argv) {
  proc::Command command(std::move(argv));
  command.stdin_mode = proc::Stdio::Null;
  command.stdout_mode = proc::Stdio::Null;
  command.stderr_mode = proc::Stdio::Null;
  return command;
}

// Read through child_getenv because the login shell's variables are never put into this process
// with setenv; an unset PATH becomes "".
std::string path_var() {
  return base::process::child_getenv("PATH").value_or("");
}

}  // namespace

bool move_to_trash(const fs::path& entry, std::chrono::milliseconds timeout) {
  // "--" so that a name starting with "-" is never read as an option.
  auto ran = proc::run(quiet({"gio", "trash", "--", entry.string()}), timeout);
  return ran.ok() && !ran->timed_out && ran->status.success();
}

std::string file_uri(const fs::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  // Unsigned, so that a byte from 0x80 up gives an index of 8 to 15 below, not a negative one: "é"
  // (C3 A9) becomes "%C3%A9".
  for (unsigned char c : path.string()) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~' || c == '/';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

void reveal_in_file_manager(const fs::path& entry, std::chrono::milliseconds timeout) {
  // The URI goes inside a one-element string array of GVariant text; its escaping
  // leaves no quote or backslash that could end the string early.
  const std::string items = "['" + file_uri(entry) + "']";
  auto ran = proc::run(quiet({"gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                              "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
                              items, ""}),
                       timeout);
  // A failed start, a timeout and a non-zero exit all fall through to the parent folder.
  if (ran.ok() && !ran->timed_out && ran->status.success()) return;
  open_path(entry.parent_path());
}

const std::vector<EditorApp>& editor_apps() {
  static const std::vector<EditorApp> apps = {
      {"VS Code", {"code"}},  {"Cursor", {"cursor"}},     {"Windsurf", {"windsurf"}},
      {"Zed", {"zed", "zeditor"}}, {"Sublime Text", {"subl"}},
  };
  return apps;
}

std::vector<InstalledEditor> installed_editors() {
  std::vector<InstalledEditor> out;
  const std::string path = path_var();
  for (const auto& app : editor_apps()) {
    // The first hit ends the search, so an app with both "zed" and "zeditor" installed is listed
    // once, with "zed".
    for (const char* program : app.programs) {
      fs::path found = proc::find_in_path(program, path);
      if (!found.empty()) {
        out.push_back({app.label, std::move(found)});
        break;
      }
    }
  }
  return out;
}

void open_in_editor(const fs::path& program, const fs::path& path) {
  (void)proc::spawn_reaped(quiet({program.string(), path.string()}));
}

}  // namespace brackwin::desktop
