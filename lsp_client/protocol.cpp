/*
 * Renders the JSON results of the navigation queries as plain text. format_result is the entry
 * point: it filters out empty results, then picks a renderer by the operation's wire name. The
 * renderers share loc_of, which finds a position and a path in the various shapes servers return,
 * and rel_path, which shortens paths under the project root. Missing or mistyped fields are not
 * errors; they become placeholders, shorter lines or skipped entries.
 */
#include "lsp_client/protocol.h"

#include <fmt/format.h>

#include <map>

#include "base/utf8.h"
#include "lsp_client/uri.h"

namespace lsp_client::protocol {

namespace json = base::json;

namespace {

std::string trim_end(std::string_view s) { return std::string(base::utf8::trim_end(s)); }

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string no_results(std::string_view op) { return fmt::format("No results found for {}", op); }

std::string name_of(const Json& element) { return json::get_string(element, "name").value_or("?"); }

std::optional<uint64_t> kind_of(const Json& element) { return json::get_count(element, "kind"); }

// "line:col" (1-based) of a range whose start holds both as non-negative integers.
std::optional<std::string> start_position(const Json* range) {
  if (!range) return std::nullopt;
  const Json* start = json::get_object(*range, "start");
  if (!start) return std::nullopt;
  const auto line = json::get_count(*start, "line");
  const auto character = json::get_count(*start, "character");
  if (!line || !character) return std::nullopt;
  return fmt::format("{}:{}", *line + 1, *character + 1);
}

std::string call_line(const Json& element, std::string_view root) {
  if (!element.is_object()) return "? (symbol)";
  // The location may be empty, which would leave the space before it at the end of the line;
  // trim_end removes it.
  return trim_end(fmt::format("{} ({}) {}", name_of(element), kind_name(kind_of(element)), loc_of(element, root, true)));
}

}  // namespace

std::string_view kind_name(std::optional<uint64_t> kind) {
  static constexpr std::string_view kNames[] = {
      "file",     "module", "namespace", "package", "class",       "method", "property",
      "field",    "constructor", "enum", "interface", "function",  "variable", "constant",
      "string",   "number", "boolean",   "array",   "object",      "key",    "null",
      "enum-member", "struct", "event",  "operator", "type-param",
  };
  // The protocol numbers kinds from 1, so 5 reads kNames[4], "class". The bounds must match the
  // table's 26 entries.
  if (!kind || *kind < 1 || *kind > 26) return "symbol";
  return kNames[*kind - 1];
}

std::string rel_path(std::string_view uri, std::string_view root) {
  constexpr std::string_view kScheme = "file://";
  if (uri.size() > 6 && uri.substr(0, kScheme.size()) == kScheme) uri.remove_prefix(kScheme.size());
  // Decoding comes before the comparison because root is a plain path: "/p/my%20dir" has to become
  // "/p/my dir" to match it.
  const std::string path = percent_decode(uri);
  std::string_view rest = path;
  // The root counts only as whole components: /p/a is not a prefix of /p/ab/x.rs.
  const bool root_matches = rest.substr(0, root.size()) == root &&
                            (rest.size() == root.size() || rest[root.size()] == '/' ||
                             (!root.empty() && root.back() == '/'));
  // A path outside the root is shown in full.
  if (!root_matches) return base::utf8::lossy(path);
  rest.remove_prefix(root.size());
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  // Percent-decoding can produce bytes that are not valid UTF-8, hence the lossy conversion on
  // both return paths.
  return base::utf8::lossy(rest);
}

// The range and the URI are looked up separately, each taking the first candidate that fits, so
// one function serves plain locations, links, symbols and call hierarchy items. An element that is
// not an object yields an empty string.
std::string loc_of(const Json& element, std::string_view root, bool with_path) {
  const Json* range = nullptr;
  std::string uri;
  if (element.is_object()) {
    const Json* location = json::get_object(element, "location");
    // selectionRange comes first because it marks the symbol's name, while range spans the whole
    // declaration. For links, targetSelectionRange is preferred to targetRange for the same
    // reason.
    if (const Json* r = json::member(element, "selectionRange")) {
      range = r;
    } else if (location && json::member(*location, "range")) {
      range = json::member(*location, "range");
    } else if (const Json* r2 = json::member(element, "range")) {
      range = r2;
    } else if (const Json* r3 = json::member(element, "targetSelectionRange")) {
      range = r3;
    } else {
      range = json::member(element, "targetRange");
    }
    if (auto u = location ? json::get_string(*location, "uri") : std::nullopt) {
      uri = *u;
    } else if (auto u2 = json::get_string(element, "uri")) {
      uri = *u2;
    } else if (auto u3 = json::get_string(element, "targetUri")) {
      uri = *u3;
    }
  }
  const std::string position = start_position(range).value_or("");
  const std::string path = with_path ? rel_path(uri, root) : "";
  // Both parts give "src/a.rs:5:1"; otherwise whichever part exists is returned alone, or an empty
  // string if neither does.
  if (!path.empty() && !position.empty()) return path + ":" + position;
  if (path.empty()) return position;
  return path;
}

// Lists the symbol and then its children, depth first, each level indented by two more spaces. A
// method one level down with detail "()" at 0-based 4:8 becomes "  run (method) () 5:9".
std::vector<std::string> render_symbol(const Json& symbol, std::string_view root, size_t depth) {
  const std::string indent(depth * 2, ' ');
  if (!symbol.is_object()) return {indent + "? (symbol)"};
  const auto detail = json::get_string(symbol, "detail");
  // No path is printed, since the symbols belong to the one file that was asked about. Only the
  // end is trimmed, so the indent survives.
  std::vector<std::string> lines = {trim_end(fmt::format("{}{} ({}){} {}", indent, name_of(symbol),
                                                         kind_name(kind_of(symbol)), detail ? " " + *detail : "",
                                                         loc_of(symbol, root, false)))};
  if (const Json* children = json::get_array(symbol, "children")) {
    for (const Json& child : *children) {
      auto more = render_symbol(child, root, depth + 1);
      lines.insert(lines.end(), more.begin(), more.end());
    }
  }
  return lines;
}

std::string render_references(const Json& result, std::string_view root) {
  // The ordered map sorts the files by displayed path, while positions within a file keep the
  // server's order. One line reads "src/a.rs: 3:5, 9:1".
  std::map<std::string, std::vector<std::string>> groups;
  if (result.is_array()) {
    for (const Json& item : result) {
      if (!item.is_object()) continue;
      const Json* location = json::get_object(item, "location");
      std::string uri;
      if (auto u = location ? json::get_string(*location, "uri") : std::nullopt) {
        uri = *u;
      } else if (auto u2 = json::get_string(item, "uri")) {
        uri = *u2;
      }
      const Json* range = location && json::member(*location, "range") ? json::member(*location, "range")
                                                                       : json::member(item, "range");
      const auto position = start_position(range);
      // Skipping before the map is touched keeps a file without any usable position from getting
      // an empty line.
      if (!position) continue;
      groups[rel_path(uri, root)].push_back(*position);
    }
  }
  std::vector<std::string> lines;
  for (const auto& [file, positions] : groups) lines.push_back(file + ": " + join(positions, ", "));
  return join(lines, "\n");
}

// Hover contents may be a string, an object with a "value", or an array mixing both, so arrays are
// handled by recursion.
std::string collect_hover_text(const Json& contents) {
  if (contents.is_string()) return contents.get<std::string>();
  if (contents.is_array()) {
    std::vector<std::string> parts;
    for (const Json& e : contents) {
      std::string t = collect_hover_text(e);
      // Empty parts are dropped so that joining adds no blank lines.
      if (!t.empty()) parts.push_back(std::move(t));
    }
    return join(parts, "\n");
  }
  if (contents.is_object()) return json::get_string(contents, "value").value_or("");
  return "";
}

std::string format_result(std::string_view op, const Json& result, std::string_view root) {
  const bool non_empty_array = result.is_array() && !result.empty();
  // Null, scalars and empty arrays stop here. Past this point result is an object or an array with
  // at least one element.
  if (!result.is_object() && !non_empty_array) return no_results(op);
  // These point into result and are valid only while it lives. An object answer to an operation
  // other than the two below leaves the list empty.
  std::vector<const Json*> items;
  if (result.is_array()) {
    for (const Json& e : result) items.push_back(&e);
  } else if (op == "goToDefinition" || op == "goToImplementation") {
    items.push_back(&result);  // a single Location or LocationLink
  }

  if (op == "hover") {
    const Json& target = non_empty_array ? result.front() : result;
    const Json* contents = json::member(target, "contents");
    // Without a "contents" member the target itself is tried as the contents.
    const std::string text(base::utf8::trim(collect_hover_text(contents ? *contents : target)));
    return text.empty() ? no_results(op) : text;
  }
  if (op == "goToDefinition" || op == "goToImplementation") {
    std::vector<std::string> lines;
    for (const Json* item : items) {
      std::string loc = loc_of(*item, root, true);
      if (!loc.empty()) lines.push_back(std::move(loc));
    }
    return join(lines, "\n");
  }
  if (op == "findReferences") {
    std::string text = render_references(result, root);
    return text.empty() ? no_results(op) : text;
  }
  if (op == "documentSymbol") {
    std::vector<std::string> lines;
    for (const Json* item : items) {
      auto more = render_symbol(*item, root, 0);
      lines.insert(lines.end(), more.begin(), more.end());
    }
    return lines.empty() ? no_results(op) : join(lines, "\n");
  }
  if (op == "workspaceSymbol" || op == "prepareCallHierarchy" || op == "incomingCalls" || op == "outgoingCalls") {
    if (items.empty()) return no_results(op);
    // Call results wrap the symbol of interest: the caller sits under "from", the callee under
    // "to". If that member is absent, the entry itself is rendered.
    const char* via = op == "incomingCalls" ? "from" : op == "outgoingCalls" ? "to" : nullptr;
    std::vector<std::string> lines;
    for (const Json* item : items) {
      const Json* target = via ? json::member(*item, via) : nullptr;
      lines.push_back(call_line(target ? *target : *item, root));
    }
    return join(lines, "\n");
  }
  // An operation name not matched above gets the raw JSON.
  return json::compact(result);
}

}  // namespace lsp_client::protocol
