#pragma once
// Plain text for the model from language-server results: locations as root-relative
// "path:line:column", symbols as "name (kind)" lines with an indented outline,
// references grouped by file, hover text. Rendering never fails: members of unexpected
// types fall back to "?", "symbol", no location or the empty text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace lsp_client::protocol {

using base::json::Json;

// The text for one operation's result (`op` is a wire name).
std::string format_result(std::string_view op, const Json& result, std::string_view root);

// The location of one result element: "path:line:col", or "line:col" without the path.
std::string loc_of(const Json& element, std::string_view root, bool with_path);
// The path of a file URI relative to the root (the root is removed only as whole path
// components); percent-escapes are decoded.
std::string rel_path(std::string_view uri, std::string_view root);
// One document symbol and its children, two spaces of indent per depth.
std::vector<std::string> render_symbol(const Json& symbol, std::string_view root, size_t depth);
// "file: l:c, l:c" lines, files in byte order.
std::string render_references(const Json& result, std::string_view root);
std::string collect_hover_text(const Json& contents);
// LSP SymbolKind names; an absent or unknown kind is "symbol".
std::string_view kind_name(std::optional<uint64_t> kind);

}  // namespace lsp_client::protocol
