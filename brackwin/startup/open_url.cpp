#include "brackwin/startup/open_url.h"

#include <filesystem>

#include "base/process.h"
#include "base/url_parts.h"
#include "base/utf8.h"
#include "braklog/braklog.h"

namespace brackwin {

namespace {

bool has_control(std::string_view text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return true;
  }
  return false;
}

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

base::process::Command opener_command(std::string argument) {
  base::process::Command command({"xdg-open", std::move(argument)});
  command.stdin_mode = base::process::Stdio::Null;
  command.stdout_mode = base::process::Stdio::Inherit;
  command.stderr_mode = base::process::Stdio::Inherit;
  return command;
}

bool spawn_opener(std::string argument) {
  const base::process::Command command = opener_command(std::move(argument));
  // The opener may outlive the call (it can hand over to a browser and wait); it is
  // reaped when it ends, never killed.
  return base::process::spawn_reaped(command);
}

}  // namespace

bool openable(std::string_view text) {
  if (text.empty() || text[0] == '-' || has_control(text) || !base::utf8::is_valid(text)) return false;
  if (text[0] == '/') {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::path(std::string(text)), ec);
  }
  if (starts_with_ascii_ci(text, "mailto:")) return text.size() > 7;
  return base::url::parse_http_url(text).has_value();
}

bool open_url(std::string_view text) {
  if (!openable(text)) {
    if (!text.empty()) BRAKLOG_DEBUG("brackwin", "open_url: not a link or an existing file, dropped");
    return false;
  }
  return spawn_opener(std::string(text));
}

void open_path(const std::filesystem::path& path) {
  const std::string& text = path.native();
  std::error_code ec;
  if (!path.is_absolute() || has_control(text) || !std::filesystem::exists(path, ec)) {
    if (!text.empty()) BRAKLOG_DEBUG("brackwin", "open_path: not an existing absolute path, dropped");
    return;
  }
  (void)spawn_opener(text);
}

bool open_url_taken(std::string_view text, std::chrono::milliseconds wait) {
  if (!openable(text)) return false;
  auto child = base::process::Child::spawn(opener_command(std::string(text)));
  if (!child.ok()) return false;
  if (auto status = child->wait_for(wait)) return status->success();
  // Still running: a program has it. Never killed; reaped whenever it ends (or, with no
  // thread to wait for it, ended and reaped at once: it had the file all the same).
  (void)base::process::wait_in_background(std::move(*child));
  return true;
}

}  // namespace brackwin
