// Crash reports: the hook in death tests, the recorder, and the upload against a
// loopback HTTP server.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>

#include <thread>

#include "base/json.h"
#include "auth/account.h"
#include "brackwin/startup/crash.h"
#include "brackwin/startup/telemetry.h"
#include "testsupport/http_server.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
namespace crash = brackwin::crash;
using base::json::Json;
using testsupport::HttpServer;
using testsupport::ScopedEnv;
using testsupport::TempDir;

// A missing file gives an empty list, so a test can compare a pending file that was sent in full
// and removed with {}.
std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> lines;
  if (!fs::exists(path)) return lines;
  const std::string text = testsupport::read_file(path);
  size_t start = 0;
  while (start < text.size()) {
    const size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// A line that does not parse marks the test as failed but still returns a null value, so the
// caller carries on with its other checks.
Json parse(const std::string& line) {
  auto j = base::json::parse(line);
  EXPECT_TRUE(j.ok()) << line;
  return j ? *j : Json();
}

// Keeps the order of iteration, so comparing the result with a vector checks the order of the
// members as well as their names. The orders expected below are not alphabetical and hold only
// while Json keeps insertion order.
std::vector<std::string> keys_of(const Json& j) {
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  return keys;
}

// The hook writes into the config directory of this process; the child of a death
// test must see the same one, so it is forked, not re-run.
class CrashHook : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
  TempDir config_;
  // Must stay below config_, whose path it reads. The forked child inherits the variable, and so
  // writes where the parent looks afterwards.
  ScopedEnv env_{"XDG_CONFIG_HOME", config_.path().string()};
  fs::path pending_ = config_ / "brackwin" / "crash-pending.jsonl";
};

// The pointer itself is volatile too, so the compiler has to read it at run time and cannot settle
// the assertion on it while compiling.
volatile int* volatile g_null = nullptr;

// A real fault, through a pointer that is not null: the undefined-behaviour checker
// stops a store through null itself, before any signal is raised.
void write_to_an_inaccessible_page() {
  // With PROT_NONE the page is mapped but any access to it faults, so the store below raises a
  // real SIGSEGV at a valid, non-null address.
  void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  *static_cast<volatile char*>(page) = 1;
}

TEST_F(CrashHook, FatalWritesOneReportWithPositionAndFrames) {
  EXPECT_EQ(crash::pending_path(), pending_);
  // The statement runs and dies in the child; the report survives in the shared directory, and the
  // parent reads it after the death.
  EXPECT_DEATH(
      {
        crash::install_panic_hook();
        BRK_FATAL("boom");
      },
      "boom");
  const auto lines = lines_of(pending_);
  ASSERT_EQ(lines.size(), 1u);
  const Json report = parse(lines[0]);
  EXPECT_EQ(keys_of(report), (std::vector<std::string>{"errorType", "name", "message", "stack"}));
  EXPECT_EQ(report["errorType"], "fatal-exit");
  EXPECT_EQ(report["name"], "FatalExit");
  EXPECT_EQ(report["message"], "boom");
  const std::string stack = report["stack"];
  // file:line:column of the BRK_FATAL, then the frames.
  const std::string file = std::string(__FILE__) + ":";
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  ASSERT_EQ(stack.rfind(file, 0), 0u) << stack;
  const size_t nl = stack.find('\n');
  ASSERT_NE(nl, std::string::npos);
  const std::string line_column = stack.substr(file.size(), nl - file.size());
  EXPECT_EQ(line_column.find_first_not_of("0123456789:"), std::string::npos) << line_column;
  EXPECT_EQ(std::count(line_column.begin(), line_column.end(), ':'), 1);
  EXPECT_GT(stack.size(), nl + 1) << "no frames";
}

TEST_F(CrashHook, UncaughtNonExceptionAndSignalsGiveTheirMessages) {
  struct Case {
    const char* expected;
    void (*crash)();
    // What the stack starts with when the crash carries no source position. The assertion case
    // knows its position and replaces this with the file name, leaving the line number unchecked.
    std::string position = "unknown:0:0\n";
  };
  // The throws happen on a thread of their own because an exception that leaves a thread function
  // ends in std::terminate. Thrown straight from the death test's statement, it would be caught by
  // the test framework and not count as a death. The 42 has no what() to quote, hence the fixed
  // message "panic".
  const Case cases[] = {
      {"panic", [] { std::thread([] { throw 42; }).join(); }},
      {"boom-what", [] { std::thread([] { throw std::runtime_error("boom-what"); }).join(); }},
      {"SIGSEGV", write_to_an_inaccessible_page},
      {"SIGFPE", [] { ::raise(SIGFPE); }},
      {"assertion failed: g_null != nullptr", [] { BRK_ASSERT(g_null != nullptr); }, __FILE__},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // Reports are appended, so the previous case's line has to go before this case can expect
    // exactly one.
    fs::remove(pending_);
    // The empty pattern accepts any stderr output; what matters here is the report in the file.
    EXPECT_DEATH(
        {
          crash::install_panic_hook();
          c.crash();
        },
        "");
    const auto lines = lines_of(pending_);
    ASSERT_EQ(lines.size(), 1u);
    const Json report = parse(lines[0]);
    EXPECT_EQ(report["message"], c.expected);
    const std::string stack = report["stack"];
    EXPECT_EQ(stack.rfind(c.position, 0), 0u) << stack;
  }
}

// The message limit is 4000 bytes, and a character that would straddle it is dropped whole. After
// 3999 letters one byte of the 3-byte character would fit, after 3998 letters two would; both
// times the cut moves back to the last letter. The stack is plain ASCII, so it is cut at exactly
// its limit.
TEST(CrashReport, MessageAndStackAreCutOnCharacterBoundaries) {
  const std::string three = "\xE2\x82\xAC";  // one 3-byte character
  const std::pair<std::string, size_t> cases[] = {
      {std::string(5000, 'a'), 4000},
      {std::string(4000, 'a'), 4000},
      {std::string(3999, 'a') + three + "tail", 3999},  // spans bytes 3999..4001
      {std::string(3998, 'a') + three + "tail", 3998},  // spans bytes 3998..4000
  };
  for (const auto& [message, bytes] : cases) {
    SCOPED_TRACE(bytes);
    const Json report = parse(crash::report_line("t", "n", message, std::string(20000, 's')));
    EXPECT_EQ(report["message"].get<std::string>().size(), bytes);
    EXPECT_EQ(report["stack"].get<std::string>().size(), crash::kStackLimit);
  }
  // A byte that is not valid UTF-8 becomes U+FFFD, the three bytes EF BF BD, so the line stays
  // valid JSON.
  EXPECT_EQ(parse(crash::report_line("t", "n", "bad \xff byte", ""))["message"], "bad \xEF\xBF\xBD byte");
}

TEST(CrashReport, RecorderAppendsAWorkerFailureNextToOthers) {
  TempDir dir;
  // The folder "sub" does not exist yet, so the first record has to create it.
  const fs::path pending = dir / "sub" / "crash-pending.jsonl";
  crash::record_pending(pending, crash::kErrorType, crash::kName, "first", "x:1:1\n");
  crash::PendingCrashRecorder recorder(pending);
  agent::CrashRecorder& as_interface = recorder;
  as_interface.record("AgentWorkerPanic", "worker died");
  const auto lines = lines_of(pending);
  ASSERT_EQ(lines.size(), 2u);
  // The recorder takes the name and the message from its caller, while the error type is the fixed
  // one and the stack is empty.
  EXPECT_EQ(lines[1],
            R"({"errorType":"fatal-exit","name":"AgentWorkerPanic","message":"worker died","stack":""})");
}

// A token source double at the interface the account client implements.
class FixedToken final : public agent::TokenSource {
 public:
  explicit FixedToken(std::string token) : token_(std::move(token)) {}
  // An empty token stands for a signed-out user: the error makes current_token return "", and the
  // upload goes out without an authorization header.
  base::Result<std::string> access_token_at(int64_t) override {
    if (token_.empty()) return base::Error("not_logged_in");
    return token_;
  }
  bool configured() const override { return true; }

 private:
  std::string token_;
};

// The factory is global to the process and stays set when a test ends, so each upload test calls
// this first. The lambda holds its own copy of the token and makes a new source per call.
void use_token(const std::string& token) {
  brackwin::telemetry::set_token_source_factory([token] { return std::make_shared<FixedToken>(token); });
}

// A server that answers the scripted statuses in order, then 200.
struct ScriptedServer {
  explicit ScriptedServer(std::vector<int> statuses)
      : statuses_(std::move(statuses)),
        server([this](const testsupport::HttpRequest&, testsupport::HttpConnection& c) {
          int status = 200;
          {
            // The handler runs on the server's side while the test thread is busy in
            // flush_pending, so the script position is guarded.
            std::lock_guard lock(mu);
            if (next < statuses_.size()) status = statuses_[next++];
          }
          c.respond(status, "");
        }) {}
  std::mutex mu;
  size_t next = 0;
  std::vector<int> statuses_;
  // Declared last so that it is built after the mutex, the position and the statuses its handler
  // uses, and destroyed before them.
  HttpServer server;
};

// The member "extra" must not reach the service. In a raw string "\n" stays a two-character JSON
// escape, so the report is still one line of the file.
const std::string kReportA = R"({"errorType":"fatal-exit","name":"FatalExit","message":"a","stack":"s:1:1\n","extra":1})";
const std::string kReportB = R"({"errorType":"fatal-exit","name":"FatalExit","message":"b","stack":""})";

TEST(CrashUpload, SendsValidLinesInOrderWithFixedMembers) {
  for (const std::string token : {"", "T"}) {
    SCOPED_TRACE(token);
    TempDir dir;
    const fs::path pending = dir / "crash-pending.jsonl";
    // Five lines give three requests. "not json" and the blank line are skipped; the 7 is valid
    // JSON without any members, so it is sent with the default type and name and an empty message
    // and stack.
    testsupport::write_file(pending, kReportA + "\nnot json\n\n7\r\n" + kReportB + "\n");
    ScriptedServer s({});
    // Two trailing slashes on the address: the target checked below is right only if both are
    // trimmed.
    ScopedEnv billing("BRACKWIN_BILLING", s.server.url() + "//");
    use_token(token);
    crash::flush_pending(pending);

    const auto requests = s.server.requests();
    ASSERT_EQ(requests.size(), 3u);
    const char* messages[] = {"a", "", "b"};
    for (size_t i = 0; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].method, "POST");
      EXPECT_EQ(requests[i].target, "/telemetry/crash");
      EXPECT_EQ(requests[i].header("content-type"), "application/json");
      EXPECT_EQ(requests[i].header("authorization"),
                token.empty() ? std::nullopt : std::optional<std::string>("Bearer " + token));
      const Json body = parse(requests[i].body);
      EXPECT_EQ(keys_of(body), (std::vector<std::string>{"errorType", "name", "message", "stack", "platform", "os",
                                                         "appVersion", "context"}));
      EXPECT_EQ(body["errorType"], "fatal-exit");
      EXPECT_EQ(body["name"], "FatalExit");
      EXPECT_EQ(body["message"], messages[i]);
      EXPECT_EQ(body["platform"], "desktop-native");
      EXPECT_EQ(body["os"], "linux");
      EXPECT_EQ(body["appVersion"], "0.2.85");
      EXPECT_EQ(body["context"], Json::object());
    }
    EXPECT_EQ(parse(requests[1].body)["stack"], "");
    EXPECT_FALSE(fs::exists(pending));
    // The directory must be empty, which also rules out a leftover working file of the upload.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0);
  }
}

TEST(CrashUpload, ReportsWithoutAFinalAnswerStayPending) {
  use_token("");
  struct Case {
    const char* name;
    std::vector<int> statuses;
    bool stopped;
    std::vector<std::string> left;
  };
  // A 200 or a 404 settles a report and removes it, while a 503 or a refused connection keeps it.
  // The 404 is scripted twice because the server answers 200 once its script runs out, which would
  // hide how the second report was treated.
  const Case cases[] = {
      {"200 then 503", {200, 503}, false, {kReportB}},
      {"404", {404, 404}, false, {}},
      {"stopped server", {}, true, {kReportA, kReportB}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path pending = dir / "crash-pending.jsonl";
    testsupport::write_file(pending, kReportA + "\n" + kReportB + "\n");
    auto s = std::make_unique<ScriptedServer>(c.statuses);
    const std::string url = s->server.url();
    // The address is read before the server goes away; afterwards nothing listens there and every
    // post fails to connect.
    if (c.stopped) s.reset();
    ScopedEnv billing("BRACKWIN_BILLING", url);
    crash::flush_pending(pending);
    EXPECT_EQ(lines_of(pending), c.left);
  }
}

// "/" is not empty, so the built-in address does not take its place, and the trim then leaves
// nothing to post to. Both reports must stay, in their order.
TEST(CrashUpload, WithoutAnAccountServiceReportsWaitForARunThatHasOne) {
  use_token("");
  TempDir dir;
  const fs::path pending = dir / "crash-pending.jsonl";
  testsupport::write_file(pending, kReportA + "\n" + kReportB + "\n");
  ScopedEnv billing("BRACKWIN_BILLING", "/");  // "/" trims to no address
  crash::flush_pending(pending);
  EXPECT_EQ(lines_of(pending), (std::vector<std::string>{kReportA, kReportB}));
}

TEST(CrashUpload, AFileLeftByAKilledUploadIsSentAtTheNextStart) {
  use_token("");
  TempDir dir;
  const fs::path pending = dir / "crash-pending.jsonl";
  // The name an upload gives the file it has taken over, here left by another process. Its report
  // is older than the pending one and has to be sent first.
  testsupport::write_file(dir / "crash-pending.jsonl.sending-999-0", kReportA + "\n");
  testsupport::write_file(pending, kReportB + "\n");
  ScriptedServer s({});
  ScopedEnv billing("BRACKWIN_BILLING", s.server.url());
  crash::flush_pending(pending);
  const auto requests = s.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(parse(requests[0].body)["message"], "a");
  EXPECT_EQ(parse(requests[1].body)["message"], "b");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0);
}

TEST(CrashUpload, KeepsAtMostTheNewestReports) {
  use_token("");
  TempDir dir;
  const fs::path pending = dir / "crash-pending.jsonl";
  std::string text;
  // Reports 0 to 104, oldest first. When none can be sent, 0 to 4 are dropped, so the first one
  // left is "5" and 100 remain.
  for (int i = 0; i < 105; ++i) text += crash::report_line("fatal-exit", "FatalExit", std::to_string(i), "");
  testsupport::write_file(pending, text);
  // Nothing listens on this port, so no report leaves the file by being sent; the missing ones
  // were dropped by the limit.
  ScopedEnv billing("BRACKWIN_BILLING", "http://127.0.0.1:" + std::to_string(testsupport::closed_port()));
  crash::flush_pending(pending);
  const auto left = lines_of(pending);
  ASSERT_EQ(left.size(), crash::kMaxKeptReports);
  EXPECT_EQ(parse(left.front())["message"], "5");
}

TEST(TelemetryBase, ChoosesAndTrimsTheAddress) {
  // Worked out inside a lambda so that both variables are unset just for this call and the cases
  // below start from the normal environment.
  const std::string builtin = [] {
    ScopedEnv a("BRACKWIN_BILLING", std::nullopt), b("BILLING_URL", std::nullopt);
    return brackwin::telemetry::telemetry_base();
  }();
  // The build's own service address: none unless a packager names one.
  EXPECT_EQ(builtin, auth::default_base());
  struct Case {
    std::optional<std::string> billing, fallback;
    std::string expected;
  };
  // An empty first variable gives the built-in address without a look at the second, whereas an
  // unset one passes the choice on. Three blanks count as a chosen address and come back
  // unchanged, since only slashes are trimmed.
  const Case cases[] = {
      {"http://a//", "http://b", "http://a"},
      {"", "http://b", builtin},
      {std::nullopt, "http://b/", "http://b"},
      {"   ", "http://b", "   "},
      {std::nullopt, std::nullopt, builtin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ScopedEnv a("BRACKWIN_BILLING", c.billing), b("BILLING_URL", c.fallback);
    EXPECT_EQ(brackwin::telemetry::telemetry_base(), c.expected);
  }
}

}  // namespace
