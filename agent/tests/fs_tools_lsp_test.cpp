// The `lsp` and `astgrep` branches of the built-in tool set, against real servers and
// real files.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent/fs_tools.h"
#include "base/json.h"
#include "base/walk.h"
#include "braklog/braklog.h"
#include "testsupport/scoped_cwd.h"
#include "testsupport/testsupport.h"

namespace agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::TempDir;
using testsupport::write_file;

// Line and character count from 1, as an editor shows them: in `  return twice(1);` the word twice
// starts at column 10. The defaults serve calls whose answer does not depend on a position.
Json lsp_args(const std::string& op, const fs::path& file, uint64_t line = 1, uint64_t character = 1) {
  return Json{{"operation", op}, {"filePath", file.string()}, {"line", line}, {"character", character}};
}

// getenv gives null when PATH is unset, and a std::string must not be built from null, so the
// variable is tested before it is converted.
std::string system_path() { return std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"; }

// Servers answer empty while they still index: ask again until the answer holds `want`.
ToolOutput ask(const FsTools& tools, const Json& arguments, const std::string& want) {
  ToolOutput out;
  // At most 100 tries with 200 ms of sleep after each, so a server that never gives the answer
  // costs 20 seconds plus the time of the calls themselves.
  for (int attempt = 0; attempt < 100; ++attempt) {
    out = tools.run("lsp", arguments);
    // An error ends the wait at once and goes back to the caller, who has to check is_error or
    // compare the whole output.
    if (out.is_error || out.text.find(want) != std::string::npos) return out;
    std::this_thread::sleep_for(200ms);
  }
  // The last answer is returned even though `want` never appeared, so the caller's own expectation
  // fails and can show the text.
  return out;
}

// The cases also fix the order of the checks: operation first, then the path and the root, then
// the search for a server. None of the named project files is created, so these answers come
// without opening a file.
TEST(FsToolsLsp, NoServerForTheFileType) {
  TempDir tmp;
  TempDir empty_bin;
  // With an empty folder as the whole PATH, no language server can be found, whatever the machine
  // has installed.
  testsupport::ScopedEnv path("PATH", empty_bin.path().string());
  FsTools tools(tmp.path());
  EXPECT_EQ(tools.run("lsp", lsp_args("hover", tmp / "a.rs")),
            (ToolOutput{"이 파일 타입(.rs)에 사용 가능한 LSP 서버가 없습니다. grep/read 를 대신 사용하세요.", true}));
  // A name without an extension leaves just the dot between the brackets of the message.
  EXPECT_EQ(tools.run("lsp", lsp_args("hover", tmp / "Makefile")).text,
            "이 파일 타입(.)에 사용 가능한 LSP 서버가 없습니다. grep/read 를 대신 사용하세요.");
  // The .rs file has no server either, yet the unknown operation is what gets reported.
  EXPECT_EQ(tools.run("lsp", lsp_args("foo", tmp / "a.rs")), (ToolOutput{"알 수 없는 LSP 연산: foo", true}));
  EXPECT_EQ(tools.run("lsp", Json{{"operation", "hover"}}), (ToolOutput{"filePath 누락", true}));
  // Both arguments are missing here, and operation is the one named.
  EXPECT_EQ(tools.run("lsp", Json::object()), (ToolOutput{"operation 누락", true}));
  // clangd cannot be found on this PATH, so a refusal instead of the no-server text shows that the
  // root is checked before a server is looked up.
  EXPECT_EQ(tools.run("lsp", lsp_args("hover", "/etc/hosts.c")), (ToolOutput{"루트 밖 경로 거부", true}));
}

TEST(FsToolsLsp, ServerThatDiesAtStartIsNotCached) {
  TempDir tmp;
  TempDir bin;
  write_file(bin / "clangd", "#!/bin/sh\nexit 3\n");
  ::chmod((bin / "clangd").c_str(), 0755);
  // The folder with the script comes first, so it hides a clangd installed in the system folders.
  testsupport::ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
  write_file(tmp / "main.c", "int main(void) { return 0; }\n");
  FsTools tools(tmp.path());
  tools.set_lsp_timings({5s, 0ms, 100ms});
  auto out = tools.run("lsp", lsp_args("hover", tmp / "main.c"));
  EXPECT_TRUE(out.is_error);
  // rfind with position 0 matches only at the start of the text. The reason after the colon is
  // left open.
  EXPECT_EQ(out.text.rfind("LSP 서버 연결 실패(clangd): ", 0), 0u) << out.text;
  // A failed start must leave no entry behind, or the next call would be given a server that is
  // already dead.
  EXPECT_TRUE(tools.lsp_servers().empty());
}

// A pipe is refused before anything is read (a pipe without a writer would
// hold the turn for ever), and a file over the bound before it is read whole.
TEST(FsToolsLsp, OnlyARegularFileWithinTheBoundIsRead) {
  TempDir tmp;
  TempDir bin;
  // If this program were started before the file check, the answer would be a failed connection.
  // The expected file messages therefore also prove the order of the two steps.
  write_file(bin / "clangd", "#!/bin/sh\nexit 3\n");
  ::chmod((bin / "clangd").c_str(), 0755);
  testsupport::ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
  ASSERT_EQ(::mkfifo((tmp / "pipe.c").c_str(), 0600), 0);
  write_file(tmp / "huge.c", "");
  // One byte over the bound: 16 << 20 is 16777216, and the file gets 16777217. resize_file sets
  // the length without the test having to write that much content.
  std::filesystem::resize_file(tmp / "huge.c", (16u << 20) + 1);
  struct Case {
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"pipe.c", "LSP 파일 열기 실패: 일반 파일이 아님"},
      {"huge.c", "LSP 파일 열기 실패: 파일이 너무 큼 (16 MiB 초과)"},
  };
  FsTools tools(tmp.path());
  tools.set_lsp_timings({5s, 0ms, 100ms});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = tools.run("lsp", lsp_args("hover", tmp / c.name));
    EXPECT_TRUE(out.is_error);
    EXPECT_EQ(out.text.rfind(c.expected, 0), 0u) << out.text;
  }
  // No server was started for any of them.
  EXPECT_TRUE(tools.lsp_servers().empty());
}

TEST(FsToolsLsp, ClangdOnATwoFileProject) {
  REQUIRE_PEER("clangd");
  TempDir dir;
  // Links in the temporary path are resolved first, so that the root, the compile commands and the
  // paths the server reports all use the same spelling.
  const fs::path root = fs::canonical(dir.path());
  write_file(root / "util.h", "int twice(int x);\n");
  write_file(root / "util.c", "#include \"util.h\"\nint twice(int x) { return 2 * x; }\n");
  write_file(root / "main.c", "#include \"util.h\"\n\nint main(void) {\n  return twice(1);\n}\n");
  const std::string d = root.string();
  // clangd reads its list of source files from here. Listing util.c lets it index that file and
  // jump from the call in main.c to the definition. The doubled braces are fmt's way to write a
  // single literal one.
  write_file(root / "compile_commands.json",
             fmt::format(R"([{{"directory":"{0}","file":"{0}/main.c","command":"cc -c main.c"}},)"
                         R"({{"directory":"{0}","file":"{0}/util.c","command":"cc -c util.c"}}])",
                         d));
  FsTools tools(root);
  tools.set_lsp_timings({180s, 300ms, 3000ms});
  // "twice" in line 4, column 10 of main.c: its definition in util.c.
  auto def = ask(tools, lsp_args("goToDefinition", root / "main.c", 4, 10), "util.c");
  // In `int twice(int x)` the name starts at column 5. Waiting for util.c rather than for just
  // some answer matters, because before the index is ready the server may know only the
  // declaration in util.h.
  EXPECT_EQ(def, (ToolOutput{"util.c:2:5", false}));
  auto symbols = ask(tools, lsp_args("documentSymbol", root / "util.c"), "twice");
  EXPECT_NE(symbols.text.find("twice (function)"), std::string::npos) << symbols.text;
  auto hover = ask(tools, lsp_args("hover", root / "main.c", 4, 10), "twice");
  EXPECT_FALSE(hover.is_error);
  // The hover wording belongs to clangd and may differ between its releases, so only its presence
  // is checked.
  EXPECT_FALSE(hover.text.empty());
  // Three operations on two files have run by now, and a single server entry stands for them.
  EXPECT_EQ(tools.lsp_servers(), (std::vector<std::string>{"clangd"}));
}

// The application may run in any folder (a desktop launcher starts it in HOME); a
// relative name means the project's file, and a file of the same name in the working
// folder never reaches the server.
TEST(FsToolsLsp, RelativeNamesReadOnlyTheProjectsFileWhereverTheApplicationRuns) {
  REQUIRE_PEER("clangd");
  TempDir dir;
  const fs::path root = fs::canonical(dir.path()) / "project";
  const fs::path elsewhere = fs::canonical(dir.path()) / "elsewhere";
  // Both folders hold an a.c with a function use, but the functions they call have different
  // names, so the answer reveals which file the server was given.
  write_file(root / "a.c", "int inside_fn(void) { return 1; }\nint use(void) { return inside_fn(); }\n");
  write_file(elsewhere / "a.c", "int outside_secret(void) { return 2; }\nint use(void) { return outside_secret(); }\n");
  write_file(elsewhere / "b.c", "int outside_only(void) { return 3; }\n");
  testsupport::ScopedCwd started_elsewhere(elsewhere);
  FsTools tools(root);
  tools.set_lsp_timings({180s, 300ms, 3000ms});

  // A name only the working folder has: a clear error, and no server is even started.
  for (const char* op : {"documentSymbol", "hover", "goToDefinition"}) {
    // The file exists in the working folder, so this error can only come from looking the name up
    // under the root. The message repeats the name as it was passed.
    EXPECT_EQ(tools.run("lsp", lsp_args(op, "b.c", 1, 5)), (ToolOutput{"LSP 파일 열기 실패: 파일 없음: b.c", true})) << op;
  }
  EXPECT_TRUE(tools.lsp_servers().empty());

  auto symbols = ask(tools, lsp_args("documentSymbol", "a.c"), "inside_fn");
  EXPECT_NE(symbols.text.find("inside_fn (function)"), std::string::npos) << symbols.text;
  EXPECT_EQ(symbols.text.find("outside"), std::string::npos) << symbols.text;
  // "inside_fn" in line 2, column 24.
  auto hover = ask(tools, lsp_args("hover", "a.c", 2, 24), "inside_fn");
  EXPECT_FALSE(hover.is_error) << hover.text;
  EXPECT_NE(hover.text.find("inside_fn"), std::string::npos) << hover.text;
  EXPECT_EQ(ask(tools, lsp_args("goToDefinition", "a.c", 2, 24), "a.c"), (ToolOutput{"a.c:1:5", false}));
  // Nothing of the working folder's files was indexed.
  Json ws{{"operation", "workspaceSymbol"}, {"filePath", "a.c"}, {"query", "outside"}};
  // A single call is enough, since an empty answer is also right and the server has already
  // answered for a.c. The check looks for outside_ with its underscore, so an echo of the query
  // word outside would not fail it.
  auto found = tools.run("lsp", ws);
  EXPECT_EQ(found.text.find("outside_"), std::string::npos) << found.text;
  // The same refusal must hold now that a clangd is running, not only before the first start.
  EXPECT_EQ(tools.run("lsp", lsp_args("documentSymbol", "b.c")).text, "LSP 파일 열기 실패: 파일 없음: b.c");
}

TEST(FsToolsLsp, TypeScriptFilesShareOneServer) {
  REQUIRE_PEER("typescript-language-server");
  // The project's own node_modules comes first, and the system folders stay behind it because the
  // language server is a script that needs node.
  testsupport::ScopedEnv path("PATH", (testsupport::source_dir() / "node_modules" / ".bin").string() + ":" + system_path());
  TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  write_file(root / "tsconfig.json", R"({"compilerOptions":{"strict":true,"jsx":"react"}})");
  write_file(root / "b.ts", "export function greet(name: string): string {\n  return `hi ${name}`;\n}\n");
  write_file(root / "c.tsx", "import { greet } from \"./b\";\nexport const el = greet(\"y\");\n");
  FsTools tools(root);
  tools.set_lsp_timings({180s, 300ms, 3000ms});
  auto ts = ask(tools, lsp_args("documentSymbol", root / "b.ts"), "greet");
  EXPECT_NE(ts.text.find("greet"), std::string::npos) << ts.text;
  auto tsx = ask(tools, lsp_args("goToDefinition", root / "c.tsx", 2, 19), "b.ts");
  EXPECT_EQ(tsx.text, "b.ts:1:17");
  // .ts and .tsx lead to the same entry. Two servers would each hold their own copy of the
  // project.
  EXPECT_EQ(tools.lsp_servers(), (std::vector<std::string>{"typescript-language-server"}));
  // For a workspace search the file only selects the server by its type, so a path that was never
  // written must still work.
  Json ws{{"operation", "workspaceSymbol"}, {"filePath", (root / "never-written.ts").string()}, {"query", "greet"}};
  auto symbols = ask(tools, ws, "greet");
  EXPECT_FALSE(symbols.is_error) << symbols.text;
  EXPECT_NE(symbols.text.find("greet"), std::string::npos) << symbols.text;
  EXPECT_EQ(tools.run("lsp", lsp_args("hover", "../outside.ts")), (ToolOutput{"루트 밖 경로 거부", true}));
}

// ---- astgrep ----

Json ast_args(const std::string& pattern, const std::string& lang) { return Json{{"pattern", pattern}, {"lang", lang}}; }

// Search results, the narrowing by path and the refusals of the astgrep branch, compared as whole
// texts with their error flag.
TEST(FsToolsAstgrep, SearchAndOutput) {
  TempDir dir;
  const fs::path root = dir.path();
  write_file(root / "src" / "b.ts", "call(1);\nother();\ncall(2);\n");
  write_file(root / "a.js", "call(3);\n");
  write_file(root / ".hidden" / "h.ts", "call(4);\n");
  write_file(root / ".git" / "x.ts", "call(5);\n");
  write_file(root / "skip.py", "call(6)\n");
  FsTools tools(root);
  // A javascript search also covers .ts files, while the hidden folder, .git and the Python file
  // stay out. Files are sorted by path, each named once above its matches, which leaves 1 + 2 = 3
  // matches.
  EXPECT_EQ(tools.run("astgrep", ast_args("call($A)", "javascript")),
            (ToolOutput{"3 매치 찾음: call($A)\n  a.js:\n    1: call(3);\n  src/b.ts:\n    1: call(1);\n    3: call(2);", false}));
  // Finding nothing is a normal result, not an error.
  EXPECT_EQ(tools.run("astgrep", ast_args("call($A)", "go")), (ToolOutput{"검색 결과 없음: call($A)", false}));
  EXPECT_EQ(tools.run("astgrep", ast_args("x", "kotlin")),
            (ToolOutput{"지원하지 않는 언어: kotlin. 지원 언어: typescript, tsx, javascript, python, go, rust, bash, json, "
                        "ruby, c, cpp, css, html, yaml, markdown",
                        true}));
  Json scoped = ast_args("call($A)", "typescript");
  scoped["path"] = "src";
  // The path narrows the walk to src, so call(3) in a.js drops out of the count.
  EXPECT_EQ(tools.run("astgrep", scoped).text.rfind("2 매치 찾음", 0), 0u);
  // A file of the project is searched alone.
  scoped["path"] = "src/b.ts";
  EXPECT_EQ(tools.run("astgrep", scoped),
            (ToolOutput{"2 매치 찾음: call($A)\n  src/b.ts:\n    1: call(1);\n    3: call(2);", false}));
  scoped["path"] = "/";
  EXPECT_EQ(tools.run("astgrep", scoped), (ToolOutput{"루트 밖 경로 거부", true}));
  EXPECT_EQ(tools.run("astgrep", Json{{"lang", "go"}}), (ToolOutput{"pattern 누락", true}));
  EXPECT_EQ(tools.run("astgrep", Json{{"pattern", "x"}}), (ToolOutput{"lang 누락", true}));
}

// A file named alone is opened without waiting and read only when it is a regular file
// within the bound: a pipe without a writer would hold the turn for ever, and a huge
// file would be held whole.
TEST(FsToolsAstgrep, AFileNamedAloneIsReadOnlyWhenRegularAndWithinTheBound) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe.js").c_str(), 0600), 0);
  write_file(dir / "huge.js", "");
  // One byte more than 16 MiB, the smallest size that has to be refused.
  std::filesystem::resize_file(dir / "huge.js", (16u << 20) + 1);
  struct Case {
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"pipe.js", "일반 파일이 아님 — 파이프·장치·폴더는 읽지 않음 (멈추거나 끝나지 않을 수 있음)"},
      {"huge.js", "파일이 너무 큼 (16 MiB 초과)"},
  };
  FsTools tools(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Json args = ast_args("call($A)", "javascript");
    args["path"] = c.path;
    // The whole text is compared: unlike the lsp branch, nothing is put in front of the reason.
    EXPECT_EQ(tools.run("astgrep", args), (ToolOutput{c.expected, true}));
  }
}

TEST(FsToolsAstgrep, LimitOfOneHundred) {
  // 150 matches are cut to 100. Exactly 100 gives the same header, because reaching the limit
  // already counts as limited even when nothing was dropped.
  for (int n : {150, 100}) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < n; ++i) text += "call(" + std::to_string(i) + ");\n";
    write_file(dir / "m.js", text);
    auto out = FsTools(dir.path()).run("astgrep", ast_args("call($A)", "javascript"));
    EXPECT_EQ(out.text.rfind("100 매치 찾음 (100개로 제한): call($A)\n  m.js:\n    1: call(0);", 0), 0u) << n;
    // Header, file name and 100 matches are 102 lines, joined by 101 line breaks with none at the
    // end.
    EXPECT_EQ(std::count(out.text.begin(), out.text.end(), '\n'), 101) << n;
  }
}

TEST(FsToolsAstgrep, LimitKeepsTheFirstResultsInWalkOrderOnEveryRun) {
  TempDir dir;
  // 60 files of three matches each, in a few folders: the limit is reached inside the
  // 34th file in walk order, while the search runs on every core.
  for (int f = 0; f < 60; ++f) {
    // The folder is the file number modulo 4, so f00 and f04 share d0 and each folder gets 15
    // files.
    write_file(dir / fmt::format("d{}", f % 4) / fmt::format("f{:02}.js", f), "call(1);\ncall(2);\ncall(3);\n");
  }
  std::vector<std::string> walk_order;
  // The expected order is taken from the walk itself, since the order in which a folder yields its
  // entries should not be assumed here.
  base::walk(dir.path(), base::WalkOptions::structural(), [&](const base::WalkEntry& e) {
    if (e.type == base::WalkType::File) walk_order.emplace_back(e.rel);
    return true;
  });
  ASSERT_EQ(walk_order.size(), 60u);
  std::vector<std::pair<std::string, int>> first;  // (file, line), the first 100 in walk order
  for (size_t i = 0; first.size() < 100; ++i) {
    for (int line = 1; line <= 3 && first.size() < 100; ++line) first.emplace_back(walk_order[i], line);
  }
  // The walk order decides which matches are kept, but the output lists them by path and line, so
  // the sort must come after the cut.
  std::sort(first.begin(), first.end());
  std::string want = "100 매치 찾음 (100개로 제한): call($A)";
  for (size_t i = 0; i < first.size(); ++i) {
    if (i == 0 || first[i].first != first[i - 1].first) want += "\n  " + first[i].first + ":";
    // Line n of each file is call(n);, which is why the same number is printed twice.
    want += fmt::format("\n    {}: call({});", first[i].second, first[i].second);
  }
  FsTools tools(dir.path());
  // Threads finish in a different order each time, so a single run could pass by luck.
  for (int run = 0; run < 20; ++run) {
    EXPECT_EQ(tools.run("astgrep", ast_args("call($A)", "javascript")), (ToolOutput{want, false})) << run;
  }
}

TEST(FsToolsAstgrep, FileThatCannotBeSearchedIsLoggedAndSkipped) {
  // Logging is set up before the search so that the skipped file's line can be found among the
  // recent ones.
  braklog::init();
  TempDir dir;
  // A name that is not UTF-8 reaches the search as an empty path, which cannot be read.
  write_file(dir / "bad\xff.js", "call(1);\n");
  write_file(dir / "good.js", "call(2);\n");
  auto out = FsTools(dir.path()).run("astgrep", ast_args("call($A)", "javascript"));
  // The unreadable file neither fails the search nor adds to the count.
  EXPECT_EQ(out.text, "1 매치 찾음: call($A)\n  good.js:\n    1: call(2);");
  const auto lines = braklog::recent_lines();
  // The log shows the byte 0xFF as U+FFFD, so the line stays valid text and still tells which file
  // was skipped.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("astgrep parse error in bad\uFFFD.js: ") != std::string::npos;
  }));
}

}  // namespace
}  // namespace agent
