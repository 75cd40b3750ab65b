// Feature telemetry against a loopback server, and the URL opener with a fake
// xdg-open that records its arguments.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "base/json.h"
#include "brackwin/startup/feature_track.h"
#include "brackwin/startup/open_url.h"
#include "brackwin/startup/telemetry.h"
#include "testsupport/http_server.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
namespace ft = brackwin::feature_track;
using base::json::Json;
using testsupport::HttpServer;
using testsupport::ScopedEnv;
using testsupport::TempDir;

// Hands out the fixed token "T" whatever time it is asked for, so the authorization header can be
// compared with a literal.
class TelemetryToken final : public agent::TokenSource {
 public:
  base::Result<std::string> access_token_at(int64_t) override { return std::string("T"); }
  bool configured() const override { return true; }
};

// Polls every 10 ms for up to 1000 rounds, about ten seconds, and then returns whatever has
// arrived. That can be fewer than `n`, so callers must check the size before indexing.
std::vector<testsupport::HttpRequest> wait_requests(const HttpServer& server, size_t n) {
  for (int i = 0; i < 1000 && server.requests().size() < n; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return server.requests();
}

TEST(FeatureTrack, BodyKeepsObjectsAndReplacesOtherMetadata) {
  // Null, an array and a string each become an empty object. The object case puts "z" before "a"
  // to show that key order survives.
  const std::pair<Json, std::string> cases[] = {
      {Json(nullptr), "{}"},
      {Json::array({1, 2}), "{}"},
      {Json("text"), "{}"},
      {Json::parse(R"({"z":1,"a":{"k":"v"}})"), R"({"z":1,"a":{"k":"v"}})"},
  };
  for (const auto& [metadata, expected] : cases) {
    SCOPED_TRACE(expected);
    EXPECT_EQ(base::json::compact(ft::build_body("workspace.todo.add", metadata, "linux", "0.2.85")),
              R"({"feature":"workspace.todo.add","platform":"desktop-native","os":"linux","appVersion":"0.2.85","metadata":)" +
                  expected + "}");
  }
}

TEST(FeatureTrack, PostsOnlyWhileEnabled) {
  HttpServer server([](const testsupport::HttpRequest&, testsupport::HttpConnection& c) { c.respond(200, ""); });
  // The base URL ends in a slash here, yet the path asserted below has a single leading one.
  ScopedEnv billing("BRACKWIN_BILLING", server.url() + "/");
  brackwin::telemetry::set_token_source_factory([] { return std::make_shared<TelemetryToken>(); });

  ft::ENABLED = false;
  ft::track("workspace.view.init", Json::object());
  ft::ENABLED = true;
  ft::track("workspace.todo.add", Json(nullptr));
  auto requests = wait_requests(server, 1);
  // Give a stray first event the time to arrive, were one sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Read again after the pause: the earlier copy was taken as soon as one request was in and would
  // miss a second.
  requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/telemetry/feature");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer T");
  EXPECT_EQ(requests[0].body,
            R"({"feature":"workspace.todo.add","platform":"desktop-native","os":"linux","appVersion":"0.2.85","metadata":{}})");
}

TEST(FeatureTrack, TheSenderTakesEventsOnlyAfterTheGate) {
  std::vector<Json> sent;
  // The sender writes to a local by reference, so it is removed before the test ends. The size is
  // checked without waiting, which relies on `track` calling the sender before it returns.
  ft::set_sender([&](const Json& body) { sent.push_back(body); });
  ft::ENABLED = false;
  ft::track("workspace.view.init", Json::object());
  ft::ENABLED = true;
  Json meta = Json::object();
  meta["minutes_until"] = 10;
  ft::track("workspace.nudge.fired", meta);
  ft::set_sender(nullptr);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["feature"], "workspace.nudge.fired");
  EXPECT_EQ(sent[0]["metadata"]["minutes_until"], 10);
}

class OpenUrl : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path bin = dir_ / "bin";
    fs::create_directories(bin);
    // One line per call: the arguments, each in brackets.
    testsupport::write_file(bin / "xdg-open",
                            "#!/bin/sh\nline=''\nfor a in \"$@\"; do line=\"$line[$a]\"; done\n"
                            "echo \"$line\" >> '" + log_.string() + "'\n");
    ::chmod((bin / "xdg-open").c_str(), 0755);
    // The fake's directory comes first, so it is found before an installed xdg-open.
    path_ = std::make_unique<ScopedEnv>("PATH", bin.string() + ":/usr/bin:/bin");
  }

  // Waits for `at_least` complete lines but returns all lines found, so unexpected extra calls
  // show up in a comparison. On timeout the result is empty.
  std::vector<std::string> calls(size_t at_least) {
    for (int i = 0; i < 1000; ++i) {
      if (fs::exists(log_)) {
        std::vector<std::string> lines;
        std::string text = testsupport::read_file(log_);
        // Only text ended by a newline counts: "[a]\n[b" yields just "[a]", and the unfinished
        // rest is left for a later poll.
        for (size_t s = 0, nl; (nl = text.find('\n', s)) != std::string::npos; s = nl + 1) {
          lines.push_back(text.substr(s, nl - s));
        }
        if (lines.size() >= at_least) return lines;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }

  // Must stay declared before `log_`, whose initialiser uses it.
  TempDir dir_;
  fs::path log_ = dir_ / "calls.log";
  std::unique_ptr<ScopedEnv> path_;
};

TEST_F(OpenUrl, LinksAndExistingFilesGoToTheOpenerAsTheOnlyArgument) {
  const std::string file = (dir_ / "a file.txt").string();
  testsupport::write_file(file, "x");
  const std::string accepted[] = {"https://example.com/a?b=c", "mailto:me@example.com", file};
  for (const std::string& text : accepted) {
    SCOPED_TRACE(text);
    // Without this, the line from the previous round would satisfy `calls(1)` at once.
    fs::remove(log_);
    brackwin::open_url(text);
    // The file name holds a space, so an argument split by a shell would show as two bracketed
    // parts.
    EXPECT_EQ(calls(1), std::vector<std::string>{"[" + text + "]"});
  }
}

TEST_F(OpenUrl, OtherTextsStartNothing) {
  const std::string rejected[] = {"", "/no/such/file", "-h", "--help", "file:///etc/passwd",
                                  "javascript:alert(1)", "ftp://example.com", "relative/path", "http://a b"};
  for (const std::string& text : rejected) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(brackwin::openable(text));
    brackwin::open_url(text);
  }
  // The opener runs in call order; the sentinel shows nothing came before it.
  brackwin::open_url("http://sentinel.example/");
  EXPECT_EQ(calls(1), std::vector<std::string>{"[http://sentinel.example/]"});
}

// Children of this process that have ended but were not reaped.
int zombie_children() {
  int zombies = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself hold spaces or ")", so the last one is
    // sought. In "12 (a) b) Z 7" it is at 8, which puts the state at 10 and the parent's id at 12.
    const size_t close = stat.rfind(')');
    // A process that ended since the listing leaves the text empty, and is skipped here.
    if (close == std::string::npos || close + 4 > stat.size()) continue;
    const char state = stat[close + 2];
    const pid_t ppid = std::atoi(stat.c_str() + close + 4);
    if (ppid == ::getpid() && state == 'Z') ++zombies;
  }
  return zombies;
}

TEST_F(OpenUrl, OpenersAreReaped) {
  for (int i = 0; i < 20; ++i) brackwin::open_url("https://example.com/" + std::to_string(i));
  // All twenty openers must have run first, or a count of zero could merely mean that none had
  // started.
  ASSERT_EQ(calls(20).size(), 20u);
  int zombies = -1;
  // An opener logs its line before it exits, so reaping can lag behind the log; it gets up to 500
  // tries 10 ms apart.
  for (int i = 0; i < 500 && zombies != 0; ++i) {
    zombies = zombie_children();
    if (zombies) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(zombies, 0);
}

}  // namespace
