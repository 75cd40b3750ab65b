// The client against the real language servers, used as the agent's tool uses it:
// choose by extension, connect once, announce the file, query, render.

#include <gtest/gtest.h>

#include <thread>

#include "braklog/braklog.h"
#include "lsp_client/client.h"
#include "lsp_client/protocol.h"
#include "testsupport/testsupport.h"

namespace {

using base::json::Json;
using lsp_client::LspClient;
using lsp_client::server::ServerConfig;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// node_modules/.bin first on PATH, as the set-up installs the node-based servers there.
class NodePath {
 public:
  // Puts the folder ahead of the inherited PATH, so a server installed there wins over one of the
  // same name elsewhere. An unset PATH falls back to the system folders, because getenv then
  // returns null and a string cannot be built from that. The tests create this object before their
  // Session, so the new PATH is in place when the server is looked up and started.
  NodePath()
      : env_("PATH", (testsupport::source_dir() / "node_modules" / ".bin").string() + ":" +
                         (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")) {}

 private:
  testsupport::ScopedEnv env_;
};

// One connected server over a project folder.
struct Session {
  fs::path root;
  // Stays null when no server was configured or the connection failed. query() dereferences it
  // unchecked, so each test asserts it first.
  std::unique_ptr<LspClient> client;

  // A constructor cannot use the ASSERT macros, which return from the function, so failures are
  // recorded with EXPECT and show up as a null client. The streamed c.error() is evaluated only
  // when the expectation fails.
  Session(const fs::path& project_root, const std::string& ext) : root(project_root) {
    auto config = ServerConfig::for_extension(ext);
    EXPECT_TRUE(config && config->found()) << ext;
    if (!config) return;
    // Generous: a loaded CI machine slows the servers' first analysis a lot.
    LspClient::Options options;
    options.request_timeout = 180s;
    auto c = LspClient::connect(*config, root, options);
    EXPECT_TRUE(c.ok()) << c.error().chain();
    if (c.ok()) client = std::move(c).value();
  }

  // Announces the file and runs the query until the server has something to say
  // (servers answer empty while they are still indexing).
  std::string query(const std::string& op, const fs::path& file, uint32_t line, uint32_t col,
                    const std::string& want = "") {
    // Kept outside the loop so that, after the last attempt, the caller's assertion can print what
    // the server last answered. With 100 attempts and 200 ms between them, the waiting alone adds
    // up to about 20 seconds, on top of the requests themselves.
    std::string text;
    for (int attempt = 0; attempt < 100; ++attempt) {
      EXPECT_TRUE(client->open_file(file).ok());
      base::Result<Json> r = Json();
      if (op == "goToDefinition") r = client->definition(file, line, col);
      else if (op == "findReferences") r = client->references(file, line, col);
      else if (op == "hover") r = client->hover(file, line, col);
      else if (op == "documentSymbol") r = client->document_symbol(file);
      else if (op == "incomingCalls") r = client->incoming_calls(file, line, col);
      EXPECT_TRUE(r.ok()) << op << ": " << r.error().chain();
      // A failed request ends the polling at once; only empty or incomplete answers are worth
      // repeating.
      if (!r.ok()) return "";
      text = lsp_client::protocol::format_result(op, *r, root.string());
      // The "No results found" check looks at the start of the text only, while `want` may appear
      // anywhere. An empty `want` is found at position 0 of any string, so then every real result
      // is accepted.
      if (!text.empty() && text.rfind("No results found", 0) != 0 && text.find(want) != std::string::npos) return text;
      std::this_thread::sleep_for(200ms);
    }
    return text;
  }
};

void write_c_project(const fs::path& root, const std::string& main_name) {
  testsupport::write_file(root / "util.h", "int twice(int x);\n");
  testsupport::write_file(root / "util.c", "#include \"util.h\"\nint twice(int x) { return 2 * x; }\n");
  testsupport::write_file(root / main_name,
                          "#include \"util.h\"\n"
                          "\n"
                          "static int add(int a, int b) { return a + b; }\n"
                          "\n"
                          "int main(void) {\n"
                          "  return add(twice(1), 2);\n"
                          "}\n");
  const std::string dir = root.string();
  // Both sources are listed with absolute paths, so the server can connect the call in the main
  // file with the definition in util.c.
  testsupport::write_file(root / "compile_commands.json",
                          "[{\"directory\":\"" + dir + "\",\"file\":\"" + dir + "/" + main_name +
                              "\",\"command\":\"cc -c " + main_name + "\"},"
                              "{\"directory\":\"" + dir + "\",\"file\":\"" + dir + "/util.c\",\"command\":\"cc -c util.c\"}]");
}

TEST(RealServers, Clangd) {
  REQUIRE_PEER("clangd");
  testsupport::TempDir dir;
  // The second round repeats the same checks with a space in the folder and a non-ASCII file name,
  // so paths must survive percent-encoding on the way out and decoding on the way back.
  for (const std::string folder : {"plain", "my proj"}) {
    const std::string main_name = folder == "plain" ? "main.c" : "한글.c";
    // file_uri resolves symbolic links but root_uri does not, so the root is made canonical here
    // to keep files and root under one prefix. The subfolder is appended afterwards because
    // canonical() fails on a path that does not exist yet.
    const fs::path root = fs::canonical(dir.path()) / folder;
    write_c_project(root, main_name);
    Session s(root, ".c");
    ASSERT_TRUE(s.client);
    const fs::path main_c = root / main_name;
    // "add" in line 6 column 10 → its definition in line 3.
    EXPECT_EQ(s.query("goToDefinition", main_c, 6, 10), main_name + ":3:12") << folder;
    const std::string symbols = s.query("documentSymbol", main_c, 1, 1);
    EXPECT_NE(symbols.find("add (function)"), std::string::npos) << symbols;
    EXPECT_NE(symbols.find("main (function)"), std::string::npos) << symbols;
    ASSERT_TRUE(s.client->open_file(root / "util.c").ok());
    // Grouped by file, files in byte order: the call here and the definition in util.c.
    const std::string refs = s.query("findReferences", main_c, 6, 14, "util.c");
    EXPECT_NE(refs.find(main_name + ": 6:14"), std::string::npos) << refs;
    EXPECT_NE(refs.find("util.c: 2:5"), std::string::npos) << refs;
    // First and last occurrence are the same, so the name is printed once: proof of the grouping,
    // given that the check above found it at all.
    EXPECT_EQ(refs.find(main_name), refs.rfind(main_name)) << refs;
    const std::string hover = s.query("hover", main_c, 6, 10);
    EXPECT_NE(hover.find("add"), std::string::npos) << hover;
  }
}

TEST(RealServers, TypeScriptLanguageServer) {
  REQUIRE_PEER("typescript-language-server");
  NodePath path;
  testsupport::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  testsupport::write_file(root / "tsconfig.json", R"({"compilerOptions":{"strict":true,"module":"commonjs"}})");
  testsupport::write_file(root / "b.ts", "export function greet(name: string): string {\n  return `hi ${name}`;\n}\n");
  testsupport::write_file(root / "a.ts", "import { greet } from \"./b\";\n\nconst text = greet(\"x\");\nconsole.log(text);\n");
  Session s(root, ".ts");
  ASSERT_TRUE(s.client);
  // Column 15 lies inside `greet`, which spans columns 14 to 18. Asking for "b.ts" keeps polling
  // while the answer still points at the import in a.ts; the definition's name starts at column
  // 17, after "export function ".
  EXPECT_EQ(s.query("goToDefinition", root / "a.ts", 3, 15, "b.ts"), "b.ts:1:17");
  const std::string hover = s.query("hover", root / "a.ts", 3, 15, "string");
  EXPECT_NE(hover.find("greet(name: string): string"), std::string::npos) << hover;
}

TEST(RealServers, Pyright) {
  REQUIRE_PEER("pyright-langserver");
  // Must run before the Session, since the log lines checked at the end are written while the
  // server starts.
  braklog::init();
  NodePath path;
  testsupport::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  testsupport::write_file(root / "util.py", "def double(x: int) -> int:\n    return 2 * x\n");
  testsupport::write_file(root / "main.py", "from util import double\n\nvalue = double(4)\n");
  Session s(root, ".py");
  ASSERT_TRUE(s.client);
  // pyright asks for its configuration first; the queries only work when it is answered.
  EXPECT_EQ(s.query("goToDefinition", root / "main.py", 3, 10), "util.py:1:5");
  const std::string hover = s.query("hover", root / "main.py", 3, 10);
  EXPECT_NE(hover.find("(x: int) -> int"), std::string::npos) << hover;
  const std::string symbols = s.query("documentSymbol", root / "util.py", 1, 1);
  EXPECT_NE(symbols.find("double (function)"), std::string::npos) << symbols;

  // Read after the queries, when start-up is certainly over. The search is by substring, so
  // whatever else a log line carries does not matter, but the quoted wording does.
  const auto lines = braklog::recent_lines();
  auto logged = [&](const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(logged("lsp: spawning pyright — \"pyright-langserver\" [\"--stdio\"]"));
  EXPECT_TRUE(logged("lsp: pyright 초기화 완료"));
}

}  // namespace
