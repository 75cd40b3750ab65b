/*
 * Runs LspClient against a real child process that follows a script, and checks the handshake,
 * reply matching, errors, timeouts, shutdown and file opening. A test puts script files into a
 * temporary folder, connects, sends requests and then reads the log in which the child recorded
 * each body it received. Another process writes that log, so a test first finishes a later request
 * or destroys the client before it reads. The handshake takes log entries 0 and 1 and request id
 * 1; a test's own messages therefore start at entry 2 and its own requests at id 2.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "braklog/braklog.h"
#include "lsp_client/client.h"
#include "lsp_client/framing.h"
#include "lsp_client/uri.h"
#include "testsupport/testsupport.h"

namespace {

using base::json::Json;
using lsp_client::LspClient;
using lsp_client::server::ServerConfig;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Compared as text inside the whole "initialize" body, so the order of the keys matters here as
// much as their values.
const std::string kCapabilities =
    R"({"textDocument":{"definition":{"linkSupport":true},"references":{},"hover":{"contentFormat":["markdown","plaintext"]},)"
    R"("documentSymbol":{"symbolKind":{"valueSet":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26]}},)"
    R"("implementation":{"linkSupport":true},"callHierarchy":{}},)"
    R"("workspace":{"symbol":{"symbolKind":{"valueSet":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26]}}}})";

// With WNOHANG a running child gives 0, which counts as not reaped. A child that has exited but
// was not yet waited for is collected by this very call, which then returns false; the next call
// finds no such child (ECHILD) and returns true.
bool reaped(pid_t pid) {
  errno = 0;
  return waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// Polls for about five seconds at most (1000 rounds of 5 ms), then asks one last time, so a
// condition that turns true during the final sleep still counts.
template <typename F>
bool eventually(F done) {
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(5ms);
  return done();
}

// The scripted server of fake_lsp_server.cpp, in a project folder of its own.
class FakeServer {
 public:
  // The project is a subfolder, which keeps the log and the script files beside the root and not
  // inside it.
  FakeServer() { fs::create_directories(root()); }
  fs::path root() const { return dir_ / "project"; }
  ServerConfig config() const {
    return ServerConfig{"fake", FAKE_LSP_SERVER, {(dir_ / "log").string(), dir_.path().string()}, {".fake"}};
  }
  // The default empty content is enough for scripts such as "gone.die" or "silent.hang", where the
  // server only tests that the file exists.
  void script(const std::string& file, const std::string& content = "") { testsupport::write_file(dir_ / file, content); }
  // The bodies the server received, in order.
  std::vector<std::string> received() const {
    // One line is one body, because compact JSON escapes line feeds inside strings.
    std::vector<std::string> out;
    std::ifstream in(dir_ / "log");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Base options that a test may copy and adjust: the stubborn-server case, for one, cuts
  // exit_grace to 300 ms so that it need not sit through three seconds.
  LspClient::Options fast() const {
    LspClient::Options o;
    o.open_delay = 0ms;
    o.exit_grace = 3000ms;
    return o;
  }
  // A failed connect is recorded without ending the test and gives null, so callers must assert
  // the pointer before they use it.
  std::unique_ptr<LspClient> connect() {
    auto c = LspClient::connect(config(), root(), fast());
    EXPECT_TRUE(c.ok()) << c.error().chain();
    return c.ok() ? std::move(c).value() : nullptr;
  }

 private:
  testsupport::TempDir dir_;
};

// The id has to be that of the request being answered: 2 for the first rpc() after connect, 3 for
// the second.
Json resp(int id, Json result) { return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}}; }

TEST(LspClient, HandshakeMessagesAndLogLines) {
  braklog::init();
  FakeServer server;
  EXPECT_TRUE(server.config().found());
  auto client = server.connect();
  ASSERT_TRUE(client);
  // Destroying the client is what sends "exit". Reading the log before this point could miss the
  // third entry.
  client.reset();
  const auto got = server.received();
  ASSERT_GE(got.size(), 3u);
  const std::string uri = lsp_client::root_uri(server.root().string());
  // The bodies are matched byte for byte, key order included. The client lives in the test
  // process, so processId is our own getpid().
  EXPECT_EQ(got[0], R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"processId":)" +
                        std::to_string(getpid()) + R"(,"rootUri":")" + uri +
                        R"(","workspaceFolders":[{"name":"workspace","uri":")" + uri +
                        R"("}],"capabilities":)" + kCapabilities + "}}");
  EXPECT_EQ(got[1], R"({"jsonrpc":"2.0","method":"initialized","params":{}})");
  EXPECT_EQ(got[2], R"({"jsonrpc":"2.0","method":"exit","params":{}})");

  const auto lines = braklog::recent_lines();
  auto logged = [&](const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  // The spawn line shows the command and each argument in quotes. The root is the "project"
  // subfolder, so its parent is the temporary folder passed to the server.
  EXPECT_TRUE(logged("lsp: spawning fake — \"" + std::string(FAKE_LSP_SERVER) + "\" [\"" +
                     (server.root().parent_path() / "log").string() + "\", \"" +
                     server.root().parent_path().string() + "\"]"));
  EXPECT_TRUE(logged("lsp: fake 초기화 완료"));
}

// A reply is matched by its id and by having no method: the "workspace/configuration" message
// carries id 3 too but is a request, so it must be answered and not returned as the result.
// Messages that are neither the awaited reply nor a request are dropped.
TEST(LspClient, WaitingDropsOtherMessagesAndAnswersServerRequests) {
  FakeServer server;
  // Request 3's reply: a notification, a stale response to 2, a server request that
  // reuses id 3, a progress request with a string id, then the answer.
  server.script("third.raw",
                lsp_client::frame(Json{{"jsonrpc", "2.0"}, {"method", "$/progress"}, {"params", {{"token", 1}}}}) +
                    lsp_client::frame(resp(2, "stale")) +
                    lsp_client::frame(Json{{"jsonrpc", "2.0"},
                                           {"id", 3},
                                           {"method", "workspace/configuration"},
                                           {"params", {{"items", Json::array({Json::object(), Json::object()})}}}}) +
                    lsp_client::frame(Json{{"jsonrpc", "2.0"}, {"id", "p"}, {"method", "window/workDoneProgress/create"}}) +
                    lsp_client::frame(Json{{"jsonrpc", "2.0"}, {"id", 9}, {"method", "custom/ask"}}) +
                    lsp_client::frame(Json{{"jsonrpc", "2.0"}, {"id", -3}, {"result", "negative"}}) +
                    lsp_client::frame(resp(3, {{"answer", 42}})));
  auto client = server.connect();
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->rpc("second", Json::object()).ok());
  auto third = client->rpc("third", Json::object());
  ASSERT_TRUE(third.ok()) << third.error().chain();
  EXPECT_EQ(*third, (Json{{"answer", 42}}));
  ASSERT_TRUE(client->rpc("sync", nullptr).ok());  // the server has read our answers
  const auto got = server.received();
  ASSERT_GE(got.size(), 7u);
  // Entries 0 to 3 are the handshake, "second" and "third", so the client's answers begin at 4.
  // The configuration request listed two items and gets one null for each; the string id "p" comes
  // back as a string; an unknown method gets an error. The stale reply and the one with id -3
  // cause no answer.
  EXPECT_EQ(got[4], R"({"jsonrpc":"2.0","id":3,"result":[null,null]})");
  EXPECT_EQ(got[5], R"({"jsonrpc":"2.0","id":"p","result":null})");
  EXPECT_EQ(got[6], R"({"jsonrpc":"2.0","id":9,"error":{"code":-32601,"message":"Method not found"}})");
}

// Covers an error object with both members, one with neither (code -1 and "unknown" are filled
// in), a reply with neither result nor error, which counts as a null result, and a plain result.
TEST(LspClient, ResponsesAndTheirErrors) {
  FakeServer server;
  struct Case {
    const char* method;
    Json reply;  // the response to request 2
    std::string want;  // compact result, or the error text
    bool ok;
  } cases[] = {
      {"a", {{"jsonrpc", "2.0"}, {"id", 2}, {"error", {{"code", -32601}, {"message", "x"}}}}, "LSP error -32601: x", false},
      {"b", {{"jsonrpc", "2.0"}, {"id", 2}, {"error", Json::object()}}, "LSP error -1: unknown", false},
      {"c", {{"id", 2}}, "null", true},
      {"d", resp(2, Json::array({1})), "[1]", true},
  };
  for (const auto& c : cases) {
    server.script(std::string(c.method) + ".raw", lsp_client::frame(c.reply));
    // A new connection per case restarts the ids, so each prepared reply can use id 2.
    auto client = server.connect();
    ASSERT_TRUE(client);
    auto r = client->rpc(c.method, nullptr);
    ASSERT_EQ(r.ok(), c.ok) << c.method;
    EXPECT_EQ(r.ok() ? base::json::compact(*r) : r.error().outermost(), c.want);
  }
}

// The order matters: a timed-out request leaves the connection usable, so "gone" still reaches the
// server, which then exits without a reply. The other way round, no server would be left to stay
// silent.
TEST(LspClient, ServerGoneOrSilentEndsTheRequest) {
  FakeServer server;
  server.script("gone.die");
  server.script("silent.hang");
  auto client = server.connect();
  ASSERT_TRUE(client);
  LspClient::Options o = client->options();
  o.request_timeout = 200ms;
  // New options apply to an open client; the 200 ms appear as "0.2s" in the message below.
  client->set_options(o);
  auto silent = client->rpc("silent", Json::object());
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.error().outermost(), "LSP 응답 타임아웃 (method=silent, 0.2s)");
  auto gone = client->rpc("gone", Json::object());
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().outermost(), "LSP 서버 출력 종료");
  const pid_t pid = client->pid();
  client.reset();
  EXPECT_TRUE(reaped(pid));
}

// The header announces 67108864 + 1 bytes while only "[]" follows, so the refusal must come from
// the length alone and not from waiting for the body.
TEST(LspClient, AFrameBeyondTheLimitsFailsTheRequestAndStopsTheServer) {
  FakeServer server;
  server.script("big.raw", "Content-Length: " + std::to_string(lsp_client::kMaxBody + 1) + "\r\n\r\n[]");
  auto client = server.connect();
  ASSERT_TRUE(client);
  const pid_t pid = client->pid();
  auto big = client->rpc("big", Json::object());
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().outermost(), "LSP 프레임 한도 초과: Content-Length 67108865 above 67108864 bytes");
  // Polled, since the child may be collected only after rpc() has returned. The next request then
  // reports a stopped server instead of trying to read again.
  EXPECT_TRUE(eventually([&] { return reaped(pid); }));
  auto later = client->rpc("later", Json::object());
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error().outermost(), "LSP 서버 종료됨");
}

TEST(LspClient, ServerThatDiesBeforeInitializeFailsConnect) {
  testsupport::TempDir bin;
  // The temporary folder comes first so that the bare command name is found there; the system
  // folders stay for the script's "sleep".
  testsupport::ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
  // The server may be gone before the request is written or after: the same error
  // either way. The second one closes its input first, so the write meets a broken pipe.
  for (const char* script : {"#!/bin/sh\nexit 0\n", "#!/bin/sh\nexec 0<&-\nsleep 0.2\nexit 0\n"}) {
    SCOPED_TRACE(script);
    testsupport::write_file(bin / "bw-dying-lsp", script);
    // Without the execute bit neither found() nor the spawn would accept the script.
    fs::permissions(bin / "bw-dying-lsp", fs::perms::owner_all);
    ServerConfig dying{"dying", "bw-dying-lsp", {}, {}};
    EXPECT_TRUE(dying.found());
    auto c = LspClient::connect(dying, bin.path());
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().outermost(), "LSP initialize");
    // messages() runs from the outermost context inward, so entry 1 is the cause beneath "LSP
    // initialize".
    EXPECT_EQ(c.error().messages().at(1), "LSP 서버 출력 종료");
  }

  // A command that cannot be started fails before any request, so its error names the command and
  // has no "LSP initialize" context.
  ServerConfig missing{"missing", "bw-no-such-lsp", {}, {}};
  EXPECT_FALSE(missing.found());
  auto m = LspClient::connect(missing, bin.path());
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().outermost(), "LSP 서버 실행 실패: bw-no-such-lsp");

  FakeServer server;
  // Here the server lives and reads but never replies, so connect can end only through the request
  // timeout.
  server.script("initialize.hang");
  LspClient::Options o = server.fast();
  o.request_timeout = 100ms;
  o.exit_grace = 100ms;
  auto hung = LspClient::connect(server.config(), server.root(), o);
  ASSERT_FALSE(hung.ok());
  EXPECT_EQ(hung.error().outermost(), "LSP initialize");
  EXPECT_EQ(hung.error().messages().at(1), "LSP 응답 타임아웃 (method=initialize, 0.1s)");
}

// The first server exits when told, and is checked without polling because shutdown() must already
// have collected it. The second ignores "exit" and has to be killed once its 300 ms are over, so
// its end is polled for. A request after shutdown must fail and not wait.
TEST(LspClient, ShutdownWaitsForExitThenKills) {
  FakeServer polite;
  auto a = polite.connect();
  ASSERT_TRUE(a);
  const pid_t pa = a->pid();
  a->shutdown();
  EXPECT_TRUE(reaped(pa));  // exited on "exit" and was reaped by the wait itself

  FakeServer stubborn;
  stubborn.script("ignore_exit");
  LspClient::Options o = stubborn.fast();
  o.exit_grace = 300ms;
  auto c = LspClient::connect(stubborn.config(), stubborn.root(), o);
  ASSERT_TRUE(c.ok());
  const pid_t pb = (*c)->pid();
  (*c)->shutdown();
  EXPECT_TRUE(eventually([&] { return reaped(pb); }));
  EXPECT_FALSE((*c)->rpc("late", nullptr).ok());
}

// The language follows the extension with its case: "Foo.C" is C++ and "foo.c" is C. Extensions
// without a mapping, and names without an extension such as ".bashrc", are announced as
// "plaintext".
TEST(LspClient, OpenFileAnnouncesLanguageAndText) {
  FakeServer server;
  auto client = server.connect();
  ASSERT_TRUE(client);
  testsupport::TempDir dir;
  struct Case {
    const char* name;
    const char* language;
  } cases[] = {{"Foo.C", "cpp"},         {"foo.c", "c"},          {"foo.hpp", "plaintext"}, {"x.pyi", "plaintext"},
               {"x.mts", "plaintext"},   {"Makefile", "plaintext"}, {".bashrc", "plaintext"}, {"a.rs", "rust"}};
  for (const auto& c : cases) {
    testsupport::write_file(dir / c.name, "int 한 = 1;\n");
    ASSERT_TRUE(client->open_file(dir / c.name).ok());
  }
  // A file that cannot be read is still announced, with empty text; its URI is built from the
  // resolved folder plus the encoded name.
  ASSERT_TRUE(client->open_file(dir / "missing file.rs").ok());
  ASSERT_TRUE(client->rpc("sync", nullptr).ok());  // everything before it was read
  const auto got = server.received();
  // Two handshake messages, eight cases, the missing file and "sync" make twelve.
  ASSERT_EQ(got.size(), 2 + std::size(cases) + 1 + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto m = base::json::parse(got[2 + i]);
    ASSERT_TRUE(m.ok());
    const Json& doc = (*m)["params"]["textDocument"];
    EXPECT_EQ((*m)["method"], "textDocument/didOpen");
    EXPECT_EQ(doc["languageId"], cases[i].language) << cases[i].name;
    EXPECT_EQ(doc["uri"], lsp_client::file_uri(dir / cases[i].name));
    EXPECT_EQ(doc["version"], 0);
    EXPECT_EQ(doc["text"], "int 한 = 1;\n");
  }
  auto missing = base::json::parse(got[2 + std::size(cases)]);
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ((*missing)["params"]["textDocument"]["text"], "");
  EXPECT_EQ((*missing)["params"]["textDocument"]["uri"],
            "file://" + lsp_client::percent_encode_path(fs::canonical(dir.path()).string()) + "/missing%20file.rs");
}

// The server writes its flood before it reads again, so both pipes fill while the client sends 5
// MiB. The client must take in output while it writes; otherwise each side would wait for the
// other forever.
TEST(LspClient, LargeOpenWhileTheServerFloodsDoesNotDeadlock) {
  FakeServer server;
  server.script("flood", "8000");  // ~8 MB of notifications right after "initialized"
  auto client = server.connect();
  ASSERT_TRUE(client);
  testsupport::TempDir dir;
  testsupport::write_file(dir / "big.c", std::string(5 << 20, 'x'));
  ASSERT_TRUE(client->open_file(dir / "big.c").ok());
  auto r = client->rpc("after", Json::object());
  ASSERT_TRUE(r.ok()) << r.error().chain();
  const auto got = server.received();
  // Handshake, didOpen and "after": the exact count also shows that none of the flooding
  // notifications was answered.
  ASSERT_EQ(got.size(), 4u);
  auto open = base::json::parse(got[2]);
  ASSERT_TRUE(open.ok());
  EXPECT_EQ((*open)["params"]["textDocument"]["text"].get<std::string>().size(), 5u << 20);
}

}  // namespace
