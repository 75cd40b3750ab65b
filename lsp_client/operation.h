#pragma once
// The nine navigation queries, by the names the model uses.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/json.h"

namespace lsp_client {

enum class LspOperation {
  GoToDefinition,
  FindReferences,
  Hover,
  DocumentSymbol,
  WorkspaceSymbol,
  GoToImplementation,
  PrepareCallHierarchy,
  IncomingCalls,
  OutgoingCalls,
};

// Exact, case-sensitive match of a wire name.
std::optional<LspOperation> operation_from_str(std::string_view text);
std::string_view wire_name(LspOperation op);

// {"textDocument": {"uri": …}, "position": {"line": line − 1, "character": character − 1}}
// from 1-based positions (0 stays 0).
base::json::Json position_params(const std::filesystem::path& path, uint32_t line, uint32_t character);

}  // namespace lsp_client
