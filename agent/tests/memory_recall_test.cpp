/*
 * Tests the remember and recall tools through FsTools::run, along with the functions that read the
 * memory file back, against real files in temporary directories. The remember tests compare the
 * exact contents of .brackwin/memory.md after each call and cover repair, the length hint, links
 * and two writers at once. The recall tests point TRELVO_SERVICE_URL at a local HTTP server,
 * change its answer between calls and inspect the last request it received.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent/fs_tools.h"
#include "agent/memory.h"
#include "base/json.h"
#include "base/process.h"
#include "testsupport/http_server.h"
#include "testsupport/testsupport.h"

namespace agent {
namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// Dereferences the parse result unchecked, so the text passed in must be valid JSON.
Json args(std::string_view text) { return *base::json::parse(text); }
Json note(const std::string& n) { return Json{{"note", n}}; }

// Expected at the top of a new or blank file, but not added above existing notes, as the "- a"
// case below shows.
constexpr const char* kHeader = "# 프로젝트 메모리 (brackwin)\n\n";
constexpr const char* kHint =
    "\n(메모리가 길어졌습니다 — .brackwin/memory.md 를 read_file 후 중복·오래된 항목을 정리/요약해 edit_file 로 줄여주세요.)";

TEST(Remember, CreatesAppendsAndRepairs) {
  TempDir tmp;
  FsTools tools(tmp.path());
  const fs::path file = tmp / ".brackwin" / "memory.md";
  EXPECT_EQ(tools.run("remember", note("  note ")), (ToolOutput{"메모리에 저장: note", false}));
  EXPECT_EQ(read_file(file), std::string(kHeader) + "- note\n");
  EXPECT_EQ(tools.run("remember", note("second")).text, "메모리에 저장: second");
  EXPECT_EQ(read_file(file), std::string(kHeader) + "- note\n- second\n");

  // A file of nothing but whitespace is treated as new and gets the header. "- a" lacks its final
  // line feed, so one has to go in before the note, or the two would join as "- a- x".
  struct Case {
    const char* before;
    std::string after;
  } cases[] = {
      {" \n\t\n", std::string(kHeader) + "- x\n"},
      {"- a", "- a\n- x\n"},
  };
  for (const auto& c : cases) {
    write_file(file, c.before);
    EXPECT_FALSE(tools.run("remember", note("x")).is_error);
    EXPECT_EQ(read_file(file), c.after) << c.before;
  }
  // Not UTF-8: a fresh file, the old bytes kept aside.
  write_file(file, "- a\xff\n");
  EXPECT_FALSE(tools.run("remember", note("x")).is_error);
  EXPECT_EQ(read_file(file), std::string(kHeader) + "- x\n");
  bool kept = false;
  for (const auto& e : fs::directory_iterator(file.parent_path())) {
    // The rest of the name after the prefix is not fixed, so the directory is searched; rfind from
    // position 0 is a starts-with test.
    if (e.path().filename().string().rfind("memory.md.corrupt-", 0) == 0) kept = read_file(e.path()) == "- a\xff\n";
  }
  EXPECT_TRUE(kept);
  EXPECT_EQ(tools.run("remember", note("   ")), (ToolOutput{"빈 메모는 저장하지 않습니다", true}));
  EXPECT_EQ(tools.run("remember", Json::object()), (ToolOutput{"note 누락", true}));
}

TEST(Remember, LengthHintPastEightThousandBytes) {
  TempDir tmp;
  FsTools tools(tmp.path());
  const fs::path file = tmp / ".brackwin" / "memory.md";
  // The note line "- x\n" is four bytes.
  write_file(file, std::string(7995, 'a') + "\n");
  // 7995 letters and a line feed are 7996 bytes; the note brings the file to exactly 8000, which
  // gives no hint yet.
  EXPECT_EQ(tools.run("remember", note("x")).text, "메모리에 저장: x");
  EXPECT_EQ(fs::file_size(file), 8000u);
  // This note takes the file to 8004 bytes, and the hint follows the usual reply instead of
  // replacing it.
  EXPECT_EQ(tools.run("remember", note("y")).text, std::string("메모리에 저장: y") + kHint);
}

TEST(Remember, KeepsTheModeAndRefusesLinksOutOfTheRoot) {
  TempDir tmp;
  // The root is a subdirectory, so that the link targets below can lie outside it and still be
  // inside the temporary directory.
  const fs::path root = tmp / "p";
  const fs::path file = root / ".brackwin" / "memory.md";
  write_file(file, "- old\n");
  ::chmod(file.c_str(), 0640);
  FsTools tools(root);
  ASSERT_FALSE(tools.run("remember", note("n")).is_error);
  EXPECT_FALSE(fs::exists(root / ".brackwin" / "memory.md.lock"));  // released
  struct stat st {};
  ::stat(file.c_str(), &st);
  // With the common umask of 022 a newly made file would be 0644, so a save that swapped in a new
  // file without carrying the mode over would show here.
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  write_file(tmp / "outside.md", "secret\n");
  fs::remove(file);
  // The link itself lies inside the root and only its target is outside, so a check of the path's
  // text alone would let the write through.
  fs::create_symlink(tmp / "outside.md", file);
  EXPECT_EQ(tools.run("remember", note("n")), (ToolOutput{"메모리 저장 실패: 루트 밖 경로 거부", true}));
  EXPECT_EQ(read_file(tmp / "outside.md"), "secret\n");
  EXPECT_EQ(memory::read_memory(root), std::nullopt);  // not sent to the model either

  const fs::path root2 = tmp / "q";
  fs::create_directories(root2);
  fs::create_directories(tmp / "elsewhere");
  // Here the directory is the link and no memory file exists yet, so the refusal has to come
  // before anything is created.
  fs::create_symlink(tmp / "elsewhere", root2 / ".brackwin");
  EXPECT_EQ(FsTools(root2).run("remember", note("n")).text, "메모리 저장 실패: 루트 밖 경로 거부");
  EXPECT_FALSE(fs::exists(tmp / "elsewhere" / "memory.md"));
  EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));  // no lock file made there either
}

TEST(Remember, TwoProcessesLoseNoNote) {
  TempDir tmp;
  const fs::path root = tmp.path();
  std::vector<pid_t> kids;
  for (int p = 0; p < 2; ++p) {
    // Each child builds its own FsTools, so the two writers share nothing but the files on disk.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      FsTools tools(root);
      int bad = 0;
      // A gtest failure recorded in the child would not reach the parent, so errors are counted
      // and passed on as the exit status. Leaving through _exit keeps the child out of the rest of
      // the test and skips the exit handlers it inherited.
      for (int i = 0; i < 100; ++i) bad += tools.run("remember", note(fmt::format("p{} n{}", p, i))).is_error;
      ::_exit(bad == 0 ? 0 : 1);
    }
    kids.push_back(pid);
  }
  for (pid_t k : kids) {
    int status = 0;
    ::waitpid(k, &status, 0);
    // WIFEXITED comes first because a child killed by a signal has no exit status to read.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string text = read_file(root / ".brackwin" / "memory.md");
  size_t notes = 0, headers = 0;
  // The line feed in the pattern means that a note glued to the line before it is not counted. Two
  // processes with 100 notes each give 200.
  for (size_t pos = 0; (pos = text.find("\n- p", pos)) != std::string::npos; ++pos) ++notes;
  // Both children may find the file missing at the start, yet only one of them may write the
  // header.
  for (size_t pos = 0; (pos = text.find("# 프로젝트 메모리", pos)) != std::string::npos; ++pos) ++headers;
  EXPECT_EQ(notes, 200u);
  EXPECT_EQ(headers, 1u);
}

TEST(PromptMemory, TrimsAndKeepsTheTail) {
  TempDir tmp;
  const fs::path file = tmp / ".brackwin" / "memory.md";
  EXPECT_EQ(memory::prompt_memory(tmp.path()), std::nullopt);
  write_file(file, "  \n");
  EXPECT_EQ(memory::prompt_memory(tmp.path()), std::nullopt);
  write_file(file, "\n- a\n");
  EXPECT_EQ(memory::prompt_memory(tmp.path()), "- a");
  std::string big;
  for (int i = 0; i < 1000; ++i) big += fmt::format("- note {:04}\n", i);  // 12 bytes a line
  write_file(file, big);
  auto text = memory::prompt_memory(tmp.path());
  ASSERT_TRUE(text);
  EXPECT_EQ(text->rfind("…(오래된 메모리 생략)\n- note 0500\n", 0), 0u);
  EXPECT_EQ(text->substr(text->size() - 11), "- note 0999");
}

// ---- recall ----

struct RecallFixture {
  // The handler reads body and status at each request, so a test can change them between calls.
  // Both are declared before the server, so they exist before it starts and are destroyed after
  // it.
  std::string body = R"({"injection":"  remembered  "})";
  int status = 200;
  testsupport::HttpServer server{[this](const testsupport::HttpRequest&, testsupport::HttpConnection& c) {
    c.respond(status, body, {}, "application/json");
  }};
};

TEST(Recall, RequestShapeAndAnswers) {
  RecallFixture fx;
  TempDir tmp;
  const fs::path root = tmp / "my-project";
  fs::create_directories(root);
  FsTools tools(root);
  {
    // Without a service address, recall says that it is off as an ordinary answer, not as an
    // error.
    testsupport::ScopedEnv unset("TRELVO_SERVICE_URL", std::nullopt);
    EXPECT_EQ(tools.run("recall", args(R"({"query":"q"})")),
              (ToolOutput{"(TRELVO 회상 비활성 — TRELVO_SERVICE_URL 미설정)", false}));
  }
  // The extra slashes must not reach the request: the target expected below is exactly "/recall".
  testsupport::ScopedEnv url("TRELVO_SERVICE_URL", fx.server.url() + "//");
  testsupport::ScopedEnv repo("TRELVO_REPO_ID", std::nullopt);
  // The query is trimmed, and k is held between 1 and 20, with 5 when it is absent: 0 becomes 1
  // and 50 becomes 20. With TRELVO_REPO_ID unset, repo_id is the root directory's name. Bodies are
  // compared as text, so key order counts too.
  struct Case {
    const char* arguments;
    const char* body_sent;
  } cases[] = {
      {R"({"query":" how? ","k":0})", R"({"query":"how?","repo_id":"my-project","k":1})"},
      {R"({"query":"q","k":50})", R"({"query":"q","repo_id":"my-project","k":20})"},
      {R"({"query":"q"})", R"({"query":"q","repo_id":"my-project","k":5})"},
  };
  for (const auto& c : cases) {
    // Unlike the query, the injected text comes back with its spaces intact.
    EXPECT_EQ(tools.run("recall", args(c.arguments)), (ToolOutput{"  remembered  ", false}));
    auto reqs = fx.server.requests();
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs.back().method, "POST");
    EXPECT_EQ(reqs.back().target, "/recall");
    EXPECT_EQ(reqs.back().body, c.body_sent);
    EXPECT_FALSE(reqs.back().header("Authorization").has_value());
  }
  {
    testsupport::ScopedEnv id("TRELVO_REPO_ID", "fixed");
    (void)tools.run("recall", args(R"({"query":"q"})"));
    EXPECT_EQ(fx.server.requests().back().body, R"({"query":"q","repo_id":"fixed","k":5})");
  }
  // A blank or absent injection means that nothing was found and is no error. A 500 is an error
  // even though its body holds a usable injection.
  struct Answer {
    int status;
    const char* body;
    std::string text_prefix;
    bool is_error;
  } answers[] = {
      {200, R"({"injection":"   "})", "(회상된 관련 메모리 없음)", false},
      {200, R"({"other":1})", "(회상된 관련 메모리 없음)", false},
      {500, R"({"injection":"x"})", "TRELVO 회상 실패: ", true},
      {200, "not json", "TRELVO 응답 파싱 실패: ", true},
  };
  for (const auto& a : answers) {
    fx.status = a.status;
    fx.body = a.body;
    auto out = tools.run("recall", args(R"({"query":"q"})"));
    EXPECT_EQ(out.text.rfind(a.text_prefix, 0), 0u) << out.text;
    EXPECT_EQ(out.is_error, a.is_error) << a.body;
  }
  EXPECT_EQ(tools.run("recall", args(R"({"query":"  "})")), (ToolOutput{"빈 쿼리는 검색하지 않습니다", true}));
  EXPECT_EQ(tools.run("recall", Json::object()), (ToolOutput{"query 누락", true}));
}

}  // namespace
}  // namespace agent
