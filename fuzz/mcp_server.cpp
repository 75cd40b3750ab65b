// The workspace tools' MCP server over what a client sends: at most one answer line
// per request line, each a compact JSON-RPC 2.0 object that reads back to the same
// bytes.
//
// Input: one choice byte; then the store file's text (none when empty), a "\n%%\n"
// line, and the request lines (the first 32 are used). Choice 0 serves the lines from
// a memory-backed descriptor into another, over a store file in the process's private
// data directory (made afresh for every input); choice 1 answers each line with
// handle_request over the store read from the text.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "base/file_io.h"
#include "base/json.h"
#include "base/utf8.h"
#include "brackwin_core/mcp_server.h"
#include "brackwin_core/workspace_store.h"
#include "fuzz/check.h"
#include "fuzz/fuzz_input.h"

namespace {

namespace fs = std::filesystem;
namespace json = base::json;
namespace mcp = brackwin_core::mcp_server;
namespace ws = brackwin_core::workspace_store;
using json::Json;

// One answer: compact JSON that reads back to the same bytes (a key given twice would
// not), a JSON-RPC 2.0 response with an id and exactly one of "result" and "error".
void check_answer_line(std::string_view line) {
  auto parsed = json::parse(line);
  FUZZ_CHECK(parsed.ok());
  FUZZ_CHECK(parsed->is_object());
  FUZZ_CHECK(json::compact(*parsed) == line);
  FUZZ_CHECK(json::get_string(*parsed, "jsonrpc") == std::optional<std::string>("2.0"));
  FUZZ_CHECK(json::member(*parsed, "id") != nullptr);
  FUZZ_CHECK((json::member(*parsed, "result") != nullptr) != (json::member(*parsed, "error") != nullptr));
}

// Lines as the server reads them: a last line without "\n" counts.
std::size_t line_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += c == '\n';
  if (!text.empty() && text.back() != '\n') ++n;
  return n;
}

// The first kMaxLines lines: every line a server reads may cost a store write, and a
// few lines already reach every answer.
constexpr std::size_t kMaxLines = 32;
std::string_view first_lines(std::string_view text) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < kMaxLines; ++n) {
    at = text.find('\n', at);
    if (at == std::string_view::npos) return text;
    ++at;
  }
  return text.substr(0, at);
}

// The private data directory the harness process was given, emptied.
std::optional<fs::path> fresh_store_dir() {
  const char* data = std::getenv("BRACKWIN_DATA_DIR");
  if (data == nullptr || *data == '\0') return std::nullopt;
  fs::path dir = fs::path(data) / "fuzz-mcp-server";
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  if (ec) return std::nullopt;
  return dir;
}

std::string read_all(int fd) {
  std::string out;
  if (::lseek(fd, 0, SEEK_SET) != 0) return out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

void check_serve(std::string_view store_text, std::string_view requests) {
  const auto dir = fresh_store_dir();
  if (!dir) return;
  mcp::ServerIo io;
  io.store_path = *dir / "workspace.json";
  io.lock_path = ws::lock_path_for(io.store_path);
  if (!store_text.empty()) {
    std::ofstream(io.store_path, std::ios::binary).write(store_text.data(), static_cast<std::streamsize>(store_text.size()));
  }
  auto in = base::memory_file(requests);
  auto out = base::memory_file("");
  auto err = base::memory_file("");
  if (!in.ok() || !out.ok() || !err.ok()) return;
  io.in_fd = in->get();
  io.out_fd = out->get();
  io.err_fd = err->get();
  FUZZ_CHECK(mcp::serve(io) == 0);

  const std::string answers = read_all(io.out_fd);
  FUZZ_CHECK(answers.empty() || answers.back() == '\n');
  FUZZ_CHECK(line_count(answers) <= line_count(requests));
  std::set<std::string_view> checked;  // an answer repeated (say, a tool list) is checked once
  std::size_t start = 0;
  while (start < answers.size()) {
    const std::size_t end = answers.find('\n', start);
    const std::string_view line = std::string_view(answers).substr(start, end - start);
    if (checked.insert(line).second) check_answer_line(line);
    start = end + 1;
  }
  FUZZ_CHECK(base::utf8::is_valid(read_all(io.err_fd)));
}

void check_handle(std::string_view store_text, std::string_view requests) {
  ws::WorkspaceTools tools(ws::make_handle(ws::parse(store_text).value_or(ws::WorkspaceStore{})));
  std::set<std::string> checked;
  std::size_t start = 0;
  while (start <= requests.size()) {
    std::size_t end = requests.find('\n', start);
    if (end == std::string_view::npos) end = requests.size();
    auto request = json::parse(requests.substr(start, end - start));
    start = end + 1;
    if (!request.ok()) continue;
    std::optional<Json> answer;
    try {
      answer = mcp::handle_request(*request, tools, mcp::kServerName, mcp::kServerVersion);
    } catch (const std::exception&) {
      continue;  // the server turns this into an "internal error" answer
    }
    if (!answer) continue;
    std::string line = json::compact(*answer);
    if (checked.insert(line).second) check_answer_line(line);
    // The request's own id, whatever its type.
    FUZZ_CHECK(request->is_object());
    const Json* id = json::member(*request, "id");
    FUZZ_CHECK(id != nullptr && *json::member(*answer, "id") == *id);
  }
}

}  // namespace

void fuzz_mcp_server(const uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  const bool serve = in.pick(2) == 0;
  const std::string_view store_text = in.part();
  const std::string_view requests = first_lines(in.rest());
  if (serve) {
    check_serve(store_text, requests);
  } else {
    check_handle(store_text, requests);
  }
}
