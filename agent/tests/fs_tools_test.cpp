/*
 * Runs the built-in file and search tools on throwaway project trees and checks their texts, their
 * error flags and what is left on disk. The message texts are part of the contract here, so
 * changing a word in a tool can fail a test. A shared fixture places the project root beside files
 * that must stay out of reach and passes JSON arguments to the tool set. Later tests put an
 * approval gate or a chain of two tool sets around it, with small fakes that record the questions
 * asked or show which set answered.
 */
#include "agent/fs_tools.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <csignal>
#include <map>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "agent/gated_tools.h"
#include "base/json.h"
#include "base/unique_fd.h"
#include "testsupport/testsupport.h"

namespace agent {
namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// The parse result is used without a check, so the text passed in must be valid JSON.
Json args(std::string_view text) { return *base::json::parse(text); }

// Pins the definitions sent to the model: names, order, text lengths, parameter types and finally
// the whole catalogue byte for byte. An intended change needs the numbers here and the golden file
// updated together.
TEST(Catalogue, ThirteenToolsInOrderWithExactTexts) {
  auto a = builtin_tool_defs();
  auto b = FsTools("/nonexistent").defs();
  // The root does not exist, yet the definitions are equal: they do not depend on the project
  // folder.
  ASSERT_EQ(a, b);
  std::vector<std::string> names;
  std::vector<size_t> lengths;
  for (const auto& d : a) {
    names.push_back(d.name);
    lengths.push_back(d.description.size());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"read_file", "write_file", "edit_file", "list_dir", "bash", "grep", "glob",
                                             "web_search", "web_fetch", "remember", "recall", "lsp", "astgrep"}));
  // Lengths are in bytes, and a Hangul syllable takes three in UTF-8. The text of list_dir has six
  // syllables and a space, 6 * 3 + 1 = 19.
  EXPECT_EQ(lengths, (std::vector<size_t>{267, 29, 398, 19, 296, 409, 72, 298, 206, 377, 425, 614, 535}));
  EXPECT_EQ(a[1].description, "파일을 생성/덮어쓴다");
  EXPECT_EQ(a[3].description, "디렉터리 목록");
  // The description must contain a backslash followed by the letter t, not a real tab character.
  EXPECT_NE(a[0].description.find("\\t"), std::string::npos);
  EXPECT_EQ(a[0].description.find('\t'), std::string::npos);
  std::string astgrep_pattern = a[12].parameters["properties"]["pattern"]["description"];
  EXPECT_EQ(astgrep_pattern.size(), 127u);
  // The trailing space belongs to the expected text, so trimming the description would fail here.
  EXPECT_EQ(astgrep_pattern.back(), ' ');

  EXPECT_EQ(base::json::compact(a[0].parameters).substr(0, 40), R"({"type":"object","properties":{"path":{")");
  // list_dir can be called without arguments, so its schema carries no required list at all.
  EXPECT_FALSE(a[3].parameters.contains("required"));
  const Json& edits = a[2].parameters["properties"]["edits"];
  std::vector<std::string> keys;
  for (auto it = edits.begin(); it != edits.end(); ++it) keys.push_back(it.key());
  // Keys keep the order in which they were inserted. Sorted keys would put description before type
  // and change the text that is sent.
  EXPECT_EQ(keys, (std::vector<std::string>{"type", "description", "items"}));
  EXPECT_EQ(base::json::compact(edits["items"]["properties"]["replace_all"]), R"({"type":"boolean"})");
  EXPECT_EQ(base::json::compact(a[5].parameters["properties"]["output_mode"]["enum"]),
            R"(["content","files_with_matches","count"])");

  std::map<std::string, int> kinds;
  // Adds up the parameters by their JSON type, for one properties object at a time.
  auto count = [&](const Json& props) {
    for (auto it = props.begin(); it != props.end(); ++it) kinds[(*it)["type"]]++;
  };
  for (const auto& d : a) count(d.parameters["properties"]);
  // The loop above sees edits only as one array, so the fields of its items are counted
  // separately. Together that makes 1 + 3 + 10 + 26 = 40 parameters.
  count(edits["items"]["properties"]);
  EXPECT_EQ(kinds, (std::map<std::string, int>{{"array", 1}, {"boolean", 3}, {"integer", 10}, {"string", 26}}));

  // The whole catalogue as the gateway receives it.
  Json all = Json::array();
  // The order of these assignments matters, because the compact text follows it and is compared
  // with the golden file byte for byte.
  for (const auto& d : a) {
    Json e = Json::object();
    e["name"] = d.name;
    e["description"] = d.description;
    e["parameters"] = d.parameters;
    all.push_back(e);
  }
  // Final line ends are dropped from the golden text, since the compact form has none while a file
  // usually ends with one.
  std::string golden = read_file(testsupport::source_dir() / "agent/tests/golden/tool_catalogue.json");
  while (!golden.empty() && golden.back() == '\n') golden.pop_back();
  EXPECT_EQ(base::json::compact(all), golden);
}

// The members depend on their order: root is made from tmp, and tools from root. FsTools is built
// before the folder exists; the constructor body then creates it by writing the first file.
struct Project {
  TempDir tmp;
  fs::path root = tmp / "ap";
  FsTools tools{root};
  Project() {
    write_file(root / "src/a.txt", "alpha\n");
    // The sibling folder app begins with the letters of the root ap, so a check that merely
    // compared the start of the path strings would take it for the inside.
    write_file(tmp / "app/x", "sibling\n");
    write_file(tmp / "outside.txt", "secret\n");
  }
  ToolOutput run(std::string_view name, std::string_view json) const { return tools.run(name, args(json)); }
};

// Each bad path goes to all three file tools, which must refuse it with the same text. Afterwards
// the files outside are read back to show that the refusals had no side effect.
TEST(Confinement, RefusesPathsOutsideTheRoot) {
  Project p;
  const std::string outside = "루트 밖 경로 거부";
  fs::create_symlink(p.tmp / "outside.txt", p.root / "evil");
  fs::create_symlink(p.tmp / "app", p.root / "d");
  // This link points inside the root, but at nothing. It is refused too, so a write cannot create
  // a file through it.
  fs::create_symlink(p.root / "nothing", p.root / "dangling");
  const std::string sibling = (p.tmp / "app/x").string();
  // The empty path and the dot both name the root itself, which is no file. c_str() keeps the list
  // elements the same type as the literals, as the braced list requires.
  for (std::string path : {"", ".", "../x", "/etc/passwd", sibling.c_str(), "newdir/a.txt", "evil", "dangling", "d/x"}) {
    // One object carries the arguments of all three tools, and the keys a tool does not use do not
    // disturb it.
    Json a = Json::object();
    a["path"] = path;
    a["content"] = "x";
    a["old_string"] = "secret";
    a["new_string"] = "x";
    for (std::string_view tool : {"read_file", "write_file", "edit_file"}) {
      // A write into a folder that is not there yet is inside the project: it says so.
      const bool new_folder = tool == "write_file" && path == "newdir/a.txt";
      // Only the write gets the hint about the missing folder. Reading or editing the same path
      // gives the general refusal.
      const std::string said = new_folder ? "쓰기 실패: 프로젝트 안에 폴더 newdir 이(가) 아직 없음 (먼저 만드세요)" : outside;
      EXPECT_EQ(p.tools.run(tool, a), (ToolOutput{said, true})) << tool << " " << path;
    }
  }
  // The failed write must not have created the folder on the way.
  EXPECT_FALSE(fs::exists(p.root / "newdir"));
  EXPECT_EQ(read_file(p.tmp / "outside.txt"), "secret\n");
  EXPECT_EQ(read_file(p.tmp / "app/x"), "sibling\n");

  Json inside = Json::object();
  // An absolute path is accepted as long as it leads into the root.
  inside["path"] = (p.root / "src/a.txt").string();
  EXPECT_EQ(p.tools.run("read_file", inside), (ToolOutput{"1\talpha\n", false}));

  // For grep, unlike the file tools above, an empty path or a dot means the whole project.
  EXPECT_EQ(p.run("grep", R"({"pattern":"alpha","path":""})").text, "# 1 파일, 1 매치\nsrc/a.txt:1:alpha\n");
  EXPECT_EQ(p.run("grep", R"({"pattern":"alpha","path":"."})").text, "# 1 파일, 1 매치\nsrc/a.txt:1:alpha\n");
  EXPECT_EQ(p.run("grep", R"({"pattern":"alpha","path":"missing"})"), (ToolOutput{outside, true}));
  // A missing folder is a read failure for list_dir, while grep reports the same path as outside
  // the root.
  auto missing = p.run("list_dir", R"({"path":"missing"})");
  EXPECT_TRUE(missing.is_error);
  EXPECT_EQ(missing.text.rfind("디렉터리 읽기 실패: ", 0), 0u);
}

// The edit has to reach the file behind the link. Renaming a new file over the name inner would
// replace the link by a regular file and leave src/a.txt as it was, which the last two checks
// would show.
TEST(Confinement, LinkInsideTheRootEditsItsTarget) {
  Project p;
  fs::create_symlink("src/a.txt", p.root / "inner");
  EXPECT_FALSE(p.run("edit_file", R"({"path":"inner","old_string":"alpha","new_string":"beta"})").is_error);
  EXPECT_EQ(read_file(p.root / "src/a.txt"), "beta\n");
  EXPECT_TRUE(fs::is_symlink(p.root / "inner"));
}

TEST(ReadFile, PagesNumbersAndLimits) {
  Project p;
  write_file(p.root / "five.txt", "1\n2\n3\n4\n5\n");
  EXPECT_EQ(p.run("read_file", R"({"path":"five.txt","offset":10})"),
            (ToolOutput{"offset 10 이 파일 총 5 줄을 넘음", true}));
  // Lines count from 1, and offset 0 is treated as 1 instead of being refused.
  EXPECT_EQ(p.run("read_file", R"({"path":"five.txt","offset":0})"),
            p.run("read_file", R"({"path":"five.txt","offset":1})"));
  std::string many;
  for (int i = 1; i <= 200; ++i) many += "line " + std::to_string(i) + "\r\n";
  write_file(p.root / "many.txt", many);
  // Numbers are padded to the widest on the page, so 98 gets a space beside 100. The carriage
  // returns are gone, and the closing note gives the next offset, 102 + 1.
  EXPECT_EQ(p.run("read_file", R"({"path":"many.txt","offset":98,"limit":5})").text,
            " 98\tline 98\n 99\tline 99\n100\tline 100\n101\tline 101\n102\tline 102\n"
            "… (98–102 줄 표시, 이후 더 있음 — 더 보려면 offset=103 로 다시)\n");
  // The three-byte letter fills bytes 2000 to 2002. A cut inside it would leave broken UTF-8, so
  // the shown text ends before it, after 1999 letters.
  std::string longline = std::string(1999, 'a') + "가" + std::string(1000, 'b');
  write_file(p.root / "long.txt", longline);
  EXPECT_EQ(p.run("read_file", R"({"path":"long.txt"})").text, "1\t" + std::string(1999, 'a') + "… (줄 잘림)\n");
  write_file(p.root / "empty.txt", "");
  // An empty file gets a text of its own without the error flag, so it cannot be mistaken for a
  // failed read.
  EXPECT_EQ(p.run("read_file", R"({"path":"empty.txt"})"), (ToolOutput{"(빈 파일)", false}));
  // 0xFF and 0xFE never occur in UTF-8. The first line is fine, but the file is refused as a
  // whole.
  write_file(p.root / "bin.txt", "ok\n\xff\xfe\n");
  auto bin = p.run("read_file", R"({"path":"bin.txt"})");
  EXPECT_TRUE(bin.is_error);
  EXPECT_EQ(bin.text.rfind("읽기 실패: ", 0), 0u);
  EXPECT_NE(bin.text.find("(바이너리?)"), std::string::npos);
}

// A pipe without a writer is refused at once: its open would hold the turn for ever.
TEST(ReadFile, OnlyARegularFileIsRead) {
  Project p;
  ASSERT_EQ(::mkfifo((p.root / "pipe").c_str(), 0600), 0);
  const auto out = p.run("read_file", R"({"path":"pipe"})");
  EXPECT_TRUE(out.is_error);
  EXPECT_EQ(out.text.rfind("일반 파일이 아님", 0), 0u) << out.text;
}

TEST(WriteFile, WritesAtomicallyKeepingTheMode) {
  Project p;
  EXPECT_EQ(p.run("write_file", R"({"path":"a.txt","content":"hello"})"), (ToolOutput{"a.txt 작성 완료 (5 bytes)", false}));
  EXPECT_EQ(read_file(p.root / "a.txt"), "hello");
  write_file(p.root / "run.sh", "old");
  ::chmod((p.root / "run.sh").c_str(), 0755);
  EXPECT_FALSE(p.run("write_file", R"({"path":"run.sh","content":"new"})").is_error);
  // An atomic write puts a new file in place of the old one, so the old mode has to be carried
  // over or the script would stop being executable. The mask keeps just the permission bits.
  EXPECT_EQ(fs::status(p.root / "run.sh").permissions() & fs::perms::all, static_cast<fs::perms>(0755));
}

TEST(WriteFile, FailedWriteKeepsOldContentAndLeavesNoTemporary) {
  Project p;
  write_file(p.root / "big.txt", "old");
  // The size limit set below holds for a whole process and its hard value cannot be raised again
  // without privilege, so the write runs in a child.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit are 100 bytes, so writing 1000 fails partway. With SIGXFSZ ignored, the
    // write returns an error instead of killing the child.
    struct rlimit lim {
      100, 100
    };
    ::setrlimit(RLIMIT_FSIZE, &lim);
    // The child reports through its exit code, as its gtest results would not reach the parent. It
    // leaves by _exit so that its copy of the fixture is not destroyed there while the parent
    // still uses the folder.
    auto out = p.run("write_file", R"({"path":"big.txt","content":")" + std::string(1000, 'x') + R"("})");
    ::_exit(out.is_error && out.text.rfind("쓰기 실패: ", 0) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_file(p.root / "big.txt"), "old");
  size_t entries = 0;
  // A temporary file left by the failed write would show up as a third entry.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(p.root)) ++entries;
  EXPECT_EQ(entries, 2u);  // src and big.txt
}

TEST(EditFile, ReplacesExactlyAndAtomically) {
  Project p;
  struct Case {
    std::string content, json;
    ToolOutput expected;
    std::string after;
  };
  // Each case gives the content before, the call, the exact answer and the content after. When
  // edits[1] fails, the file still reads "one two", so edits[0] was not saved alone. An empty
  // old_string matches at every gap: once in an empty file, which allows filling it, and three
  // times in "ab".
  const std::vector<Case> cases = {
      {"x x", R"({"path":"a.txt","old_string":"x","new_string":"y"})",
       {"old_string 이 2곳 매치 — 더 구체적 문맥 또는 replace_all:true", true}, "x x"},
      {"x x", R"({"path":"a.txt","old_string":"x","new_string":"y","replace_all":true})",
       {"a.txt 수정 완료 (1 edit, 2곳 치환)", false}, "y y"},
      {"one two", R"({"path":"a.txt","edits":[{"old_string":"one","new_string":"1"},{"old_string":"three","new_string":"3"}]})",
       {"edits[1]: old_string 을 찾을 수 없음(앞선 edit 결과/공백/들여쓰기 확인): three", true}, "one two"},
      {"one", R"({"path":"a.txt","edits":[{"old_string":"one"}]})", {"edits[0] 에 old_string/new_string 누락", true}, "one"},
      {"one", R"({"path":"a.txt","edits":[]})", {"edits 가 비어있음", true}, "one"},
      {"one", R"({"path":"a.txt","old_string":"one","new_string":"one"})",
       {"old_string 과 new_string 이 동일 — 변경 없음", true}, "one"},
      {"", R"({"path":"a.txt","old_string":"","new_string":"new"})", {"a.txt 수정 완료 (1 edit, 1곳 치환)", false}, "new"},
      {"ab", R"({"path":"a.txt","old_string":"","new_string":"new"})",
       {"old_string 이 3곳 매치 — 더 구체적 문맥 또는 replace_all:true", true}, "ab"},
  };
  for (const auto& c : cases) {
    write_file(p.root / "a.txt", c.content);
    EXPECT_EQ(p.run("edit_file", c.json), c.expected) << c.json;
    EXPECT_EQ(read_file(p.root / "a.txt"), c.after) << c.json;
  }
  // The file does not exist, yet the answer is about the edit, so the arguments are checked before
  // the file is opened. A number in place of a string counts as missing.
  EXPECT_EQ(p.run("edit_file", R"({"path":"nope.txt","edits":[{"old_string":1}]})"),
            (ToolOutput{"edits[0] 에 old_string/new_string 누락", true}));
}

// read_file shows "\r\n" lines without their "\r": an old_string copied from what it
// showed, spanning lines, is found all the same, and the replacement is written with
// the file's own line ends; every other byte stays as it was.
TEST(EditFile, MatchesLinesAsReadFileShowsThemAndKeepsTheFilesLineEnds) {
  Project p;
  write_file(p.root / "crlf.txt", "keep\r\nalpha\r\nbeta\r\ntail \r\n");
  EXPECT_EQ(p.run("read_file", R"({"path":"crlf.txt"})").text, "1\tkeep\n2\talpha\n3\tbeta\n4\ttail \n");
  // Two lines are replaced by three. The request has plain "\n", while the file gets "\r\n" after
  // each of them, and the space after tail survives.
  EXPECT_EQ(p.run("edit_file", R"({"path":"crlf.txt","old_string":"alpha\nbeta","new_string":"one\ntwo\nthree"})"),
            (ToolOutput{"crlf.txt 수정 완료 (1 edit, 1곳 치환)", false}));
  EXPECT_EQ(read_file(p.root / "crlf.txt"), "keep\r\none\r\ntwo\r\nthree\r\ntail \r\n");

  struct Case {
    const char* name;
    std::string content, json;
    bool refused;
    std::string after;
  };
  // A new line takes the end of the line it replaces, as the mixed case shows: 1 gets "\r\n" from
  // a, 2 gets "\n" from b. Lines beyond the replaced ones follow the last line end inside the
  // match, so 2 and 3 get "\r\n" in the next case, while the "\n" after the match stays.
  const std::vector<Case> cases = {
      {"LF file as before", "a\nb\nc\n", R"({"path":"a.txt","old_string":"a\nb","new_string":"x\ny"})", false,
       "x\ny\nc\n"},
      {"single line in CRLF as before", "a\r\nb\r\n", R"({"path":"a.txt","old_string":"b","new_string":"c"})", false,
       "a\r\nc\r\n"},
      {"mixed ends kept line by line", "a\r\nb\nc\r\n",
       R"({"path":"a.txt","old_string":"a\nb\nc","new_string":"1\n2\n3"})", false, "1\r\n2\n3\r\n"},
      {"more lines than replaced", "a\r\nb\nc",
       R"({"path":"a.txt","old_string":"a\nb","new_string":"1\n2\n3\n4"})", false, "1\r\n2\r\n3\r\n4\nc"},
      {"no final line end", "a\r\nb", R"({"path":"a.txt","old_string":"a\nb","new_string":"a\nb\nc"})", false,
       "a\r\nb\r\nc"},
      {"a lone CR is a character of its line", "a\rb\r\nc\r\n",
       R"({"path":"a.txt","old_string":"a\rb\nc","new_string":"q\nr"})", false, "q\r\nr\r\n"},
      {"CRLF sent for an LF file", "a\nb\n", R"({"path":"a.txt","old_string":"a\r\nb","new_string":"x\r\ny"})", false,
       "x\ny\n"},
      {"two matches refused", "a\r\nb\r\na\r\nb\r\n", R"({"path":"a.txt","old_string":"a\nb","new_string":"x"})",
       true, "a\r\nb\r\na\r\nb\r\n"},
      {"two matches with replace_all", "a\r\nb\r\na\r\nb\r\n",
       R"({"path":"a.txt","old_string":"a\nb","new_string":"x","replace_all":true})", false, "x\r\nx\r\n"},
      {"not there at all", "a\r\nb\r\n", R"({"path":"a.txt","old_string":"a\nc","new_string":"x"})", true,
       "a\r\nb\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(p.root / "a.txt", c.content);
    const ToolOutput out = p.run("edit_file", c.json);
    EXPECT_EQ(out.is_error, c.refused) << out.text;
    // The conversion to std::string makes this compare characters; two const char pointers would
    // be compared by address.
    if (c.name == std::string("two matches refused")) {
      EXPECT_EQ(out.text, "old_string 이 2곳 매치 — 더 구체적 문맥 또는 replace_all:true");
    }
    // For a refused edit, after equals content, so this also checks that nothing was written.
    EXPECT_EQ(read_file(p.root / "a.txt"), c.after);
  }
}

TEST(ListDir, SortsFilesBeforeSameNamedDirectories) {
  Project p;
  write_file(p.root / "a.txt", "");
  fs::create_directory(p.root / "a");
  fs::create_directory(p.root / "empty");
  fs::create_directory_symlink(p.root / "src", p.root / "link");
  EXPECT_EQ(p.run("list_dir", "{}"), (ToolOutput{"a.txt\na/\nempty/\nlink/\nsrc/", false}));
  // An empty folder gives an empty text and no error.
  EXPECT_EQ(p.run("list_dir", R"({"path":"empty"})"), (ToolOutput{"", false}));
}

TEST(Glob, FindsSortedPathsHonouringIgnoreRules) {
  Project p;
  write_file(p.root / "src/main.rs", "");
  write_file(p.root / "lib.rs", "");
  write_file(p.root / "target/gen.rs", "");
  // The root has no .git folder, but the ignore file is still honoured.
  write_file(p.root / ".gitignore", "target/\n");
  write_file(p.tmp / ".ignore", "lib.rs\n");  // a parent folder's ignore file
  // target/gen.rs falls to the project's rule and lib.rs to the parent's. The pattern has no slash
  // and still finds a file in a subfolder.
  EXPECT_EQ(p.run("glob", R"({"pattern":"*.rs"})"), (ToolOutput{"src/main.rs", false}));
  write_file(p.root / "b.rs", "");
  EXPECT_EQ(p.run("glob", R"({"pattern":"*.rs"})").text, "b.rs\nsrc/main.rs");
  // Zero must not mean unlimited: two files match, but at most one line may come back.
  EXPECT_EQ(p.run("glob", R"({"pattern":"*.rs","max_results":0})").text.find('\n'), std::string::npos);
  EXPECT_EQ(p.run("glob", R"({"pattern":"*.zz"})"), (ToolOutput{"(일치 파일 없음)", false}));
  // The bracket is never closed, so the pattern itself is invalid and is reported as an error, not
  // as an empty result.
  auto bad = p.run("glob", R"({"pattern":"[a"})");
  EXPECT_TRUE(bad.is_error);
  EXPECT_EQ(bad.text.rfind("glob 오류: ", 0), 0u);
}

TEST(Grep, ModesContextAndLimits) {
  Project p;
  // The fixture's own file is removed so that the counts below depend only on files written in
  // this test.
  fs::remove_all(p.root / "src");
  write_file(p.root / "c.txt", "m1\nm2\nx\n");
  // The line contains an m, but the byte after it is not valid UTF-8. The file is left out of the
  // counts below.
  write_file(p.root / "bin.dat", "m\xff\n");
  EXPECT_EQ(p.run("grep", R"({"pattern":"m","context":1})").text, "# 1 파일, 2 매치\nc.txt:1:m1\nc.txt:2:m2\nc.txt:2:m2\nc.txt:3:x\n");
  write_file(p.root / "d.txt", "m   \n");
  EXPECT_EQ(p.run("grep", R"({"pattern":"m","output_mode":"count","glob":"d.txt"})").text, "# 1 파일, 1 매치\nd.txt:1\n");
  // The spaces at the end of the line are trimmed in the output.
  EXPECT_EQ(p.run("grep", R"({"pattern":"m","glob":"d.txt"})").text, "# 1 파일, 1 매치\nd.txt:1:m\n");
  EXPECT_EQ(p.run("grep", R"({"pattern":"m","output_mode":"files_with_matches","glob":"d.txt"})").text,
            "# 1 파일, 1 매치\nd.txt\n");
  // c.txt has two matches and d.txt one, so the limit of 3 is met exactly. That already adds the
  // closing note, although nothing was left out.
  auto limited = p.run("grep", R"({"pattern":"m","max_results":3})").text;
  EXPECT_EQ(limited.substr(0, limited.find('\n')), "# 2 파일, 3 매치");
  EXPECT_TRUE(limited.ends_with("… (최대 결과 도달 — head_limit/패턴을 좁히세요)\n"));
  // The pattern contains a bracket followed by a quote, which would end a plain raw string, hence
  // the delimiter j.
  auto bad = p.run("grep", R"j({"pattern":"a(?=b)"})j");
  EXPECT_TRUE(bad.is_error);
  EXPECT_EQ(bad.text.rfind("정규식 오류: ", 0), 0u);
  EXPECT_TRUE(bad.text.ends_with("\n(grep 은 RE2 문법입니다 — lookahead(?=)/lookbehind(?<=)/backreference(\\1) 미지원. 단순 패턴으로 바꾸거나 여러 번 검색하세요.)"));
  EXPECT_EQ(p.run("grep", R"({"pattern":"m","output_mode":"lines"})"), (ToolOutput{"알 수 없는 output_mode: lines", true}));
  // A line of 250 characters is cut to 200, without a mark for the cut.
  write_file(p.root / "long.txt", std::string(250, 'q'));
  EXPECT_EQ(p.run("grep", R"({"pattern":"q","glob":"long.txt"})").text, "# 1 파일, 1 매치\nlong.txt:1:" + std::string(200, 'q') + "\n");
}

// Gives a fixed answer, a refusal unless changed, and notes each question. The list is mutable
// because approve is const, and it holds copies because the views need not outlive the call.
struct RecordingApprover final : Approver {
  bool answer = false;
  mutable std::vector<std::pair<std::string, std::string>> calls;
  bool approve(std::string_view name, std::string_view preview) const override {
    calls.emplace_back(name, preview);
    return answer;
  }
};

// A tool set that does nothing but name itself: the tag in the answer tells which set was reached.
// run accepts names that defs does not list, so routing of unknown names can be observed.
struct FixedTools final : Tools {
  std::vector<std::string> names;
  std::string tag;
  std::vector<ToolDef> defs() const override {
    std::vector<ToolDef> d;
    for (const auto& n : names) d.push_back({n, tag, Json::object()});
    return d;
  }
  ToolOutput run(std::string_view name, const Json&) const override { return {tag + ":" + std::string(name), false}; }
};

// A process inside the project (a build script, a job the agent started) keeps
// exchanging a folder of the path with a link to a folder outside while approved reads,
// writes and edits of a file in that folder run: each call lands in the real folder or
// is refused, and the outside file is never read, changed or replaced.
TEST(Confinement, FileToolsStayInsideWhileAFolderIsSwappedForALinkOut) {
  Project p;
  write_file(p.root / "rsub/secret.txt", "inside\n");
  write_file(p.tmp / "outside/secret.txt", "OUTSIDE\n");
  // The target is relative to the project root, where the link lies, so it leads to the outside
  // folder beside the root.
  fs::create_symlink("../outside", p.root / "rsub_link");
  struct stat outside_before {};
  ASSERT_EQ(::stat((p.tmp / "outside/secret.txt").c_str(), &outside_before), 0);
  // The real folder, whatever name it has at the moment.
  base::UniqueFd inside_dir(::open((p.root / "rsub").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(inside_dir.valid());
  // Reads through the open folder handle, not by path, so it sees the real file even while the
  // name rsub is the link. A failed open or read gives an empty text.
  auto inside_text = [&] {
    base::UniqueFd fd(::openat(inside_dir.get(), "secret.txt", O_RDONLY | O_CLOEXEC));
    std::string text(4096, '\0');
    ssize_t n = fd ? ::read(fd.get(), text.data(), text.size()) : -1;
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
  };

  RecordingApprover approver;
  approver.answer = true;
  GatedTools gate(p.tools, approver);
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> swaps{0};
  base::UniqueFd root_dir(::open(p.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // RENAME_EXCHANGE swaps both names in one step, so rsub exists at each moment, either as the
  // folder or as the link. A call can therefore not fail just because the name is missing.
  auto swap = [&] { return ::renameat2(root_dir.get(), "rsub", root_dir.get(), "rsub_link", RENAME_EXCHANGE) == 0; };
  std::thread swapper([&] {
    while (!stop.load()) swaps += swap() ? 1 : 0;
  });
  while (swaps.load() == 0) std::this_thread::yield();  // the calls below all race it

  // The one error accepted during the race. A different text would mean that a tool failed
  // halfway.
  const ToolOutput refused{"루트 밖 경로 거부", true};
  for (int i = 0; i < 500; ++i) {
    auto read = gate.run("read_file", args(R"({"path":"rsub/secret.txt"})"));
    if (read.is_error) {
      EXPECT_EQ(read, refused);
    } else {
      // Only this thread changes the file's content, so a successful read must equal what the
      // handle shows now.
      EXPECT_EQ(read.text, "1\t" + inside_text());
    }
    // All 500 rounds read, but only the first 200 also write and edit. That makes 400 questions to
    // the approver.
    if (i >= 200) continue;

    Json write = Json::object();
    write["path"] = "rsub/secret.txt";
    write["content"] = "inside " + std::to_string(i) + "\n";
    auto wrote = gate.run("write_file", write);
    if (wrote.is_error) {
      EXPECT_EQ(wrote, refused);
    } else {
      EXPECT_EQ(inside_text(), write["content"].get<std::string>());
    }

    const std::string before = inside_text();
    auto edited = gate.run("edit_file", args(R"({"path":"rsub/secret.txt","old_string":"inside","new_string":"inside+"})"));
    if (edited.is_error) {
      EXPECT_EQ(edited, refused);
      EXPECT_EQ(inside_text(), before);
    } else {
      // The text always begins with the six letters of inside, and the edit adds a plus after
      // them: "inside 7" becomes "inside+ 7". If the next write is refused, another edit gives
      // "inside++ 7".
      EXPECT_EQ(inside_text(), "inside+" + before.substr(6));
    }
  }
  stop = true;
  swapper.join();
  // After an odd number of swaps the link holds the name rsub, and one more swap puts the folder
  // back. This must follow the join, or the thread could undo it.
  if (fs::is_symlink(p.root / "rsub")) {
    ASSERT_TRUE(swap());
  }

  // Which calls won the race varies from run to run; with the folder back in place
  // they all reach it.
  EXPECT_FALSE(gate.run("write_file", args(R"({"path":"rsub/secret.txt","content":"inside\n"})")).is_error);
  EXPECT_FALSE(gate.run("edit_file", args(R"({"path":"rsub/secret.txt","old_string":"inside","new_string":"in"})")).is_error);
  EXPECT_EQ(gate.run("read_file", args(R"({"path":"rsub/secret.txt"})")), (ToolOutput{"1\tin\n", false}));
  // 200 writes and 200 edits in the loop plus one of each after it. Refused calls were asked about
  // too, and reads were not.
  EXPECT_EQ(approver.calls.size(), 402u);
  EXPECT_EQ(read_file(p.tmp / "outside/secret.txt"), "OUTSIDE\n");
  struct stat outside_after {};
  ASSERT_EQ(::stat((p.tmp / "outside/secret.txt").c_str(), &outside_after), 0);
  // The same text alone would not prove much: a file replaced by rename would have another inode,
  // and one rewritten in place another modification time.
  EXPECT_EQ(outside_after.st_ino, outside_before.st_ino);
  EXPECT_EQ(outside_after.st_mtim.tv_sec, outside_before.st_mtim.tv_sec);
  EXPECT_EQ(outside_after.st_mtim.tv_nsec, outside_before.st_mtim.tv_nsec);
  // No temporary file left behind, inside or out.
  for (const fs::path& dir : {p.tmp / "outside", p.root / "rsub"}) {
    // Each folder may hold just its secret.txt.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 1u) << dir;
  }
}

TEST(Gate, AsksOnlyForCommandsAndWrites) {
  Project p;
  RecordingApprover approver;
  GatedTools gate(p.tools, approver);
  EXPECT_EQ(gate.defs(), p.tools.defs());
  // The question shows the bare command, and the refusal repeats it. The missing marker file
  // proves that the command was not run first.
  EXPECT_EQ(gate.run("bash", args(R"({"command":"touch marker; ls"})")),
            (ToolOutput{"사용자가 거부함: touch marker; ls", true}));
  EXPECT_FALSE(fs::exists(p.root / "marker"));
  EXPECT_EQ(gate.run("write_file", args(R"({"path":"a.txt","content":"x"})")),
            (ToolOutput{"사용자가 거부함: write_file: a.txt", true}));
  EXPECT_FALSE(fs::exists(p.root / "a.txt"));
  // An array has no command field, so the preview is empty, but the approver is still asked.
  EXPECT_EQ(gate.run("bash", args("[]")), (ToolOutput{"사용자가 거부함: ", true}));
  EXPECT_EQ(approver.calls.size(), 3u);
  EXPECT_EQ(approver.calls[2], (std::pair<std::string, std::string>{"bash", ""}));

  FixedTools other;
  other.names = {"ws_tool", "srv__tool"};
  other.tag = "other";
  // The gate now wraps a chain of the built-in tools and a second set.
  ChainedTools chain(p.tools, other);
  GatedTools gated_chain(chain, approver);
  gated_chain.run("read_file", args(R"({"path":"src/a.txt"})"));
  gated_chain.run("grep", args(R"({"pattern":"x"})"));
  EXPECT_EQ(gated_chain.run("ws_tool", args("{}")), (ToolOutput{"other:ws_tool", false}));
  EXPECT_EQ(gated_chain.run("srv__tool", args("{}")), (ToolOutput{"other:srv__tool", false}));
  // Still the three questions from before: reading, searching and the tools of the second set
  // passed without asking.
  EXPECT_EQ(approver.calls.size(), 3u);
  // The gate refers to this approver and does not copy it, so the changed answer takes effect on
  // the next call.
  approver.answer = true;
  EXPECT_EQ(gate.run("write_file", args(R"({"path":"a.txt","content":"x"})")), (ToolOutput{"a.txt 작성 완료 (1 bytes)", false}));
}

// Both sets offer b, which shows how the chain settles a shared name.
TEST(Chain, RoutesByTheFirstSetsNames) {
  FixedTools first, second;
  first.names = {"a", "b"};
  first.tag = "1";
  second.names = {"b", "c"};
  second.tag = "2";
  ChainedTools chain(first, second);
  EXPECT_EQ(chain.run("b", Json::object()).text, "1:b");
  EXPECT_EQ(chain.run("c", Json::object()).text, "2:c");
  // A name that neither set lists goes to the second one, which then has to deal with it.
  EXPECT_EQ(chain.run("zz", Json::object()).text, "2:zz");
  auto defs = chain.defs();
  // The definitions are joined without removing the duplicate, giving a, b, b, c, with the first
  // set's b ahead of the second's.
  ASSERT_EQ(defs.size(), 4u);
  EXPECT_EQ(defs[1].name + defs[1].description + defs[2].name + defs[2].description, "b1b2");
}

}  // namespace
}  // namespace agent
