/*
 * Tests the MCP client from configuration parsing to process cleanup, and the consent question
 * that comes before a project's servers start. Most cases launch this same executable as a
 * scripted server, call tools as `server__tool` and compare the exact text that comes back; the
 * matching of responses is also tested alone, over lines held in memory. A few cases talk to real
 * Node programs, named by REQUIRE_PEER. In the consent cases an approver records the questions
 * while the answers live in a store on disk, so the order of the calls inside a test matters.
 */
#include "agent/mcp.h"

#include <dirent.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "agent/mcp_consent.h"
#include "agent/tests/mcp_fake_server.h"
#include "base/json.h"
#include "base/piped_child.h"
#include "braklog/braklog.h"
#include "testsupport/scoped_cwd.h"
#include "testsupport/testsupport.h"

namespace agent::mcp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::TempDir;
using ::testing::HasSubstr;

// Dereferences the result unchecked, so it is only for literals known to be valid JSON.
Json parse(std::string_view text) { return *base::json::parse(text); }

// Splits the fake server's argv into command and arguments. args[0] is therefore the flag and
// args[1] the log path or "-", which a later test relies on when it builds its own configuration.
McpServerConfig fake(std::string name, const fs::path& log = {}, std::vector<std::string> extra = {}) {
  auto argv = testing::fake_mcp_argv(log, extra);
  McpServerConfig c;
  c.name = std::move(name);
  c.command = argv[0];
  c.args.assign(argv.begin() + 1, argv.end());
  return c;
}

// A file that cannot be opened gives an empty list, which then fails the caller's comparison.
std::vector<std::string> lines_of(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Polls up to 2000 times with 5 ms between tries, so it gives up after about 10 seconds, but
// returns as soon as the condition holds. The last call covers a change during the final sleep.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

// Looks through every process in /proc for one whose process group is pgid. Zombies count as
// present too, because the state letter is read but not judged.
bool group_gone(pid_t pgid) {
  DIR* d = opendir("/proc");
  bool found = false;
  while (dirent* e = readdir(d)) {
    // atoi gives 0 for entries that are not processes, such as "self" or "meminfo".
    const pid_t pid = static_cast<pid_t>(atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The program name stands in parentheses and may itself hold spaces or ')', so the fields are
    // counted from the last one. "12 (a) b) S 1 12" leaves " S 1 12": state S, parent 1, group 12.
    // A process that ended since readdir leaves empty text and is skipped.
    size_t paren = text.rfind(')');
    if (paren == std::string::npos) continue;
    int ppid = 0, pgrp = 0;
    char state = 0;
    if (sscanf(text.c_str() + paren + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 && pgrp == pgid) found = true;
  }
  closedir(d);
  return !found;
}

// Servers come out in name order whatever the order in the file. JSON without a usable
// "mcpServers" means no servers, while a single server without a command rejects the whole file,
// including the valid "ok" beside it.
TEST(McpConfig, FileShapes) {
  struct Case {
    const char* text;
    std::vector<std::string> names;
    const char* error;  // outermost message, or nullptr
  } cases[] = {
      {R"({"mcpServers":{"b":{"command":"x"},"a":{"command":"y"}}})", {"a", "b"}, nullptr},
      {R"({"other":1})", {}, nullptr},
      {R"([{"mcpServers":{}}])", {}, nullptr},
      {R"({"mcpServers":{"ok":{"command":"c"},"x":{"args":[]}}})", {}, "MCP 서버 'x': command 필수"},
      {R"({"mcpServers":{"x":"cmd"}})", {}, "MCP 서버 'x': command 필수"},
      {"{not json", {}, "mcp.json 파싱 실패"},
  };
  for (const auto& c : cases) {
    auto config = McpConfig::parse(c.text);
    if (c.error) {
      ASSERT_FALSE(config.ok()) << c.text;
      EXPECT_EQ(config.error().outermost(), c.error) << c.text;
      continue;
    }
    ASSERT_TRUE(config.ok()) << c.text;
    std::vector<std::string> names;
    for (const auto& s : config->servers) names.push_back(s.name);
    EXPECT_EQ(names, c.names) << c.text;
  }
  // Values that are not strings are dropped, not converted: 1 disappears from the arguments and B
  // from the environment, and neither is an error.
  auto typed = McpConfig::parse(R"({"mcpServers":{"s":{"command":"c","args":["x",1,"y"],"env":{"B":2,"A":"1"}}}})");
  ASSERT_TRUE(typed.ok());
  EXPECT_EQ(typed->servers[0].args, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(typed->servers[0].env, (std::map<std::string, std::string>{{"A", "1"}}));

  TempDir tmp;
  // A missing file is the normal case of a project without servers, so it loads as an empty
  // configuration.
  auto missing = McpConfig::load(tmp / "none.json");
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->servers.empty());
}

// A configuration that is not a regular file, or is huge, is refused at once, never read:
// a pipe without a writer would hold the window's /mcp (or a turn) for ever.
TEST(McpConfig, OnlyARegularFileWithinItsBoundIsRead) {
  TempDir tmp;
  ASSERT_EQ(::mkfifo((tmp / "pipe.json").c_str(), 0600), 0);
  // This device never reports an end of file, so reading all of it would not finish.
  std::filesystem::create_symlink("/dev/zero", tmp / "zero.json");
  testsupport::write_file(tmp / "huge.json", "");
  // One byte over the limit. The file is grown by setting its size, so no megabyte of data has to
  // be written.
  std::filesystem::resize_file(tmp / "huge.json", kConfigLimit + 1);
  struct Case {
    const char* name;
    const char* says;
  };
  for (const Case c : {Case{"pipe.json", "not a regular file"}, Case{"zero.json", "not a regular file"},
                       Case{"huge.json", "larger than 1024 KiB"}}) {
    SCOPED_TRACE(c.name);
    auto config = McpConfig::load(tmp / c.name);
    ASSERT_FALSE(config.ok());
    EXPECT_THAT(config.error().chain(), HasSubstr(c.says));
    // The consent path has its own loader, which must refuse the same files for the same reasons.
    auto consent = load_config(tmp / c.name);
    ASSERT_FALSE(consent.ok());
    EXPECT_THAT(consent.error().chain(), HasSubstr(c.says));
  }
}

// Compares the exact lines sent, so key order, compact form and numbering are all fixed here.
// Requests count 1, 2, 3, and the notification between them has no id and uses up no number. The
// log is complete when run returns, since the server records each line before answering it.
TEST(McpClient, WireOrderOfAFirstExchange) {
  TempDir tmp;
  McpConfig config;
  config.servers.push_back(fake("fs", tmp / "wire.log"));
  McpTools tools = McpTools::connect_all(config);
  ASSERT_EQ(tools.server_count(), 1u);
  auto out = tools.run("fs__echo", parse(R"({"message":"hi"})"));
  EXPECT_EQ(out, (ToolOutput{"hi", false}));
  EXPECT_EQ(lines_of(tmp / "wire.log"),
            (std::vector<std::string>{
                R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"brackwin","version":"0.1.0"}}})",
                R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})",
                R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{}})",
                R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo","arguments":{"message":"hi"}}})",
            }));
}

TEST(McpClient, ServersInNameOrderWithArgumentsEnvironmentAndNames) {
  TempDir tmp;
  auto b = fake("b", {}, {"x", "y"});
  b.env = {{"A", "1"}};
  // "b" is written before "a" to show that connecting follows name order. The flag and the log
  // placeholder come first in both argument lists; what follows them reaches the server as extras.
  auto text = base::json::compact(Json{
      {"mcpServers",
       Json{{"b", Json{{"command", b.command}, {"args", Json::array({b.args[0], b.args[1], "x", 1, "y"})},
                       {"env", Json{{"A", "1"}, {"B", 2}}}}},
            {"a", Json{{"command", b.command}, {"args", Json::array({b.args[0], b.args[1]})}}}}}});
  auto config = McpConfig::parse(text);
  ASSERT_TRUE(config.ok());
  McpTools tools = McpTools::connect_all(*config);
  EXPECT_EQ(tools.server_names(), (std::vector<std::string>{"a", "b"}));
  auto defs = tools.defs();
  ASSERT_EQ(defs.size(), 6u);  // three tools each; the nameless entry is skipped
  EXPECT_EQ(defs[0].name, "a__read");
  EXPECT_EQ(defs[0].description, "reads");
  // The two cases differ on purpose: a missing schema is replaced by the smallest object schema,
  // while an explicit null is passed on as null.
  EXPECT_EQ(defs[1].parameters, parse(R"({"type":"object"})"));  // no inputSchema
  EXPECT_TRUE(defs[2].parameters.is_null());                      // inputSchema null
  EXPECT_EQ(defs[3].name, "b__read");

  // The number 1 between "x" and "y" was dropped when the configuration was parsed.
  EXPECT_EQ(tools.run("b__argv", Json::object()).text, "x,y");
  EXPECT_EQ(tools.run("b__env", Json::object()).text, "A=1,B=unset");
  // A badly formed name and an unknown server both come back as ordinary tool output with the
  // error flag set, so the caller has one path for all failures.
  EXPECT_EQ(tools.run("noprefix", Json::object()), (ToolOutput{"MCP 툴 이름 형식 오류(서버 prefix 없음): noprefix", true}));
  EXPECT_EQ(tools.run("zz__read", Json::object()), (ToolOutput{"MCP 서버 없음: zz", true}));

  // A server whose name holds "__" offers tools that no call can reach.
  McpConfig odd;
  odd.servers.push_back(fake("x__y"));
  McpTools odd_tools = McpTools::connect_all(odd);
  EXPECT_EQ(odd_tools.defs()[0].name, "x__y__read");
  // The name is split at the first "__": "x__y__read" becomes server "x" and tool "y__read", and
  // there is no server "x".
  EXPECT_EQ(odd_tools.run("x__y__read", Json::object()), (ToolOutput{"MCP 서버 없음: x", true}));
}

TEST(McpClient, ServerBehaviours) {
  McpConfig config;
  config.servers.push_back(fake("s"));
  ConnectOptions options;
  // Long enough for a fake server to start on a loaded machine; the time-out text still
  // names the configured 60 s.
  options.wait = 3s;
  McpTools tools = McpTools::connect_all(config, options);
  ASSERT_EQ(tools.server_count(), 1u);
  // All rows share one server process, so their order is part of the test. "late" must stand
  // directly before "echo", which receives the held answer first, and "exit" must be last because
  // it ends the process. The rows after "stringid" also show that a call that timed out leaves the
  // connection usable.
  struct Case {
    const char* tool;
    ToolOutput expected;
  } cases[] = {
      {"log", {"after log", false}},
      {"stringid", {"MCP 호출 실패: MCP 응답 타임아웃 (method=tools/call, 60s)", true}},
      {"error", {R"(MCP 호출 실패: MCP 오류 (method=tools/call): {"code":-32000,"message":"boom"})", true}},
      {"content", {"a\nb", true}},
      {"empty", {"", false}},
      {"late", {"MCP 호출 실패: MCP 응답 타임아웃 (method=tools/call, 60s)", true}},
      // The late answer arrives first and is discarded as not matching.
      {"echo", {"", false}},
      {"exit", {"MCP 호출 실패: MCP stdout 종료 (method=tools/call)", true}},
  };
  // No row sends arguments, so "echo" rightly answers with empty text; accepting the held answer
  // by mistake would show "late" instead. For "content" the two texts are joined by a newline and
  // the image between them is left out.
  for (const auto& c : cases) {
    auto out = tools.run(std::string("s__") + c.tool, Json::object());
    EXPECT_EQ(out.text, c.expected.text) << c.tool;
    EXPECT_EQ(out.is_error, c.expected.is_error) << c.tool;
  }
  // After the server is gone, either the closed output or the broken pipe is noticed
  // first; both fail at once.
  auto after = tools.run("s__echo", Json::object());
  EXPECT_TRUE(after.is_error);
  // rfind with position 0 can match only at the very start, so this tests for a prefix.
  EXPECT_EQ(after.text.rfind("MCP 호출 실패: ", 0), 0u) << after.text;
}

// The response matching alone, over scripted lines: `lines` ends with the end of output
// unless `then_timeout`.
TEST(McpClient, ResponseMatchingOverALineSource) {
  // `consumed` counts every read of the source, including the one that meets the end or the
  // time-out: one foreign line and then the end makes 2. In the second row six lines are skipped
  // and the seventh has id 7 but no result, which counts as null, so 7 reads. An error takes
  // precedence over a result in the same line. `closed` tells a stream that has ended from one
  // that was merely slow.
  struct Case {
    std::vector<std::string> lines;
    bool then_timeout;
    std::string want;  // compact result, or "!" + the error text
    size_t consumed;
    bool closed;
  } cases[] = {
      {{R"({"jsonrpc":"2.0","id":7,"result":{"a":1}})"}, false, R"({"a":1})", 1, false},
      // Noise, another id, a string id, a float id and a notification are skipped.
      {{"not json", "[7]", R"({"id":6,"result":1})", R"({"id":"7","result":2})", R"({"id":7.0,"result":3})",
        R"({"method":"x"})", R"(  {"id":7}  )"},
       false, "null", 7, false},
      {{R"({"id":7,"error":{"code":1},"result":5})"}, false, R"(!MCP 오류 (method=m): {"code":1})", 1, false},
      {{R"({"id":6,"result":1})"}, false, "!MCP stdout 종료 (method=m)", 2, true},
      {{R"({"id":6,"result":1})"}, true, "!MCP 응답 타임아웃 (method=m, 60s)", 2, false},
      // A line that is not UTF-8 ends the stream, even with the answer after it.
      {{"\xff", R"({"id":7,"result":1})"}, false, "!MCP stdout 종료 (method=m)", 1, true},
  };
  for (const auto& c : cases) {
    size_t next = 0;
    // Hands out the lines in turn, then gives either a time-out error or an empty optional, which
    // stands for the end of output. `next` also grows on that last read, so it may pass the number
    // of lines.
    const LineSource source = [&]() -> base::Result<std::optional<std::string>> {
      if (next < c.lines.size()) return std::optional<std::string>(c.lines[next++]);
      ++next;
      if (c.then_timeout) return base::Error("read line timed out", base::ErrorKind::Timeout);
      return std::optional<std::string>();
    };
    // Belongs to the stream and not to a single call: await_response sets it at the end of the
    // stream, and the next call must find it set.
    bool closed = false;
    auto got = await_response(source, 7, "m", closed);
    // Folds success and failure into one string for the table. Compact JSON cannot begin with "!",
    // so the two cannot be confused.
    EXPECT_EQ(got.ok() ? base::json::compact(*got) : "!" + got.error().outermost(), c.want) << c.lines.front();
    EXPECT_EQ(next, c.consumed) << c.lines.front();
    EXPECT_EQ(closed, c.closed) << c.lines.front();
    if (closed) {
      // A closed stream fails at once, reading nothing more.
      const size_t before = next;
      // Uses a new id to show that the refusal comes from the closed stream and not from the
      // earlier request.
      EXPECT_FALSE(await_response(source, 8, "m", closed).ok());
      EXPECT_EQ(next, before);
    }
  }
}

// What the reader keeps of a server's output between calls: answers, and a line that is
// not text (it ends the stream); notifications and requests of the server are dropped as
// they arrive, so a server sending them without end takes no memory.
TEST(McpClient, OnlyLinesACallMayAwaitAreKept) {
  // The line is judged by its shape alone, because the filter is not told which id is awaited. The
  // answer with the string id "7" is therefore kept here, although the matching above would skip
  // it. An id together with a method marks a request and is dropped.
  struct Case {
    const char* line;
    bool kept;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":7,"result":{}})", true},
      {R"({"jsonrpc":"2.0","id":"7","error":{"code":1}})", true},
      {"\xff", true},
      {R"({"jsonrpc":"2.0","method":"notifications/message","params":{}})", false},
      // A request of the server to the client is never answered here.
      {R"({"jsonrpc":"2.0","id":1,"method":"roots/list"})", false},
      {"not json", false},
      {"[7]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(awaited_line(c.line), c.kept) << c.line;
}

// The expected text names the closed output and not a time-out, so the end of the pipe itself must
// end the call.
TEST(McpClient, ExitMidCallFailsWithoutWaitingForTheDeadline) {
  McpConfig config;
  config.servers.push_back(fake("s"));
  ConnectOptions options;
  options.wait = std::chrono::hours(1);  // a wait for the deadline would hang the test
  McpTools tools = McpTools::connect_all(config, options);
  EXPECT_EQ(tools.run("s__exit", Json::object()).text, "MCP 호출 실패: MCP stdout 종료 (method=tools/call)");
}

TEST(McpClient, SilentServerIsSkippedAndDropLeavesNoProcess) {
  McpConfig config;
  // Three fates in one configuration: "a" never answers and uses up its wait, "b" connects, and
  // "c" gets through initialize but refuses to list its tools. The failures must cost only their
  // own servers.
  config.servers.push_back(fake("a", {}, {"--noinit"}));
  config.servers.push_back(fake("b"));
  config.servers.push_back(fake("c", {}, {"--nolist"}));
  ConnectOptions options;
  options.wait = 3s;  // long enough for "b" to start on a loaded machine
  pid_t pid = -1;
  {
    // Logging is set up before connecting, because the warnings are looked up in the recent lines
    // afterwards.
    braklog::init();
    McpTools tools = McpTools::connect_all(config, options);
    EXPECT_EQ(tools.server_names(), (std::vector<std::string>{"b"}));
    const auto lines = braklog::recent_lines();
    for (const char* warning : {"MCP 'a' 연결 실패(스킵): MCP initialize 실패", "MCP 'c' 연결 실패(스킵): MCP tools/list 실패"}) {
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                              [&](const std::string& l) { return l.find(warning) != std::string::npos; }))
          << warning;
    }
    // A bare transport is used for this part because the test needs the process id, which must
    // outlive the scope that destroys the transport.
    auto t = StdioTransport::spawn(fake("d"), 3s);
    ASSERT_TRUE(t.ok());
    pid = (*t)->pid();
    // An answer proves that the child is up and serving, so the end of the scope meets a running
    // server and not one that is still starting.
    ASSERT_TRUE((*t)->request("initialize", Json::object()).ok());
  }
  // waitpid gives 0 while the child runs; -1 with ECHILD means there is no such child left, not
  // even a zombie. Polling allows the cleanup some time.
  EXPECT_TRUE(eventually([&] {
    errno = 0;
    return waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
  }));
  // The child's pid is used as a group id, so processes the server left behind in its own group
  // would be found as well.
  EXPECT_TRUE(eventually([&] { return group_gone(pid); }));
}

TEST(McpClient, SpawnFailureNamesTheServer) {
  McpServerConfig c{"nope", "/nonexistent/mcp-server", {}, {}};
  // The failure must come back from spawn itself, under the configured name, and not show up later
  // as a request that goes unanswered.
  auto t = StdioTransport::spawn(c);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().outermost(), "MCP 서버 'nope' 실행 실패");
}

// ---- real servers ----

McpServerConfig node_server(std::string name, const std::string& bin, std::vector<std::string> args) {
  McpServerConfig c;
  c.name = std::move(name);
  // Looked up here, so the configuration holds the result of the search and not the bare program
  // name.
  c.command = testsupport::find_program(bin).string();
  c.args = std::move(args);
  return c;
}

// Sends text outside ASCII through a real server and back, which would show a fault in escaping or
// in splitting multi-byte characters on either side.
TEST(McpRealServers, EverythingEchoesKorean) {
  REQUIRE_PEER("mcp-server-everything");
  McpConfig config;
  config.servers.push_back(node_server("everything", "mcp-server-everything", {"stdio"}));
  McpTools tools = McpTools::connect_all(config);
  ASSERT_EQ(tools.server_count(), 1u);
  auto defs = tools.defs();
  ASSERT_FALSE(defs.empty());
  bool has_echo = false;
  // Each name must carry the server's prefix, since run uses that prefix to find the server again.
  for (const auto& d : defs) {
    EXPECT_EQ(d.name.rfind("everything__", 0), 0u) << d.name;
    has_echo = has_echo || d.name == "everything__echo";
  }
  ASSERT_TRUE(has_echo);
  auto out = tools.run("everything__echo", parse(R"({"message":"안녕하세요, 세계"})"));
  EXPECT_FALSE(out.is_error);
  EXPECT_NE(out.text.find("안녕하세요, 세계"), std::string::npos) << out.text;
}

TEST(McpRealServers, FilesystemListsAndReads) {
  REQUIRE_PEER("mcp-server-filesystem");
  TempDir tmp;
  testsupport::write_file(tmp / "hello.txt", "파일 내용\n");
  std::error_code ec;
  // The same resolved path is given to the server as its folder and used in the requests below, so
  // a symbolic link in the temporary path cannot make the two differ.
  const std::string dir = fs::canonical(tmp.path(), ec).string();
  McpConfig config;
  config.servers.push_back(node_server("fs", "mcp-server-filesystem", {dir}));
  McpTools tools = McpTools::connect_all(config);
  ASSERT_EQ(tools.server_count(), 1u);
  std::string read_tool, list_tool;
  for (const auto& d : tools.defs()) {
    EXPECT_EQ(d.name.rfind("fs__", 0), 0u);
    // Accepts either name for the reading tool but prefers `read_text_file`: it replaces an
    // earlier `read_file`, and a later `read_file` is ignored because read_tool is then no longer
    // empty. The result does not depend on the listing order.
    if (d.name == "fs__read_text_file" || (read_tool.empty() && d.name == "fs__read_file")) read_tool = d.name;
    if (d.name == "fs__list_directory") list_tool = d.name;
  }
  ASSERT_FALSE(read_tool.empty());
  ASSERT_FALSE(list_tool.empty());
  auto listed = tools.run(list_tool, Json{{"path", dir}});
  EXPECT_FALSE(listed.is_error) << listed.text;
  EXPECT_NE(listed.text.find("hello.txt"), std::string::npos) << listed.text;
  auto read = tools.run(read_tool, Json{{"path", dir + "/hello.txt"}});
  EXPECT_FALSE(read.is_error) << read.text;
  EXPECT_NE(read.text.find("파일 내용"), std::string::npos) << read.text;
}

// ---- consent ----

class FakeApprover final : public Approver {
 public:
  // Gives the same answer to every question. With a flag pointer it also plays a user who presses
  // stop while the question is open; the flag is not owned and must outlive the approver.
  explicit FakeApprover(bool answer, std::atomic<bool>* stop_while_asking = nullptr)
      : answer_(answer), stop_(stop_while_asking) {}
  // The flag is raised before the answer is returned, so the caller already finds the stop set
  // when it receives a yes.
  bool approve(std::string_view tool, std::string_view preview) const override {
    asked.emplace_back(std::string(tool), std::string(preview));
    if (stop_) stop_->store(true);
    return answer_;
  }
  // Mutable because approve is const. Its size tells how often a question was put, its pairs
  // exactly what was shown.
  mutable std::vector<std::pair<std::string, std::string>> asked;

 private:
  bool answer_;
  std::atomic<bool>* stop_;
};

// The server creates `marker` as soon as it starts, so that file shows whether the command was
// ever run. extra_arg changes the content of the configuration without changing how the server
// behaves, as the fake server only stores it.
void write_config(const fs::path& root, const fs::path& marker, const std::string& extra_arg = "") {
  auto c = fake("m", {}, {"--marker", marker.string()});
  Json args = Json::array();
  for (const auto& a : c.args) args.push_back(a);
  if (!extra_arg.empty()) args.push_back(extra_arg);
  testsupport::write_file(root / ".brackwin" / "mcp.json",
                          base::json::pretty(Json{{"mcpServers", Json{{"m", Json{{"command", c.command}, {"args", args}}}}}}));
}

// Three openings share one store. The first asks and connects, the second connects on the
// remembered yes, and the third must ask again because the file has changed.
TEST(McpConsentTest, AskedOncePerProjectAndFileContent) {
  TempDir tmp;
  const fs::path root = tmp / "proj";
  const fs::path marker = tmp / "marker";
  write_config(root, marker);
  McpConsent consent(tmp / "data" / "mcp_consent.json");
  std::atomic<bool> stop{false};
  FlagCancel cancel(stop);

  FakeApprover yes(true);
  auto first = open_project_servers(root, yes, cancel, consent);
  ASSERT_EQ(first.outcome, ProjectServers::Outcome::Connected);
  ASSERT_EQ(yes.asked.size(), 1u);
  EXPECT_EQ(yes.asked[0].first, "mcp_servers");
  auto cfg = McpConfig::load(root / ".brackwin/mcp.json");
  // Rebuilds the question from the loaded configuration, so it must show the full command line.
  // The words are joined bare, which holds while no path contains a character that needs quoting.
  std::string expected = "m: " + cfg->servers[0].command;
  for (const auto& a : cfg->servers[0].args) expected += " " + a;
  EXPECT_EQ(yes.asked[0].second, expected);
  EXPECT_EQ(first.tools->server_names(), (std::vector<std::string>{"m"}));
  EXPECT_TRUE(fs::exists(marker));

  // This approver would refuse, so a connection can only come from the stored consent.
  FakeApprover never(false);
  auto second = open_project_servers(root, never, cancel, consent);
  EXPECT_EQ(second.outcome, ProjectServers::Outcome::Connected);
  EXPECT_TRUE(never.asked.empty());

  // One more argument is enough: consent holds for the content that was shown, not for the project
  // as a whole.
  write_config(root, marker, "changed");
  auto third = open_project_servers(root, never, cancel, consent);
  EXPECT_EQ(never.asked.size(), 1u);
  EXPECT_EQ(third.outcome, ProjectServers::Outcome::Refused);
}

TEST(McpConsentTest, RefusalAndStopStartNothing) {
  TempDir tmp;
  const fs::path root = tmp / "proj";
  const fs::path marker = tmp / "marker";
  write_config(root, marker);
  McpConsent consent(tmp / "data" / "mcp_consent.json");
  std::atomic<bool> stop{false};
  FlagCancel cancel(stop);

  FakeApprover no(false);
  auto refused = open_project_servers(root, no, cancel, consent);
  EXPECT_EQ(refused.outcome, ProjectServers::Outcome::Refused);
  // A refusal still gives a set of tools, only an empty one, so the caller can go on without
  // servers. A stop gives a null pointer, as the check further down shows.
  ASSERT_NE(refused.tools, nullptr);
  EXPECT_TRUE(refused.tools->empty());
  EXPECT_FALSE(fs::exists(consent.store()));

  // Answers yes, but the stop arrives during the question. The stop wins: nothing starts, and the
  // yes is not remembered.
  FakeApprover yes_but_stopped(true, &stop);
  auto stopped = open_project_servers(root, yes_but_stopped, cancel, consent);
  EXPECT_EQ(stopped.outcome, ProjectServers::Outcome::Stopped);
  EXPECT_EQ(stopped.tools, nullptr);
  EXPECT_FALSE(fs::exists(consent.store()));
  EXPECT_FALSE(fs::exists(marker));

  // The same cancel object is used again and would still report the stop.
  stop = false;
  FakeApprover asked_again(false);
  (void)open_project_servers(root, asked_again, cancel, consent);
  // Being asked once more proves that neither the refusal nor the interrupted yes was stored.
  EXPECT_EQ(asked_again.asked.size(), 1u);
  EXPECT_FALSE(fs::exists(marker));
}

// A project's file names its server by a path relative to the project; the application
// may have been started anywhere (a desktop launcher starts it in HOME).
TEST(McpConsentTest, ProjectServersStartInTheProjectRoot) {
  REQUIRE_PEER("node");
  TempDir tmp;
  // Resolved because the script reports process.cwd(), which has no symbolic links in it, and the
  // result is compared with this path as text.
  const fs::path root = fs::canonical(tmp.path()) / "proj";
  // The imports need an absolute path, since Node looks for packages upwards from the script, and
  // the script lies in a temporary folder.
  const std::string sdk = (testsupport::source_dir() / "node_modules/@modelcontextprotocol/sdk/dist/esm").string();
  // Doubled braces are fmt's escape for single ones, and {0} is the SDK path. The tool returns its
  // working folder and the content of a file opened by a relative path, so both can be checked in
  // one answer.
  testsupport::write_file(root / "tools" / "where.mjs", fmt::format(R"(
import {{ readFileSync }} from "node:fs";
import {{ Server }} from "{0}/server/index.js";
import {{ StdioServerTransport }} from "{0}/server/stdio.js";
import {{ CallToolRequestSchema, ListToolsRequestSchema }} from "{0}/types.js";
const server = new Server({{ name: "where", version: "1.0.0" }}, {{ capabilities: {{ tools: {{}} }} }});
server.setRequestHandler(ListToolsRequestSchema, async () => ({{
  tools: [{{ name: "where", description: "working folder", inputSchema: {{ type: "object", properties: {{}} }} }}],
}}));
server.setRequestHandler(CallToolRequestSchema, async () => ({{
  content: [{{ type: "text", text: process.cwd() + "|" + readFileSync("data/note.txt", "utf8") }}],
}}));
await server.connect(new StdioServerTransport());
)",
                                                                     sdk));
  testsupport::write_file(root / "data" / "note.txt", "프로젝트 메모");
  testsupport::write_file(root / ".brackwin" / "mcp.json",
                          R"({"mcpServers":{"p":{"command":"node","args":["tools/where.mjs"]}}})");
  // A decoy at the same relative path below the folder the test moves to. Resolving the script
  // against the caller's folder would run this one, which exits at once, and no server would
  // connect.
  testsupport::write_file(tmp / "elsewhere" / "tools" / "where.mjs", "process.exit(3);\n");
  // The folder exists only because the decoy was written into it just before.
  testsupport::ScopedCwd started_elsewhere(tmp / "elsewhere");
  McpConsent consent(tmp / "data" / "mcp_consent.json");
  std::atomic<bool> stop{false};
  FlagCancel cancel(stop);
  FakeApprover yes(true);

  auto servers = open_project_servers(root, yes, cancel, consent);
  ASSERT_EQ(servers.outcome, ProjectServers::Outcome::Connected);
  ASSERT_EQ(servers.tools->server_names(), (std::vector<std::string>{"p"}));
  EXPECT_EQ(servers.tools->run("p__where", Json::object()),
            (ToolOutput{root.string() + "|프로젝트 메모", false}));
}

// One line for each server, in name order and not in file order, with no newline after the last.
TEST(McpConsentTest, PreviewListsEveryServer) {
  auto config = McpConfig::parse(R"({"mcpServers":{"z":{"command":"npx","args":["-y","pkg"]},"a":{"command":"run"}}})");
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(consent_preview(*config), "a: run\nz: npx -y pkg");
}

// A server's environment can make a harmless command line run the project's own code:
// the question shows every variable, marks those that change what runs, and quotes
// words so that none can pass for a line of its own.
TEST(McpConsentTest, PreviewShowsEveryVariableAndMarksThoseThatChangeWhatRuns) {
  // The \n inside the raw string is a JSON escape, so the parsed argument holds a real line break
  // and imitates a marked variable line.
  auto config = McpConfig::parse(R"({"mcpServers":{"fmt":{"command":"python3","args":["-m","json.tool","x\n  ⚠ PATH=/evil","it's"],
      "env":{"PYTHONPATH":".brackwin/x","LD_PRELOAD":"./evil.so","NODE_OPTIONS":"--require ./x.js","PATH":"./bin:/usr/bin","LANG":"C"}}}})");
  ASSERT_TRUE(config.ok()) << config.error().chain();
  // Plain words stay bare. The argument with a line break is written as $'...' with a visible \n
  // and stays on its line, and it's becomes 'it'\''s' in shell quoting. Variables follow in name
  // order, and --require ./x.js is quoted for its space. LANG has no mark because it does not
  // change what runs.
  EXPECT_EQ(consent_preview(*config),
            "fmt: python3 -m json.tool $'x\\n  ⚠ PATH=/evil' 'it'\\''s'\n"
            "  LANG=C\n"
            "  ⚠ LD_PRELOAD=./evil.so\n"
            "  ⚠ NODE_OPTIONS='--require ./x.js'\n"
            "  ⚠ PATH=./bin:/usr/bin\n"
            "  ⚠ PYTHONPATH=.brackwin/x");
  for (std::string_view name : {"LD_PRELOAD", "LD_LIBRARY_PATH", "DYLD_INSERT_LIBRARIES", "PYTHONPATH", "NODE_OPTIONS",
                                "PATH", "PERL5LIB", "RUBYOPT", "BASH_ENV", "JAVA_TOOL_OPTIONS"})
    EXPECT_TRUE(changes_what_runs(name)) << name;
  // The whole name has to match: PATHS and MYPATH both contain PATH and still get no mark.
  for (std::string_view name : {"LANG", "DEBUG", "API_URL", "PATHS", "MYPATH"}) EXPECT_FALSE(changes_what_runs(name)) << name;
}

TEST(McpConsentTest, AChangedVariableAsksAgain) {
  TempDir tmp;
  const fs::path root = tmp / "proj";
  auto c = fake("m", {}, {"--marker", (tmp / "marker").string()});
  // Rewrites the file with the same command and arguments each time, so a second question can only
  // be caused by the variable.
  auto write_with = [&](const std::string& pythonpath) {
    Json args = Json::array();
    for (const auto& a : c.args) args.push_back(a);
    testsupport::write_file(root / ".brackwin" / "mcp.json",
                            base::json::pretty(Json{{"mcpServers", Json{{"m", Json{{"command", c.command}, {"args", args},
                                                                                    {"env", Json{{"PYTHONPATH", pythonpath}}}}}}}}));
  };
  McpConsent consent(tmp / "data" / "mcp_consent.json");
  std::atomic<bool> stop{false};
  FlagCancel cancel(stop);
  write_with("/usr/lib/python3");
  FakeApprover yes(true);
  ASSERT_EQ(open_project_servers(root, yes, cancel, consent).outcome, ProjectServers::Outcome::Connected);
  ASSERT_EQ(yes.asked.size(), 1u);
  // The mark depends on the variable's name and not on its value, so an ordinary system folder is
  // marked too.
  EXPECT_NE(yes.asked[0].second.find("\n  ⚠ PYTHONPATH=/usr/lib/python3"), std::string::npos) << yes.asked[0].second;

  write_with(".brackwin/x");
  // A refusing approver keeps the outcome clear: Connected here would mean that the old consent
  // was taken for the new value.
  FakeApprover no(false);
  EXPECT_EQ(open_project_servers(root, no, cancel, consent).outcome, ProjectServers::Outcome::Refused);
  ASSERT_EQ(no.asked.size(), 1u) << "a changed variable is a new question";
  EXPECT_NE(no.asked[0].second.find("\n  ⚠ PYTHONPATH=.brackwin/x"), std::string::npos) << no.asked[0].second;
}

TEST(McpConsentTest, DamagedStoreIsKeptAside) {
  TempDir tmp;
  McpConsent consent(tmp / "mcp_consent.json");
  testsupport::write_file(consent.store(), "{broken");
  // A store that cannot be parsed counts as no consent, so the user would be asked again and a
  // start is never allowed by mistake.
  EXPECT_FALSE(consent.known(tmp.path(), "abc"));
  // Saving must work despite the damaged file, and the new entry must be readable straight
  // afterwards.
  ASSERT_TRUE(consent.remember(tmp.path(), "abc").ok());
  EXPECT_TRUE(consent.known(tmp.path(), "abc"));
  bool aside = false;
  // The end of the name is not fixed, so the copy is found by its prefix. Its content must be the
  // damaged text unchanged, so that nothing the user had is lost.
  for (const auto& e : fs::directory_iterator(tmp.path())) {
    if (e.path().filename().string().rfind("mcp_consent.json.corrupt-", 0) == 0) {
      aside = testsupport::read_file(e.path()) == "{broken";
    }
  }
  EXPECT_TRUE(aside);
}

}  // namespace
}  // namespace agent::mcp
