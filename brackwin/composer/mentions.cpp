#include "brackwin/composer/mentions.h"

#include <algorithm>
#include <filesystem>

namespace brackwin {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// After a mention: the end, white space, closing punctuation, or a full stop that ends
// the sentence (a file name may itself hold dots).
bool ends_word(std::string_view text, size_t at) {
  if (at >= text.size() || is_space(text[at])) return true;
  if (std::string_view(",;:!?)]}'\"").find(text[at]) != std::string_view::npos) return true;
  return text[at] == '.' && (at + 1 == text.size() || is_space(text[at + 1]));
}

// The path the agent is given: inside the root relative to it, else as attached.
std::string agent_path(const std::string& path, std::string_view root) {
  if (root.empty()) return path;
  std::string prefix(root);
  if (!prefix.ends_with('/')) prefix += '/';
  if (path.starts_with(prefix) && path.size() > prefix.size()) return path.substr(prefix.size());
  return path;
}

}  // namespace

std::string spell_out_mentions(std::string_view text, const std::vector<std::string>& attachments,
                               std::string_view root, std::vector<std::string>* mentioned) {
  std::string out(text);
  for (const auto& path : attachments) {
    const std::string name = std::filesystem::path(path).filename().string();
    if (name.empty()) continue;
    const std::string word = "@" + name;
    const std::string spelled = "@" + agent_path(path, root);
    bool found = false;
    for (size_t at = out.find(word); at != std::string::npos; at = out.find(word, at)) {
      const bool starts = at == 0 || is_space(out[at - 1]);
      if (!starts || !ends_word(out, at + word.size())) {
        at += word.size();
        continue;
      }
      out.replace(at, word.size(), spelled);
      at += spelled.size();
      found = true;
    }
    if (found && mentioned && std::find(mentioned->begin(), mentioned->end(), path) == mentioned->end()) {
      mentioned->push_back(path);
    }
  }
  return out;
}

}  // namespace brackwin
