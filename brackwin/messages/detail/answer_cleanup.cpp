#include "brackwin/messages/detail/answer_cleanup.h"

#include <unordered_set>
#include <vector>

#include "base/utf8.h"

namespace brackwin::detail {
namespace {

// Removes every block from `open` to the next `close` after it (to the end when none).
std::string remove_blocks(std::string_view text, std::string_view open, std::string_view close) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = text.find(open, pos);
    if (start == std::string_view::npos) break;
    out.append(text.substr(pos, start - pos));
    size_t end = text.find(close, start + open.size());
    if (end == std::string_view::npos) {
      pos = text.size();
      break;
    }
    pos = end + close.size();
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool has_whitespace(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    char32_t cp = base::utf8::decode_at(s, i, &len);
    if (base::utf8::is_whitespace(cp)) return true;
    i += len ? len : 1;
  }
  return false;
}

bool is_noise_tag(std::string_view name) {
  if (name.empty() || name.front() == '/' || has_whitespace(name)) return false;
  return name == "tool_use_error" || ends_with(name, "_status") || ends_with(name, "_error");
}

void remove_all(std::string& s, std::string_view what) {
  if (s.find(what) == std::string::npos) return;
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  for (size_t at; (at = s.find(what, pos)) != std::string::npos; pos = at + what.size()) {
    out.append(s, pos, at - pos);
  }
  out.append(s, pos);
  s = std::move(out);
}

}  // namespace

std::string without_cli_noise(std::string_view text) {
  if (text.find('<') == std::string_view::npos) return std::string(text);
  std::string s = remove_blocks(text, "<system-reminder>", "</system-reminder>");
  s = remove_blocks(s, "<turn_aborted>", "</turn_aborted>");

  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  for (size_t pos = 0;;) {
    size_t lt = s.find('<', pos);
    if (lt == std::string::npos) break;
    size_t gt = s.find('>', lt + 1);
    if (gt == std::string::npos) break;
    std::string_view name(s.data() + lt + 1, gt - lt - 1);
    if (is_noise_tag(name) && seen.emplace(name).second) names.emplace_back(name);
    pos = gt + 1;
  }
  for (const auto& name : names) {
    remove_all(s, "<" + name + ">");
    remove_all(s, "</" + name + ">");
  }
  return std::string(base::utf8::trim(s));
}

}  // namespace brackwin::detail
