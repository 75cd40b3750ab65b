/*
 * Translates the navigation queries to and from their wire names and builds the arguments that
 * point at a place in a file. Both lookups scan one table, so a new enumerator needs a row there
 * before it can be parsed or named.
 */
#include "lsp_client/operation.h"

#include "lsp_client/uri.h"

namespace lsp_client {
namespace {

constexpr std::pair<LspOperation, std::string_view> kNames[] = {
    {LspOperation::GoToDefinition, "goToDefinition"},
    {LspOperation::FindReferences, "findReferences"},
    {LspOperation::Hover, "hover"},
    {LspOperation::DocumentSymbol, "documentSymbol"},
    {LspOperation::WorkspaceSymbol, "workspaceSymbol"},
    {LspOperation::GoToImplementation, "goToImplementation"},
    {LspOperation::PrepareCallHierarchy, "prepareCallHierarchy"},
    {LspOperation::IncomingCalls, "incomingCalls"},
    {LspOperation::OutgoingCalls, "outgoingCalls"},
};

}  // namespace

std::optional<LspOperation> operation_from_str(std::string_view text) {
  for (const auto& [op, name] : kNames) {
    if (name == text) return op;
  }
  return std::nullopt;
}

std::string_view wire_name(LspOperation op) {
  for (const auto& [o, name] : kNames) {
    if (o == op) return name;
  }
  // Reached only for a value that has no row in kNames.
  return "";
}

base::json::Json position_params(const std::filesystem::path& path, uint32_t line, uint32_t character) {
  base::json::Json params = base::json::Json::object();
  params["textDocument"] = {{"uri", file_uri(path)}};
  params["position"] = {{"line", line > 0 ? line - 1 : 0}, {"character", character > 0 ? character - 1 : 0}};
  return params;
}

}  // namespace lsp_client
