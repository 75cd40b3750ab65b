// bwprobe lsp OP FILE LINE COL [ROOT]: asks the language server for FILE's extension
// one query, as the agent's tool would, and prints the rendered text.

#include <cstdio>
#include <filesystem>
#include <string>

#include "braklog/braklog.h"
#include "braklog/log_if_error.h"
#include "lsp_client/client.h"
#include "lsp_client/operation.h"
#include "lsp_client/protocol.h"
#include "tools/bwprobe/probe.h"

// The exit status is 2 for bad usage or an unknown operation, 1 when no server is found, the start
// fails or the query fails, and 0 once text is printed, even if that text says there were no
// results. The checks come before connect, so no process is started for a request that cannot be
// sent.
BWPROBE_COMMAND(lsp, "OP FILE LINE COL [ROOT]  (OP: goToDefinition, findReferences, hover, documentSymbol, "
                     "workspaceSymbol, goToImplementation, prepareCallHierarchy, incomingCalls, outgoingCalls; "
                     "for workspaceSymbol FILE picks the server and LINE is the query)") {
  namespace fs = std::filesystem;
  using lsp_client::LspOperation;
  // Four arguments are needed for every operation, so documentSymbol takes filler for LINE and
  // COL, and workspaceSymbol for COL.
  if (args.size() < 4) {
    std::fprintf(stderr, "usage: bwprobe lsp OP FILE LINE COL [ROOT]\n");
    return 2;
  }
  braklog::init();
  const auto op = lsp_client::operation_from_str(args[0]);
  if (!op) {
    std::fprintf(stderr, "unknown operation: %s\n", args[0].c_str());
    return 2;
  }
  std::error_code ec;
  const fs::path file = fs::absolute(args[1], ec);
  // Without ROOT the file's own directory is the project root: /p/src/a.rs gives /p/src.
  const fs::path root = args.size() > 4 ? fs::absolute(args[4], ec) : file.parent_path();
  // strtoul gives 0 for text that is not a number, so a workspaceSymbol query in this place does
  // no harm; that branch reads args[2] itself.
  const uint32_t line = static_cast<uint32_t>(std::strtoul(args[2].c_str(), nullptr, 10));
  const uint32_t col = static_cast<uint32_t>(std::strtoul(args[3].c_str(), nullptr, 10));

  // A name without an extension, such as Makefile, is looked up as ".".
  const std::string ext = file.has_extension() ? file.extension().string() : ".";
  auto config = lsp_client::server::ServerConfig::for_extension(ext);
  if (!config) {
    std::fprintf(stderr, "no language server for %s\n", ext.c_str());
    return 1;
  }
  if (!config->found()) {
    std::fprintf(stderr, "%s is not on PATH\n", config->command.c_str());
    return 1;
  }
  auto client = lsp_client::LspClient::connect(*config, root);
  if (!client.ok()) {
    std::fprintf(stderr, "%s\n", client.error().chain().c_str());
    return 1;
  }
  // The result owns the client until the command returns, and its destructor then shuts the server
  // down on each path below.
  auto& c = **client;
  base::Result<base::json::Json> result = base::json::Json();
  if (*op == LspOperation::WorkspaceSymbol) {
    result = c.workspace_symbol(args[2]);
  } else {
    // The file is announced before it is asked about. An error here is logged and the query still
    // goes out.
    braklog::log_if_error(c.open_file(file), "lsp_client", "didOpen");
    switch (*op) {
      case LspOperation::GoToDefinition: result = c.definition(file, line, col); break;
      case LspOperation::FindReferences: result = c.references(file, line, col); break;
      case LspOperation::Hover: result = c.hover(file, line, col); break;
      case LspOperation::DocumentSymbol: result = c.document_symbol(file); break;
      case LspOperation::GoToImplementation: result = c.implementation(file, line, col); break;
      case LspOperation::PrepareCallHierarchy: result = c.prepare_call_hierarchy(file, line, col); break;
      case LspOperation::IncomingCalls: result = c.incoming_calls(file, line, col); break;
      case LspOperation::OutgoingCalls: result = c.outgoing_calls(file, line, col); break;
      // Already handled above; the case is listed so that the switch names every enumerator.
      case LspOperation::WorkspaceSymbol: break;
    }
  }
  if (!result.ok()) {
    std::fprintf(stderr, "%s\n", result.error().chain().c_str());
    return 1;
  }
  const std::string text = lsp_client::protocol::format_result(args[0], *result, root.string());
  std::printf("%s\n", text.c_str());
  return 0;
}
