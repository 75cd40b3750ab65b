/*
 * Drives the workspace tool server with JSON lines and checks both its answers and what reached
 * workspace.json. Most tests run it as a child process over pipes in a fresh data directory;
 * others call it in this process or go through the SDK's client. A request is written as one line,
 * its answer is read as one line, and the store is then loaded from disk. Requests that get no
 * answer must not be waited for, or the read sits out its time limit. Closing the input ends the
 * server, after which the remaining output can be read.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "base/file_io.h"
#include "base/json.h"
#include "base/piped_child.h"
#include "brackwin_core/file_lock.h"
#include "brackwin_core/mcp_server.h"
#include "brackwin_core/tests/workspace_tally.h"
#include "brackwin_core/workspace_store.h"
#include "testsupport/as_root.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
namespace ws = brackwin_core::workspace_store;
namespace mcp = brackwin_core::mcp_server;
using base::json::Json;
using base::process::deadline_in;
using base::process::PipedChild;
using namespace std::chrono_literals;

// The server as the command-line agents start it: a child process over pipes with
// its own data directory.
struct Server {
  // Has to stay ahead of child: members are built in this order and the child is started with this
  // path. They are destroyed in reverse, so the child goes before its directory.
  testsupport::TempDir dir;
  PipedChild child;

  fs::path store() const { return dir / "workspace.json"; }
  fs::path lock() const { return dir / "workspace.lock"; }

  static PipedChild start(const fs::path& data_dir) {
    base::process::Command command({testsupport::bwprobe_path().string(), "mcp-serve"});
    command.env.push_back({"BRACKWIN_DATA_DIR", data_dir.string()});
    command.stdin_mode = base::process::Stdio::Pipe;
    auto spawned = PipedChild::spawn(command);
    // ASSERT_TRUE cannot be used here, as it returns without a value and this function has to
    // return a child.
    EXPECT_TRUE(spawned.ok());
    return std::move(spawned).value();
  }

  Server() : child(start(dir.path())) {}

  // The caller adds the line break, which lets one call send part of a line or many lines. A
  // failed ASSERT_TRUE leaves only this helper; the calling test runs on.
  void send(std::string_view line) { ASSERT_TRUE(child.write(line, deadline_in(10s)).ok()); }

  std::string reply() {
    auto line = child.out().read_line(deadline_in(20s));
    // A timeout, a read error and the end of output all become this text, so the caller's
    // comparison fails with something readable.
    if (!line.ok() || !line.value()) return "<no line>";
    std::string text = std::move(*line.value());
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  // Closes input and gives (exit status, everything left on stdout, stderr).
  std::tuple<base::process::ExitStatus, std::string, std::string> finish() {
    // Has to come first: the server runs until its input ends, and reading its output to the end
    // would otherwise wait for a process that is itself waiting.
    child.close_stdin();
    auto out = child.out().read_to_end(deadline_in(20s));
    auto err = child.err().read_to_end(deadline_in(20s));
    const auto status = child.wait_for(20s);
    return {status.value_or(base::process::ExitStatus{}), out.ok() ? out.value() : "<read failed>",
            err.ok() ? err.value() : "<read failed>"};
  }
};

// Doubled braces are fmt's way to write one brace. The arguments are pasted in as they are, so
// they have to be JSON already, which also lets a test pass in an over-deep value.
std::string call(int id, const char* name, const char* args) {
  return fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"{}","arguments":{}}}}})",
                     id, name, args);
}

// The id and the text are pasted in raw: a string id needs its own quotes, and a line break in the
// text has to be given as a backslash and an n.
std::string result_text(const char* id, const char* text, bool error) {
  return fmt::format(R"({{"jsonrpc":"2.0","id":{},"result":{{"content":[{{"type":"text","text":"{}"}}],"isError":{}}}}})",
                     id, text, error ? "true" : "false");
}

std::string tools_list_reply() {
  auto defs = base::json::parse(testsupport::read_file(testsupport::source_dir() /
                                                       "brackwin_core/tests/data/workspace_tool_defs.json"))
                  .value();
  // The reply is compared as text and Json keeps members in the order they were added, so name,
  // description and inputSchema have to be set in the order the server writes them. The data file
  // calls the schema "parameters".
  Json tools = Json::array();
  for (auto& def : defs) {
    Json t = Json::object();
    t["name"] = def["name"];
    t["description"] = def["description"];
    t["inputSchema"] = def["parameters"];
    tools.push_back(std::move(t));
  }
  return R"({"jsonrpc":"2.0","id":2,"result":{"tools":)" + base::json::compact(tools) + "}}";
}

struct Step {
  std::string request;
  std::string reply;  // empty: no line
};

// The steps build on one another and need one store that starts empty: the card added by request 3
// is what request 10 lists. The client asks for protocol 2025-06-18 and is told 2024-11-05, so the
// server names its own version and does not echo the client's.
std::vector<Step> golden_steps() {
  // Silence is expected for a notification, for lines that are not one complete JSON value, for a
  // blank line, for an array and for an object without a method. Lines are parsed one by one: a
  // request split over two lines is lost, not joined. A carriage return before the line break does
  // no harm.
  return {
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})",
       R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05","capabilities":{"tools":{}},"serverInfo":{"name":"brackwin","version":"0.2.85"}}})"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})", tools_list_reply()},
      {call(3, "kanban_add", R"({"column":0,"title":"T"})"), result_text("3", "카드 추가: T", false)},
      {call(4, "calendar_add", R"({"date":"2025-13-01","title":"x"})"),
       result_text("4", "잘못된 날짜(YYYY-MM-DD)/시각(HH:MM) 또는 빈 제목", true)},
      {R"({"jsonrpc":"2.0","id":null,"method":"tools/call"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32602,"message":"tools/call: missing 'name'"}})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":7}})",
       R"({"jsonrpc":"2.0","id":5,"error":{"code":-32602,"message":"tools/call: missing 'name'"}})"},
      {R"({"jsonrpc":"2.0","id":"x","method":"ping"})",
       R"({"jsonrpc":"2.0","id":"x","error":{"code":-32601,"message":"method not found: ping"}})"},
      {R"({"jsonrpc":)", ""},
      {R"({"id":6,"method":"tools/list"} {"id":7,"method":"tools/list"})", ""},
      {R"({"id":8,)", ""},
      {R"("method":"tools/list"})", ""},
      {"   \t", ""},
      {"[1,2]", ""},
      {R"({"id":9})", ""},
      {R"({"id":10,"method":"tools/call","params":{"name":"kanban_list"}})" "\r",
       result_text("10", "[할 일]\\n  0: T\\n[진행 중]\\n  (없음)\\n[완료]\\n  (없음)", false)},
  };
}

TEST(McpServer, GoldenExchanges) {
  Server s;
  for (const auto& step : golden_steps()) {
    s.send(step.request + "\n");
    // An answer to a request that should get none is not missed: it would be read as the next
    // step's reply, or turn up in the rest after the last step.
    if (!step.reply.empty()) {
      EXPECT_EQ(s.reply(), step.reply) << step.request;
    }
  }
  const auto [status, rest, err] = s.finish();
  EXPECT_TRUE(status.success());
  EXPECT_EQ(rest, "");
  EXPECT_EQ(err, "");
  const auto stored = ws::load(s.store());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->kanban.columns[0].cards, (std::vector<ws::KanbanCard>{{1, "T", std::nullopt}}));
  // The lock file exists only while a change is being made, so none may be left at the end.
  EXPECT_FALSE(fs::exists(s.lock()));
}

// The same exchanges served in this process over files in memory: all the input at
// once, every reply in order on the output.
TEST(McpServer, ServesOverMemoryFiles) {
  testsupport::TempDir dir;
  std::string input, want;
  for (const auto& step : golden_steps()) {
    input += step.request + "\n";
    if (!step.reply.empty()) want += step.reply + "\n";
  }
  auto in = base::memory_file(input);
  auto out = base::memory_file("");
  auto err = base::memory_file("");
  ASSERT_TRUE(in.ok() && out.ok() && err.ok());
  mcp::ServerIo io;
  // The server is handed plain descriptors; in, out and err own them and have to outlive the call
  // to serve.
  io.in_fd = in->get();
  io.out_fd = out->get();
  io.err_fd = err->get();
  io.store_path = dir / "workspace.json";
  io.lock_path = dir / "workspace.lock";
  EXPECT_EQ(mcp::serve(io), 0);
  // Writing left the file position behind the last reply, so it is set back to the start before
  // reading.
  ASSERT_EQ(::lseek(out->get(), 0, SEEK_SET), 0);
  auto written = base::read_whole_fd(out->get());
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(*written, want);
  EXPECT_TRUE(fs::exists(dir / "workspace.json"));
}

TEST(McpServer, ReadOnlyCallsTouchNoFileAndIdlessChangesStillRewrite) {
  Server s;
  ws::WorkspaceStore store;
  store.todos.push_back({"keep", false, std::nullopt, std::nullopt, 0});
  ASSERT_TRUE(ws::save(s.store(), store).ok());
  // The stamp includes the inode, which changes when a save replaces the file even if the content
  // stays the same.
  const auto before = ws::stamp_of(s.store());
  s.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"kanban_list"}})" "\n");
  EXPECT_EQ(s.reply(), result_text("1", "[할 일]\\n  (없음)\\n[진행 중]\\n  (없음)\\n[완료]\\n  (없음)", false));
  EXPECT_FALSE(fs::exists(s.lock()));
  EXPECT_EQ(ws::stamp_of(s.store()), before);

  // A changing tool called without an id: the call goes through the locked load and save, but the
  // tool itself is not run.
  s.send(R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"kanban_add","arguments":{"title":"no"}}})" "\n");
  // The request above gets no answer, so this one serves as a marker: lines are handled in order,
  // and once its reply is here the save is over and the stamp can be taken.
  s.send(call(2, "calendar_list", "{}") + "\n");
  EXPECT_EQ(s.reply(), result_text("2", "(이벤트 없음)", false));
  const auto after = ws::stamp_of(s.store());
  EXPECT_NE(after.inode, before.inode);  // replaced by a save
  EXPECT_EQ(*ws::load(s.store()), store);  // but the tool did not run
  const auto [status, rest, err] = s.finish();
  EXPECT_TRUE(status.success());
  EXPECT_EQ(err, "");
}

TEST(McpServer, EndsAtOnceOnInvalidUtf8) {
  Server s;
  // The byte 0xff cannot occur in UTF-8. Unlike a line of broken JSON, which is skipped, it ends
  // the server, with a success status and no output.
  s.send("{\"id\":1,\"method\":\"tools/list\",\"x\":\"\xff\"}\n");
  const auto status = s.child.wait_for(20s);  // stdin is still open
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
  auto out = s.child.out().read_to_end(deadline_in(5s));
  EXPECT_EQ(out.value(), "");
}

TEST(McpServer, ChangingCallWaitsForTheLockAndKeepsTheOtherSave) {
  Server s;
  s.send(call(1, "calendar_list", "{}") + "\n");  // the server is up
  EXPECT_EQ(s.reply(), result_text("1", "(이벤트 없음)", false));
  {
    auto lock = brackwin_core::file_lock::FileLock::acquire(s.lock());
    ASSERT_TRUE(lock.held());
    ws::WorkspaceStore store;
    store.todos.push_back({"held", false, std::nullopt, std::nullopt, 0});
    ASSERT_TRUE(ws::save(s.store(), store).ok());
    s.send(call(2, "kanban_add", R"({"title":"new"})") + "\n");
    // The timed-out read takes nothing from the pipe for good: the answer comes once the block
    // ends and the lock is released, and the next reply reads it.
    auto early = s.child.out().read_line(deadline_in(300ms));
    EXPECT_FALSE(early.ok());  // no answer while the lock is held
  }
  EXPECT_EQ(s.reply(), result_text("2", "카드 추가: new", false));
  const auto stored = ws::load(s.store());
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->todos.size(), 1u);
  EXPECT_EQ(stored->todos[0].text, "held");
  EXPECT_EQ(stored->kanban.columns[0].cards.at(0).title, "new");
  EXPECT_TRUE(std::get<0>(s.finish()).success());
}

TEST(McpServer, DamagedFileIsMovedAsideBeforeTheFirstChange) {
  Server s;
  // Cut off in the middle of an object, so it cannot be parsed.
  testsupport::write_file(s.store(), R"({"todos":)");
  s.send(call(1, "kanban_add", R"({"title":"A"})") + "\n");
  EXPECT_EQ(s.reply(), result_text("1", "카드 추가: A", false));
  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(s.dir.path())) {
    if (entry.path().filename().string().rfind("workspace.json.corrupt-", 0) == 0) aside.push_back(entry.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  // The moved file keeps its bytes, so its content can still be recovered by hand.
  EXPECT_EQ(testsupport::read_file(aside[0]), R"({"todos":)");
  ASSERT_TRUE(ws::load(s.store()));
  const auto [status, rest, err] = s.finish();
  EXPECT_TRUE(status.success());
  // One line on the error output, and it names the file that was set aside.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_NE(err.find(aside[0].string()), std::string::npos);
}

TEST(McpServer, ReadOnlyCallSeesAnotherProcessSave) {
  Server s;
  s.send(call(1, "kanban_list", "{}") + "\n");
  EXPECT_EQ(s.reply(), result_text("1", "[할 일]\\n  (없음)\\n[진행 중]\\n  (없음)\\n[완료]\\n  (없음)", false));
  ws::WorkspaceStore base;
  ws::WorkspaceStore local = base;
  // Columns count from 0, so the card shows under the second heading of the reply below.
  local.kanban_add(1, "app");
  ASSERT_TRUE(ws::commit_local(s.store(), base, local).ok());
  s.send(call(2, "kanban_list", "{}") + "\n");
  EXPECT_EQ(s.reply(), result_text("2", "[할 일]\\n  (없음)\\n[진행 중]\\n  0: app\\n[완료]\\n  (없음)", false));
  EXPECT_FALSE(fs::exists(s.lock()));
  EXPECT_TRUE(std::get<0>(s.finish()).success());
}

TEST(McpServer, GoesOnAfterTheClientClosedItsOutput) {
  Server s;
  // With the reading end gone, each reply the server writes fails. It must neither die from
  // SIGPIPE nor stop at the write error, because the changes still have to reach the store.
  s.child.take_stdout().reset();
  for (int i = 0; i < 20; ++i) s.send(call(i, "kanban_add", fmt::format(R"({{"title":"c{}"}})", i).c_str()) + "\n");
  s.child.close_stdin();
  const auto status = s.child.wait_for(20s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
  const auto stored = ws::load(s.store());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->kanban.columns[0].cards.size(), 20u);
}

// A value nested `depth` arrays deep.
std::string deep_array(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(McpServer, OverDeepRequestGetsAParseErrorAndTheNextLineIsServed) {
  Server s;
  auto refused = [](const char* id) {
    return fmt::format(
        R"({{"jsonrpc":"2.0","id":{},"error":{{"code":-32700,"message":"parse error: nesting deeper than 512"}}}})", id);
  };
  // The error carries the id where one can be found. In the first line the id is itself the
  // over-deep value, so the answer has null; in the second it stands ahead of the deep part.
  // 100,000 levels are far beyond the limit of 512, enough to show that the depth is not followed
  // by recursion without a bound.
  const std::vector<std::pair<std::string, std::string>> lines = {
      {fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/list"}})", deep_array(100'000)), refused("null")},
      {call(1, "kanban_add", deep_array(100'000).c_str()), refused("1")},
      // The id after the deep part is found as well.
      {fmt::format(R"({{"params":{{"arguments":{}}},"id":"a"}})", deep_array(100'000)), refused(R"("a")")},
  };
  for (const auto& [line, reply] : lines) {
    s.send(line + "\n");
    EXPECT_EQ(s.reply(), reply);
    // The refusal comes before the lock is taken, even for a tool that changes the store.
    EXPECT_FALSE(fs::exists(s.lock()));
  }
  s.send(call(2, "kanban_add", R"({"title":"after"})") + "\n");
  EXPECT_EQ(s.reply(), result_text("2", "카드 추가: after", false));
  const auto [status, rest, err] = s.finish();
  EXPECT_TRUE(status.success());
  EXPECT_EQ(rest, "");
  EXPECT_FALSE(fs::exists(s.lock()));
  const auto stored = ws::load(s.store());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->kanban.columns[0].cards, (std::vector<ws::KanbanCard>{{1, "after", std::nullopt}}));
}

// A change the server could not write is answered as an error, so the agent does not
// take it for done, and the link the store stands behind is left as it was.
TEST(McpServer, AChangeThatCannotBeSavedIsAnsweredAsAnError) {
  const struct {
    const char* name;
    std::function<void(const fs::path& store)> make;
  } cases[] = {
      {"a dangling link", [](const fs::path& store) { fs::create_symlink(store.parent_path() / "gone" / "w.json", store); }},
      {"a link loop",
       [](const fs::path& store) {
         // Two links that point at each other, so following either one does not end at a file.
         fs::create_symlink(store.parent_path() / "other.json", store);
         fs::create_symlink(store, store.parent_path() / "other.json");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir data;
    const fs::path store = data / "workspace.json";
    // The link has to be in place before the server starts and first looks for its store.
    c.make(store);
    base::process::Command command({testsupport::bwprobe_path().string(), "mcp-serve"});
    command.env.push_back({"BRACKWIN_DATA_DIR", data.path().string()});
    command.stdin_mode = base::process::Stdio::Pipe;
    auto child = PipedChild::spawn(command);
    ASSERT_TRUE(child.ok());
    ASSERT_TRUE(child->write(call(1, "kanban_add", R"({"title":"T"})") + "\n", deadline_in(10s)).ok());
    auto line = child->out().read_line(deadline_in(20s));
    ASSERT_TRUE(line.ok() && line.value());
    // Parsed instead of compared as text, since the message ends in a reason that is not pinned
    // here.
    const auto reply = base::json::parse(*line.value());
    ASSERT_TRUE(reply.ok()) << *line.value();
    EXPECT_EQ((*reply)["result"]["isError"], true) << *line.value();
    EXPECT_NE(line.value()->find("변경이 저장되지 않음"), std::string::npos) << *line.value();
    // Renaming a new file over the path would put a plain file in the link's place.
    EXPECT_TRUE(fs::is_symlink(store)) << "the link stays a link";
    child->close_stdin();
    EXPECT_TRUE(child->wait_for(20s).has_value());
  }
}

// The server over a data folder of the test's choosing.
PipedChild serve_in(const fs::path& data) {
  base::process::Command command({testsupport::bwprobe_path().string(), "mcp-serve"});
  command.env.push_back({"BRACKWIN_DATA_DIR", data.string()});
  command.stdin_mode = base::process::Stdio::Pipe;
  auto child = PipedChild::spawn(command);
  EXPECT_TRUE(child.ok());
  return std::move(child).value();
}

Json reply_of(PipedChild& child, const std::string& request) {
  EXPECT_TRUE(child.write(request + "\n", deadline_in(10s)).ok());
  auto line = child.out().read_line(deadline_in(20s));
  // No line or a line that is not JSON gives a null value, so callers check is_object() where the
  // difference matters.
  if (!line.ok() || !line.value()) return Json();
  auto reply = base::json::parse(*line.value());
  return reply.ok() ? reply.value() : Json();
}

// A change the folder refused is not kept in memory: the same change again, once the
// folder takes writes, gives one card, not two. Its answer says first that it failed.
TEST(McpServer, ARefusedChangeIsNotKeptAndItsRetryAddsOneCard) {
  if (!testsupport::is_root()) GTEST_SKIP() << "needs root to mount a small tmpfs; skipped";
  testsupport::SmallTmpfs disk(1 << 20);
  ASSERT_TRUE(disk.mounted()) << disk.error();
  // No workspace.json yet, and a folder that refuses writes (the user's own: a data
  // folder others may write to is refused before anything is served).
  ASSERT_EQ(::chmod(disk.path().c_str(), 0700), 0) << errno;
  // Mode bits would not stop root from writing, and this test runs as root, so the whole file
  // system is made read-only.
  ASSERT_EQ(::mount(nullptr, disk.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << errno;
  auto child = serve_in(disk.path());
  const Json refused = reply_of(child, call(1, "kanban_add", R"({"title":"T"})"));
  ASSERT_TRUE(refused.is_object());
  EXPECT_EQ(refused["result"]["isError"], true) << base::json::compact(refused);
  ASSERT_EQ(refused["result"]["content"].size(), 1u) << base::json::compact(refused);
  EXPECT_TRUE(refused["result"]["content"][0]["text"].get<std::string>().starts_with(
      "워크스페이스 저장 실패 — 변경이 저장되지 않음: "))
      << base::json::compact(refused);
  // The list has to be empty again: a card left in memory would be shown here and saved along with
  // the retry.
  const Json listed = reply_of(child, call(2, "kanban_list", "{}"));
  ASSERT_TRUE(listed.is_object());
  EXPECT_EQ(listed["result"]["content"][0]["text"], "[할 일]\n  (없음)\n[진행 중]\n  (없음)\n[완료]\n  (없음)");

  // Remounting without MS_RDONLY makes the folder writable again while the same server keeps
  // running.
  ASSERT_EQ(::mount(nullptr, disk.path().c_str(), nullptr, MS_REMOUNT, nullptr), 0) << errno;
  EXPECT_EQ(reply_of(child, call(3, "kanban_add", R"({"title":"T"})"))["result"]["isError"], false);
  const auto stored = ws::load(disk / "workspace.json");
  ASSERT_TRUE(stored);
  // The card has id 1, so the refused attempt did not use up an id either.
  EXPECT_EQ(stored->kanban.columns[0].cards, (std::vector<ws::KanbanCard>{{1, "T", std::nullopt}}));
  child.close_stdin();
  EXPECT_TRUE(child.wait_for(20s).has_value());
}

// A store that is there but cannot be reached is an error for the reading tools too,
// with its reason, never an empty board taken for the truth.
TEST(McpServer, AStoreThatCannotBeReadIsAnErrorForTheListTools) {
  const struct {
    const char* name;
    std::function<void(const fs::path& store)> make;
    const char* reason;
  } cases[] = {
      {"a dangling link",
       [](const fs::path& store) { fs::create_symlink(store.parent_path() / "gone" / "w.json", store); },
       "which does not exist"},
      {"a link loop",
       [](const fs::path& store) {
         fs::create_symlink(store.parent_path() / "other.json", store);
         fs::create_symlink(store, store.parent_path() / "other.json");
       },
       "symbolic links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir data;
    c.make(data / "workspace.json");
    auto child = serve_in(data.path());
    int id = 0;
    for (const char* tool : {"kanban_list", "calendar_list"}) {
      // Both list tools are asked of the same server, so the first failure must not leave an empty
      // store behind that the second one then reports as real.
      const Json reply = reply_of(child, call(++id, tool, "{}"));
      EXPECT_EQ(reply["result"]["isError"], true) << base::json::compact(reply);
      const std::string text = reply["result"]["content"][0]["text"].get<std::string>();
      EXPECT_TRUE(text.starts_with("워크스페이스를 읽을 수 없음: ")) << text;
      // Only a fragment of the reason is compared, enough to tell the two cases apart.
      EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    }
    EXPECT_TRUE(fs::is_symlink(data / "workspace.json"));
    child.close_stdin();
    EXPECT_TRUE(child.wait_for(20s).has_value());
  }
}

TEST(McpServer, HandleRequestIsTheProtocolAlone) {
  ws::WorkspaceTools tools(ws::make_handle());
  // The protocol function alone: no id, no answer.
  EXPECT_FALSE(mcp::handle_request(base::json::parse(R"({"method":"initialize"})").value(), tools, "n", "v"));
  // The id is handed back as it came, even an array, and the last two arguments become the
  // server's name and version.
  const auto r = mcp::handle_request(base::json::parse(R"({"id":[1],"method":"initialize"})").value(), tools, "n", "v");
  ASSERT_TRUE(r);
  EXPECT_EQ(base::json::compact(*r),
            R"({"jsonrpc":"2.0","id":[1],"result":{"protocolVersion":"2024-11-05","capabilities":{"tools":{}},"serverInfo":{"name":"n","version":"v"}}})");
  // No such tool is listed, yet the call counts as changing: the decision is made from the name
  // alone, before the tool is looked up. A name that is not a string, or a method other than
  // tools/call, does not count.
  EXPECT_TRUE(mcp::is_changing_call(base::json::parse(R"({"method":"tools/call","params":{"name":"x_remove"}})").value()));
  EXPECT_FALSE(mcp::is_changing_call(base::json::parse(R"({"method":"tools/call","params":{"name":5}})").value()));
  EXPECT_FALSE(mcp::is_changing_call(base::json::parse(R"({"method":"tools/list","params":{"name":"kanban_add"}})").value()));
}

}  // namespace

namespace {

TEST(McpServer, TwoProcessesEditingConcurrentlyLoseNothing) {
  constexpr int kEdits = 500;
  Server s;
  // The second writer: another process making 500 edits to the same store while the server handles
  // its own 500. Its items are named with "a", the server's with "m".
  base::process::Command app({testsupport::bwprobe_path().string(), "ws-app-edits", std::to_string(kEdits), "a"});
  app.env.push_back({"BRACKWIN_DATA_DIR", s.dir.path().string()});
  app.stdout_mode = base::process::Stdio::Null;
  auto app_child = base::process::Child::spawn(app);
  ASSERT_TRUE(app_child.ok());
  std::string requests;
  for (int i = 0; i < kEdits; ++i) {
    const std::string name = fmt::format("m{}", i);
    requests += i % 2 == 0 ? call(i, "kanban_add", fmt::format(R"({{"title":"{}"}})", name).c_str())
                           : call(i, "calendar_add", fmt::format(R"({{"date":"2025-01-01","title":"{}"}})", name).c_str());
    requests += "\n";
  }
  s.send(requests);
  for (int i = 0; i < kEdits; ++i) {
    const std::string reply = s.reply();
    // Each change has to be confirmed, so an item missing from the store later was lost after it
    // had been reported as done.
    ASSERT_NE(reply.find(R"("isError":false)"), std::string::npos) << reply;
  }
  // The store is loaded only after both writers have ended; earlier, the count could miss edits
  // still under way.
  const auto app_status = app_child.value().wait();
  EXPECT_TRUE(app_status.success());
  EXPECT_TRUE(std::get<0>(s.finish()).success());

  const auto stored = ws::load(s.store());
  ASSERT_TRUE(stored);
  const std::map<std::string, int> seen = ws::testing::tally_items(*stored);
  std::map<std::string, int> want;
  for (int i = 0; i < kEdits; ++i) {
    want[(i % 2 == 0 ? "card m" : "event m") + std::to_string(i)] = 1;
    const char* kind = (i % 5 == 0 || i % 5 == 3) ? "todo" : (i % 5 == 2 ? "event" : "card");
    want[std::string(kind) + " a" + std::to_string(i)] = 1;
  }
  // The maps hold counts, so an item stored twice fails just as a lost one does.
  EXPECT_EQ(seen, want);
  // The application ticked its todos as it went: all but the newest few are done.
  size_t done = 0;
  for (const auto& t : stored->todos) done += t.done ? 1 : 0;
  EXPECT_EQ(done, static_cast<size_t>(kEdits / 5));
  // Neither the lock file nor a temporary or set-aside file may remain once both processes are
  // gone.
  for (const auto& entry : fs::directory_iterator(s.dir.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "workspace.json") << "left behind: " << name;
  }
}

}  // namespace

namespace {

// The SDK's client as the command-line agents use it (node and the pinned SDK are
// installed peers).
TEST(McpServer, RealSdkClient) {
  REQUIRE_PEER("node");
  const fs::path sdk = testsupport::source_dir() / "node_modules/@modelcontextprotocol/sdk/package.json";
  // A missing SDK fails the test in CI, where it would otherwise go unnoticed, and skips it
  // elsewhere.
  if (!fs::exists(sdk)) {
    if (testsupport::in_ci()) FAIL() << "missing " << sdk;
    GTEST_SKIP() << "MCP SDK not installed; run scripts/install-deps.sh";
  }
  testsupport::TempDir dir;
  base::process::Command command({testsupport::find_program("node").string(),
                                  (testsupport::source_dir() / "brackwin_core/tests/mcp_sdk_client.mjs").string(),
                                  testsupport::bwprobe_path().string(), dir.path().string(), "mcp-serve"});
  command.cwd = testsupport::source_dir();
  auto run = base::process::PipedChild::spawn(command);
  ASSERT_TRUE(run.ok());
  // The output is read to its end before the exit status is asked for, so the client is not left
  // blocked on a full pipe.
  auto out = run.value().out().read_to_end(deadline_in(60s));
  auto err = run.value().err().read_to_end(deadline_in(10s));
  const auto status = run.value().wait_for(60s);
  ASSERT_TRUE(status && status->success()) << (err.ok() ? err.value() : "");
  ASSERT_TRUE(out.ok());
  const auto seen = base::json::parse(out.value()).value();
  EXPECT_EQ(base::json::compact(seen["server"]), R"({"name":"brackwin","version":"0.2.85"})");
  EXPECT_EQ(base::json::compact(seen["capabilities"]), R"({"tools":{}})");
  EXPECT_EQ(base::json::compact(seen["tools"]),
            R"(["kanban_add","kanban_move","kanban_list","calendar_add","calendar_remove","calendar_list"])");
  // The answers come in call order and build on one another. The number of an event is its place
  // in the store, while the list is sorted by date: event 1 on 13 March is shown ahead of event 0
  // on 14 March, and deleting number 1 leaves the Demo event.
  const std::vector<std::pair<std::string, bool>> want = {
      {"카드 추가: SDK", false},
      {"이동 완료", false},
      {"잘못된 column/index/delta", true},
      {"[할 일]\n  (없음)\n[진행 중]\n  (없음)\n[완료]\n  0: SDK", false},
      {"이벤트 #0 추가: 2025-03-14 Demo", false},
      {"이벤트 #1 추가: 2025-03-13 Review", false},
      {"1: 2025-03-13 Review\n0: 2025-03-14 09:05 Demo", false},
      {"이벤트 #1 삭제", false},
  };
  // Checked before the loop, which uses the same index for both lists.
  ASSERT_EQ(seen["calls"].size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(seen["calls"][i]["text"], want[i].first) << i;
    EXPECT_EQ(seen["calls"][i]["isError"], want[i].second) << i;
  }
  EXPECT_EQ(base::json::compact(seen["exit"]), R"({"code":0,"signal":null})");
  EXPECT_EQ(seen["stderr"], "");

  const auto stored = ws::load(dir / "workspace.json");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->kanban.columns[2].cards, (std::vector<ws::KanbanCard>{{1, "SDK", std::nullopt}}));
  // One card was ever made, so the next id is 2; moving it to the last column kept its id 1.
  EXPECT_EQ(stored->kanban.next_id, 2u);
  EXPECT_EQ(stored->events, (std::vector<ws::CalendarEvent>{{"2025-03-14", "09:05", "Demo", std::nullopt}}));
}

}  // namespace
