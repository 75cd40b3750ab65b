// What a language server answers, rendered as the agent's tool text: results of every
// operation, references, hover contents and paths relative to the project root. The
// text is valid UTF-8, and the root is removed only at a path component boundary.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/json.h"
#include "base/utf8.h"
#include "fuzz/check.h"
#include "fuzz/fuzz_input.h"
#include "lsp_client/protocol.h"
#include "lsp_client/uri.h"

namespace {

constexpr std::string_view kOps[] = {"hover",           "goToDefinition",  "goToImplementation",
                                     "findReferences",  "documentSymbol",  "workspaceSymbol",
                                     "prepareCallHierarchy", "incomingCalls", "outgoingCalls"};

void check_rel_path(std::string_view uri, std::string_view root) {
  std::string rel = lsp_client::protocol::rel_path(uri, root);
  FUZZ_CHECK(base::utf8::is_valid(rel));
  std::string_view bare = uri;
  if (bare.size() > 6 && bare.substr(0, 7) == "file://") bare.remove_prefix(7);
  std::string path = lsp_client::percent_decode(bare);
  if (rel == base::utf8::lossy(path)) return;
  // Shortened: the root was a prefix ending at a component boundary.
  FUZZ_CHECK(path.compare(0, root.size(), root) == 0);
  FUZZ_CHECK(path.size() == root.size() || path[root.size()] == '/' || (!root.empty() && root.back() == '/'));
}

}  // namespace

void fuzz_lsp_render(const uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  std::string_view op = kOps[in.pick(std::size(kOps))];
  std::string_view root = in.part();
  std::string_view body = in.rest();
  check_rel_path(body.substr(0, 512), root);
  auto result = base::json::parse(body);
  if (!result.ok()) return;
  std::string text = lsp_client::protocol::format_result(op, *result, root);
  FUZZ_CHECK(base::utf8::is_valid(text));
  FUZZ_CHECK(base::utf8::is_valid(lsp_client::protocol::render_references(*result, root)));
  FUZZ_CHECK(base::utf8::is_valid(lsp_client::protocol::collect_hover_text(*result)));
}
