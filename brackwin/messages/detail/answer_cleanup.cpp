#include "brackwin/messages/detail/answer_cleanup.h"

#include <unordered_set>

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

// A tag name never holds "<"; with that, the tags of one text never overlap and both
// passes below stay linear whatever the text.
bool is_noise_tag(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('<') != std::string_view::npos ||
      has_whitespace(name)) {
    return false;
  }
  return name == "tool_use_error" || ends_with(name, "_status") || ends_with(name, "_error");
}

}  // namespace

std::string without_cli_noise(std::string_view text) {
  if (text.find('<') == std::string_view::npos) return std::string(text);
  std::string s = remove_blocks(text, "<system-reminder>", "</system-reminder>");
  s = remove_blocks(s, "<turn_aborted>", "</turn_aborted>");

  // Collect the names: from each "<" to the first ">" after it, the scan going on
  // behind that ">".
  std::unordered_set<std::string_view> names;
  for (size_t pos = 0;;) {
    size_t lt = s.find('<', pos);
    if (lt == std::string::npos) break;
    size_t gt = s.find('>', lt + 1);
    if (gt == std::string::npos) break;
    std::string_view name(s.data() + lt + 1, gt - lt - 1);
    if (is_noise_tag(name)) names.insert(name);
    pos = gt + 1;
  }
  if (names.empty()) return std::string(base::utf8::trim(s));

  // Drop every opening and closing tag of a collected name; what stands between stays.
  std::string out;
  out.reserve(s.size());
  size_t copied = 0;
  size_t gt = std::string::npos;
  size_t lt = s.find('<');
  while (lt != std::string::npos) {
    const size_t next_lt = s.find('<', lt + 1);
    if (gt == std::string::npos || gt <= lt) gt = s.find('>', lt + 1);
    if (gt == std::string::npos) break;
    if (next_lt == std::string::npos || gt < next_lt) {
      std::string_view tag(s.data() + lt + 1, gt - lt - 1);
      if (!tag.empty() && tag.front() == '/') tag.remove_prefix(1);
      if (names.count(tag)) {
        out.append(s, copied, lt - copied);
        copied = gt + 1;
        lt = s.find('<', gt + 1);
        continue;
      }
    }
    lt = next_lt;
  }
  out.append(s, copied, std::string::npos);
  return std::string(base::utf8::trim(out));
}

}  // namespace brackwin::detail
