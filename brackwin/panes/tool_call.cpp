/*
 * Turns one tool call, a name and its raw input text, into the short text a pane shows for it. The
 * name picks the path: plan tools become a card with a line per item, apply_patch lists the files
 * its header lines name, and other calls show one argument, cut to a character limit. Inputs may
 * be valid JSON, JSON cut short or plain text, so a string member is looked up in the JSON first
 * and then by a lenient scan of the raw text. When no argument is found, object-like, blank or
 * null input leaves the bare name, and other text is shown itself.
 */
#include "brackwin/panes/tool_call.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "base/json.h"
#include "base/json_scan.h"
#include "base/utf8.h"

namespace brackwin {

namespace {

using base::json::Json;

// The comparison is exact, so a tool known in two spellings needs both in the list: Grep and grep
// are listed, but bash is not Bash.
bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// One byte replaces one byte, so the length stays the same; tabs and carriage returns are kept.
std::string spaces_for_line_feeds(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
}

// The character count is turned into a byte offset first, so the cut never lands inside a
// multi-byte character.
std::string first_chars(std::string_view text, size_t n) {
  return std::string(text.substr(0, base::utf8::offset_of_char(text, n)));
}

// A path without a slash is returned whole, and one that ends in a slash gives an empty name.
std::string base_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The string after `"key"`, `:` and white space, read up to the next unescaped quote;
// what was read when the text ends inside it.
std::optional<std::string> lenient_string(std::string_view raw, std::string_view key) {
  // The quotes are part of the search, so looking for path does not stop inside "file_path". The
  // first match counts, at whatever depth it stands.
  const std::string quoted = "\"" + std::string(key) + "\"";
  const size_t at = raw.find(quoted);
  if (at == std::string_view::npos) return std::nullopt;
  size_t i = raw.find(':', at + quoted.size());
  if (i == std::string_view::npos) return std::nullopt;
  ++i;
  while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t' || raw[i] == '\n' || raw[i] == '\r')) ++i;
  // A value that is no string gives nothing, which lets a command held in an array reach the array
  // branch of argument_of.
  if (i >= raw.size() || raw[i] != '"') return std::nullopt;
  std::string out;
  for (++i; i < raw.size(); ++i) {
    // Plain runs are copied whole: inputs can be megabytes long.
    size_t stop = i;
    while (stop < raw.size() && raw[stop] != '"' && raw[stop] != '\\') ++stop;
    if (stop == raw.size()) {
      out.append(raw.substr(i));
      break;
    }
    out.append(raw.substr(i, stop - i));
    i = stop;
    if (raw[i] == '"') return out;
    // The text ended on a lone backslash: it is dropped and what came before is kept, or nothing
    // is returned if nothing came before.
    if (++i >= raw.size()) {
      if (out.empty()) return std::nullopt;
      break;
    }
    const char e = raw[i];
    // Only \n and \t are translated; after any other backslash the next character stands for
    // itself, so \" gives a quote and \/ a slash.
    out.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
  }
  return out;
}

// A call's input as the formatter reads it. Most lines want one string member, which
// the scanner finds without building the document (inputs can be megabytes long); the
// document is parsed only for the arrays of a plan or of a command.
class CallInput {
 public:
  explicit CallInput(std::string_view raw) : raw_(raw) {
    // Display text cut short is not JSON: it counts as null and keys are scanned for.
    // Only an object's members are ever read, so text that cannot be one is not parsed
    // (a cut megabyte would otherwise be scanned to its end for nothing).
    const std::string_view body = base::utf8::trim(raw);
    // Only the two outer characters are checked. Text such as {bad} passes, fails to parse later
    // and then counts as null.
    object_shaped_ = body.starts_with('{') && body.ends_with('}');
  }

  // Parses on the first call and keeps the result. The null is stored before parsing, so a failed
  // parse is not tried again. The reference points into this object and must not outlive it.
  const Json& json() const {
    if (!json_) {
      json_.emplace();
      if (object_shaped_) {
        if (auto parsed = base::json::parse(raw_)) *json_ = std::move(*parsed);
      }
    }
    return *json_;
  }

  // The member's string when the input is an object holding one; otherwise what the
  // lenient scan of the raw text finds.
  std::optional<std::string> value(std::string_view key) const {
    // A failed lookup here is not final: the lenient scan below still gets its turn, even for
    // object-shaped text.
    if (object_shaped_) {
      if (auto s = base::json::top_level_string(raw_, key)) return s;
    }
    return lenient_string(raw_, key);
  }

 private:
  // A view, not a copy: the caller's text must outlive this object.
  std::string_view raw_;
  bool object_shaped_ = false;
  mutable std::optional<Json> json_;
};

// The order of the keys is the priority, not their order in the input: WebFetch with both query
// and url shows the url. An empty string counts as found and ends the search.
std::optional<std::string> first_value(const CallInput& input, std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    if (auto v = input.value(key)) return v;
  }
  return std::nullopt;
}

// Nothing found stays distinct from an empty name, so that the listing tools can fall back to a
// dot.
std::optional<std::string> base_of_first(const CallInput& input, std::initializer_list<std::string_view> keys) {
  if (auto v = first_value(input, keys)) return base_name(*v);
  return std::nullopt;
}

// Input that is no object, or holds no array under a known key, gives the title alone.
std::string plan_card(brackwin_core::i18n::Lang lang, const Json& input) {
  const Json* items = nullptr;
  if (input.is_object()) {
    for (auto key : {"plan", "todos", "items", "steps"}) {
      // The first key present wins even if its value is no array; later keys are then not tried.
      if ((items = base::json::member(input, key))) break;
    }
  }
  std::vector<std::string> lines;
  if (items && items->is_array()) {
    for (const auto& item : *items) {
      std::string text;
      std::string_view mark = "☐";
      if (item.is_object()) {
        for (auto key : {"step", "content", "text", "title"}) {
          if (const Json* v = base::json::member(item, key)) {
            if (v->is_string()) text = v->get<std::string>();
            break;
          }
        }
        // An unknown or absent status leaves the open box set above.
        const auto status = base::json::get_string(item, "status").value_or("");
        if (status == "done" || status == "completed") mark = "☑";
        if (status == "active" || status == "running" || status == "in_progress") mark = "▸";
      } else if (item.is_string()) {
        text = item.get<std::string>();
      }
      std::string line = std::string(mark) + " " + spaces_for_line_feeds(text);
      // Trimming takes off the space after the mark when the text is empty, and the comparison
      // below relies on it to drop empty pending items.
      line = std::string(base::utf8::trim_end(line));
      if (line == "☐") continue;
      lines.push_back(std::move(line));
    }
  }
  std::string card(brackwin_core::i18n::t(lang, "tool.plan_card"));
  for (const auto& line : lines) card += "\n" + line;
  return card;
}

// Reads the raw patch text, not JSON, and lists base names in patch order, repeats included: "***
// Update File: src/a.rs" gives a.rs.
std::string patch_line(std::string_view raw) {
  static constexpr std::array<std::string_view, 4> kHeads = {"*** Update File: ", "*** Add File: ",
                                                             "*** Delete File: ", "*** Move to: "};
  std::string files;
  size_t start = 0;
  while (start <= raw.size()) {
    size_t end = raw.find('\n', start);
    if (end == std::string_view::npos) end = raw.size();
    const std::string_view line = base::utf8::trim_start(raw.substr(start, end - start));
    for (auto head : kHeads) {
      if (!line.starts_with(head)) continue;
      const std::string name(base::utf8::trim(base_name(line.substr(head.size()))));
      if (!files.empty()) files += ", ";
      files += name;
      break;
    }
    // Steps past the line feed; on the last line this goes beyond the size, which ends the loop.
    start = end + 1;
  }
  return files.empty() ? "📝 apply_patch" : "📝 apply_patch · " + files;
}

// An empty result means the name is unknown or its argument was not found; the caller treats both
// alike.
std::optional<std::string> argument_of(std::string_view name, const CallInput& input) {
  if (name == "Bash") return input.value("command");
  if (one_of(name, {"shell", "local_shell", "exec_command"})) {
    if (auto s = input.value("command")) return s;
    if (const Json* command = base::json::member(input.json(), "command"); command && command->is_array()) {
      std::string joined;
      // A flag rather than a test for empty text, so an empty first word still gets its separating
      // space.
      bool first = true;
      for (const auto& part : *command) {
        if (!part.is_string()) continue;
        if (!first) joined += " ";
        joined += part.get<std::string>();
        first = false;
      }
      return joined;
    }
    return std::nullopt;
  }
  if (name == "write_stdin") return std::string("stdin");
  if (one_of(name, {"Read", "Edit", "Write", "MultiEdit", "NotebookEdit"})) {
    return base_of_first(input, {"file_path"});
  }
  if (one_of(name, {"read_file", "view_image"})) return base_of_first(input, {"path", "file_path"});
  if (one_of(name, {"LS", "ls", "list", "list_dir"})) {
    return base_of_first(input, {"path", "dir"}).value_or(".");
  }
  if (one_of(name, {"lsp", "diagnostics", "lspDiagnostics"})) {
    return base_of_first(input, {"path", "file", "file_path"});
  }
  if (one_of(name, {"Grep", "grep", "Glob", "glob"})) return input.value("pattern");
  if (one_of(name, {"Task", "task"})) return first_value(input, {"description", "prompt"});
  if (one_of(name, {"question", "AskUserQuestion"})) return first_value(input, {"question", "prompt"});
  if (one_of(name, {"WebSearch", "websearch", "WebFetch", "webfetch"})) return first_value(input, {"url", "query"});
  if (one_of(name, {"Skill", "skill"})) return first_value(input, {"name", "skill", "id"});
  // The plan is one text here, unlike exit_plan, which fmt_tool_call sends to the card.
  if (one_of(name, {"ExitPlanMode", "exit_plan_mode"})) return first_value(input, {"plan", "text"});
  return std::nullopt;
}

}  // namespace

std::string fmt_tool_call(brackwin_core::i18n::Lang lang, std::string_view name, std::string_view raw) {
  const CallInput input(raw);
  if (one_of(name, {"plan", "Plan", "update_plan", "todo_list", "TodoWrite", "exit_plan"})) return plan_card(lang, input.json());
  if (name == "apply_patch") return patch_line(raw);
  if (auto argument = argument_of(name, input)) {
    // Cutting before the line feeds are replaced is enough, as the replacement does not change the
    // number of characters.
    return "🔧 " + std::string(name) + " · " + spaces_for_line_feeds(first_chars(*argument, kToolArgumentChars));
  }
  const std::string_view trimmed = base::utf8::trim(raw);
  // Reached only without an argument: object-like text, even cut short, is hidden, while [1,2] or
  // plain words are shown.
  if (trimmed.empty() || raw == "{}" || raw == "null" || base::utf8::trim_start(raw).starts_with("{")) {
    return "🔧 " + std::string(name);
  }
  return "🔧 " + std::string(name) + " · " + spaces_for_line_feeds(first_chars(raw, kToolArgumentChars));
}

}  // namespace brackwin
