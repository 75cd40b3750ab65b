// The real `brackwin` binary: the MCP server switch, and two processes sharing one
// lock location.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>

#include <atomic>

#include <fstream>
#include <thread>

#include "base/json.h"
#include "base/piped_child.h"
#include "base/process.h"
#include "base/unique_fd.h"
#include "testsupport/as_root.h"
#include "testsupport/http_server.h"
#include "testsupport/testsupport.h"
#include "testsupport/xvfb.h"

namespace {

namespace fs = std::filesystem;
namespace proc = base::process;
using testsupport::TempDir;

fs::path brackwin_path() { return testsupport::build_dir() / "brackwin" / "brackwin"; }

// A private environment for the binary: its own data, runtime and log directories,
// and a login shell that prints nothing.
struct AppEnv {
  TempDir dir;
  fs::path data = dir / "data";
  fs::path lock = data / "brackwin.lock";
  fs::path log = dir / "xdg-data" / "brackwin" / "brackwin.log";
  fs::path pending = dir / "config" / "brackwin" / "crash-pending.jsonl";
  std::string billing = "http://127.0.0.1:1";
  // The X display the windows open on; none: no display at all.
  std::optional<std::string> display;
  // Every service a window reaches is on a closed loopback port, so that nothing leaves
  // this machine: the gateway (through BRACKWIN_RELAY), the connectivity probe, the
  // update endpoint and npm's registry.
  std::vector<std::pair<std::string, std::optional<std::string>>> env() const {
    return {{"BRACKWIN_DATA_DIR", data.string()},
            {"XDG_DATA_HOME", (dir / "xdg-data").string()},
            {"XDG_CONFIG_HOME", (dir / "config").string()},
            {"BRACKWIN_BILLING", billing},
            {"BRACKWIN_RELAY", "http://127.0.0.1:9"},
            {"BRACKWIN_CONNCHECK", "http://127.0.0.1:9/generate_204"},
            {"BRACKWIN_UPDATE_BASE", "http://127.0.0.1:9"},
            {"npm_config_registry", "http://127.0.0.1:9/"},
            {"DISPLAY", display},
            {"SHELL", "/bin/true"}};
  }
  std::string log_text() const {
    std::ifstream in(log);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  bool wait_log(const std::string& text) const {
    for (int i = 0; i < 2000; ++i) {
      if (log_text().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST(EntryPoint, McpServeAnywhereInArgvServesAndTakesNoLock) {
  AppEnv app;
  const fs::path bin = app.dir / "bin";
  fs::create_directories(bin);
  fs::create_symlink(brackwin_path(), bin / "--mcp-serve");
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::vector<std::pair<std::string, std::optional<std::string>>> extra_env;
  };
  const Case cases[] = {
      {"second of three", {brackwin_path().string(), "a", "--mcp-serve", "b"}, {}},
      {"argv[0]", {"--mcp-serve"}, {{"PATH", bin.string()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool initialize : {false, true}) {
      proc::Command command(c.argv);
      command.env = app.env();
      for (const auto& e : c.extra_env) command.env.push_back(e);
      command.stdin_mode = proc::Stdio::Pipe;
      auto child = proc::PipedChild::spawn(command);
      ASSERT_TRUE(child.ok()) << child.error().outermost();
      if (initialize) {
        ASSERT_TRUE(child->write(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})"
                                 "\n",
                                 proc::deadline_in(std::chrono::seconds(10)))
                        .ok());
      }
      child->close_stdin();
      auto out = child->out().read_to_end(proc::deadline_in(std::chrono::seconds(30)));
      ASSERT_TRUE(out.ok());
      const auto status = child->wait();
      EXPECT_TRUE(status.success());
      EXPECT_FALSE(fs::exists(app.lock));
      if (!initialize) {
        EXPECT_EQ(*out, "");
        continue;
      }
      auto reply = base::json::parse(out->substr(0, out->find('\n')));
      ASSERT_TRUE(reply.ok()) << *out;
      EXPECT_EQ((*reply)["id"], 1);
      EXPECT_EQ((*reply)["result"]["protocolVersion"], "2024-11-05");
      EXPECT_EQ(base::json::compact((*reply)["result"]["serverInfo"]), R"({"name":"brackwin","version":"0.2.85"})");
    }
  }
}

bool listens_on_loopback_only(uint16_t port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  bool loopback = false;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state != "0A" || local.size() < 5 || local.substr(local.size() - 5) != wanted) continue;
    if (local.rfind("0100007F:", 0) != 0) return false;
    loopback = true;
  }
  return loopback;
}

// The first process of a test, its output dropped.
auto spawn_app(const AppEnv& app) {
  proc::Command command({brackwin_path().string()});
  command.env = app.env();
  command.stdout_mode = proc::Stdio::Null;
  command.stderr_mode = proc::Stdio::Null;
  return proc::Child::spawn(command);
}

// The application opens its windows on an X server of the test's own.
class EntryPointOnX : public testsupport::Xvfb {};

TEST(EntryPoint, WithoutADisplayItSaysSoAndEndsWithStatusOne) {
  AppEnv app;
  proc::Command command({brackwin_path().string()});
  // With BRACKWIN_RELAY set, the relay node's thread is still starting when the process
  // ends here at once; the end must not crash under it (each run is one roll of that race).
  command.env = app.env();
  for (int i = 0; i < 5; ++i) {
    auto run = proc::run(command, std::chrono::seconds(60));
    ASSERT_TRUE(run.ok());
    ASSERT_EQ(run->status.code, 1) << "run " << i << ": " << run->err;
  }
  auto run = proc::run(command, std::chrono::seconds(60));
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->status.code, 1);
  EXPECT_NE(run->err.find("no display"), std::string::npos) << run->err;
  EXPECT_FALSE(fs::exists(app.lock));
}

TEST_F(EntryPointOnX, ASecondProcessHandsItsRequestToTheFirst) {
  AppEnv app;
  app.display = display_;
  auto first = spawn_app(app);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(app.wait_log("Brackwin 기동"));

  struct stat st{};
  ASSERT_EQ(::stat(app.lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string lock_text = testsupport::read_file(app.lock);
  EXPECT_EQ(std::count(lock_text.begin(), lock_text.end(), '\n'), 2);
  EXPECT_TRUE(listens_on_loopback_only(static_cast<uint16_t>(std::stoi(lock_text))));

  proc::Command second_cmd({brackwin_path().string()});
  second_cmd.env = app.env();
  auto second = proc::run(second_cmd, std::chrono::seconds(60));
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(second->status.success()) << second->err;
  EXPECT_NE(second->err.find("이미 실행 중 — 새 창 요청 전송 후 종료"), std::string::npos) << second->err;
  EXPECT_EQ(second->out, "");
  EXPECT_TRUE(app.wait_log("IPC: 새 창 요청 수신(cwd=None) — 창 오픈"));
  EXPECT_EQ(std::count(lock_text.begin(), lock_text.end(), '\n'), 2);

  first->kill_group(SIGTERM);
  const auto status = first->wait_for(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->success());
  EXPECT_FALSE(fs::exists(app.lock));
}

// A lock held by a live process whose port takes the request and never answers.
TEST(EntryPoint, ALaunchWhoseRequestIsNotAcknowledgedSaysSoAndFails) {
  AppEnv app;
  fs::create_directories(app.data);
  base::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
  testsupport::write_file(app.lock, std::to_string(ntohs(addr.sin_port)) + "\n" + std::string(32, 'c') + "\n");
  base::UniqueFd held(::open(app.lock.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);

  proc::Command command({brackwin_path().string()});
  command.env = app.env();
  auto run = proc::run(command, std::chrono::seconds(60));
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->status.code, 1) << run->err;
  EXPECT_NE(run->err.find("did not acknowledge the request for a new window"), std::string::npos) << run->err;
  EXPECT_TRUE(fs::exists(app.lock));
}

// A data folder, or a lock folder, that another account made is not trusted: the launch
// says so, a refused data folder starts nothing (the MCP server mode neither), and a
// refused lock folder's lock sends no launch away. A refused data folder leaves no
// window to say it in: the launch says it on stderr as the window would, in the
// settings' language.
TEST(EntryPoint, FoldersAnotherAccountMadeAreRefused) {
  if (!testsupport::is_root()) GTEST_SKIP() << "needs root to give a folder to another account";
  constexpr uid_t kOther = 4242;
  {
    AppEnv app;
    fs::create_directories(app.data);
    ASSERT_EQ(::chmod(app.data.c_str(), 0700), 0);
    ASSERT_EQ(::chown(app.data.c_str(), kOther, kOther), 0);
    const fs::path settings = app.dir / "config" / "brackwin" / "settings.json";
    struct Case {
      std::vector<std::string> argv;
      std::string lang;  // settings.json's; empty: no file
      std::string said;
    } cases[] = {
        {{brackwin_path().string()}, "", "brackwin: The data folder is not used, since another account made it"},
        {{brackwin_path().string()},
         "ko",
         "brackwin: 다른 계정이 만들었거나 바꿀 수 있는 데이터 폴더라 사용하지 않습니다: "},
        {{brackwin_path().string(), "--mcp-serve"}, "ko", "the data folder is not used and nothing was started"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.argv.back() + " " + c.lang);
      fs::remove(settings);
      if (!c.lang.empty()) testsupport::write_file(settings, "{\"lang\": \"" + c.lang + "\"}");
      proc::Command command(c.argv);
      command.env = app.env();
      auto run = proc::run(command, std::chrono::seconds(60));
      ASSERT_TRUE(run.ok());
      EXPECT_EQ(run->status.code, 1) << run->err;
      EXPECT_NE(run->err.find(c.said), std::string::npos) << run->err;
      EXPECT_NE(run->err.find("belongs to another account (uid 4242)"), std::string::npos) << run->err;
      EXPECT_EQ(run->out, "");
      EXPECT_TRUE(fs::is_empty(app.data)) << "nothing was read or written there";
    }
  }
  {
    // The lock folder of the runtime directory, made first by another account, holding
    // a lock whose owner looks alive.
    AppEnv app;
    fs::path runtime = app.dir / "run";
    fs::path lock_dir = runtime / "brackwin";
    fs::create_directories(lock_dir);
    ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
    testsupport::write_file(lock_dir / "brackwin.lock", "9\n" + std::string(32, 'c') + "\n");
    base::UniqueFd held(::open((lock_dir / "brackwin.lock").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    ASSERT_EQ(::chown(lock_dir.c_str(), kOther, kOther), 0);
    proc::Command command({brackwin_path().string()});
    command.env = app.env();
    command.env.push_back({"BRACKWIN_DATA_DIR", std::nullopt});
    command.env.push_back({"XDG_RUNTIME_DIR", runtime.string()});
    auto run = proc::run(command, std::chrono::seconds(60));
    ASSERT_TRUE(run.ok());
    EXPECT_NE(run->err.find("the lock folder is not used; this instance runs on its own"), std::string::npos) << run->err;
    EXPECT_EQ(run->err.find("이미 실행 중"), std::string::npos) << run->err;
    // It went on to open its own window (there is no display here).
    EXPECT_NE(run->err.find("no display"), std::string::npos) << run->err;
    EXPECT_EQ(run->status.code, 1);
  }
}

// An older build left the data folder open to other accounts: one start closes it,
// and says so once.
TEST_F(EntryPointOnX, AStartNarrowsAnOpenDataFolderAndPeersOnThePortHoldUpNoLaunch) {
  AppEnv app;
  app.display = display_;
  fs::create_directories(app.data);
  ASSERT_EQ(::chmod(app.data.c_str(), 0755), 0);
  auto first = spawn_app(app);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(app.wait_log("Brackwin 기동"));
  struct stat st{};
  ASSERT_EQ(::stat(app.data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string narrowed = "data folder made private to its owner (0700)";
  const std::string log = app.log_text();
  EXPECT_NE(log.find(narrowed), std::string::npos);
  EXPECT_EQ(log.find(narrowed), log.rfind(narrowed));

  // Ten idle connections and one that trickles blank lines, held for the whole launch.
  const auto port = static_cast<uint16_t>(std::stoi(testsupport::read_file(app.lock)));
  auto connect = [port] {
    base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    return fd;
  };
  std::vector<base::UniqueFd> idle;
  for (int i = 0; i < 10; ++i) idle.push_back(connect());
  auto trickler = connect();
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    while (!stop) {
      (void)::send(trickler.get(), "\n", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  proc::Command second_cmd({brackwin_path().string()});
  second_cmd.env = app.env();
  auto second = proc::run(second_cmd, std::chrono::seconds(60));
  stop = true;
  trickle.join();
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(second->status.success()) << second->err;
  EXPECT_TRUE(app.wait_log("IPC: 새 창 요청 수신(cwd=None) — 창 오픈"));

  first->kill_group(SIGTERM);
  ASSERT_TRUE(first->wait_for(std::chrono::seconds(30)).has_value());
}

TEST_F(EntryPointOnX, TheOwnerUploadsPendingReportsAndAHandingOverProcessDoesNot) {
  AppEnv app;
  app.display = display_;
  testsupport::HttpServer billing(
      [](const testsupport::HttpRequest&, testsupport::HttpConnection& c) { c.respond(200, ""); });
  app.billing = billing.url();
  const std::string report = R"({"errorType":"fatal-exit","name":"FatalExit","message":"earlier","stack":""})";
  testsupport::write_file(app.pending, report + "\n");

  auto first = spawn_app(app);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(app.wait_log("Brackwin 기동"));
  for (int i = 0; i < 2000 && (billing.requests().empty() || fs::exists(app.pending)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(billing.requests().size(), 1u);
  EXPECT_EQ(billing.requests()[0].target, "/telemetry/crash");
  EXPECT_FALSE(fs::exists(app.pending));

  // The second process hands its request over before the crash reporting starts, so
  // a report pending now stays for the next owner.
  testsupport::write_file(app.pending, report + "\n");
  proc::Command second_cmd({brackwin_path().string()});
  second_cmd.env = app.env();
  auto second = proc::run(second_cmd, std::chrono::seconds(60));
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(second->status.success());
  EXPECT_TRUE(app.wait_log("IPC: 새 창 요청 수신(cwd=None) — 창 오픈"));
  EXPECT_EQ(billing.requests().size(), 1u);
  EXPECT_EQ(testsupport::read_file(app.pending), report + "\n");

  first->kill_group(SIGTERM);
  const auto status = first->wait_for(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->success());
}

TEST_F(EntryPointOnX, ALockErrorIsLoggedAndTheProcessRunsAlone) {
  AppEnv app;
  app.display = display_;
  testsupport::write_file(app.data, "not a directory");
  proc::Command command({brackwin_path().string()});
  command.env = app.env();
  command.stdout_mode = proc::Stdio::Null;
  command.stderr_mode = proc::Stdio::Null;
  auto child = proc::Child::spawn(command);
  ASSERT_TRUE(child.ok());
  ASSERT_TRUE(app.wait_log("Brackwin 기동"));
  EXPECT_NE(app.log_text().find("single-instance 비활성("), std::string::npos);
  EXPECT_NE(app.log_text().find(") — 단독 실행"), std::string::npos);
  child->kill_group(SIGINT);
  const auto status = child->wait_for(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->success());
}

}  // namespace

namespace {

// The relay node starts with the process when BRACKWIN_RELAY is present, and a paired
// device (a key trusted beforehand) reaches it; the process still ends cleanly.
TEST_F(EntryPointOnX, WithTheRelayWantedAPairedPeerReachesTheProcess) {
  const fs::path probe = testsupport::bwprobe_path();
  if (!fs::exists(probe)) {
    if (testsupport::in_ci()) FAIL() << "bwprobe not built";
    GTEST_SKIP() << "bwprobe is not part of this build";
  }
  AppEnv app;
  app.display = display_;
  auto env = app.env();
  auto run_probe = [&](std::vector<std::string> args) {
    args.insert(args.begin(), probe.string());
    proc::Command c(std::move(args));
    c.env = app.env();
    return proc::run(c, std::chrono::seconds(30));
  };
  const fs::path key = app.dir / "peer.key";
  ASSERT_TRUE(run_probe({"relay", "keygen", key.string()})->status.success());
  ASSERT_TRUE(run_probe({"relay", "trust", key.string()})->status.success());

  proc::Command cmd({brackwin_path().string()});
  cmd.env = env;
  cmd.stdout_mode = proc::Stdio::Null;
  cmd.stderr_mode = proc::Stdio::Null;
  auto app_proc = proc::Child::spawn(cmd);
  ASSERT_TRUE(app_proc.ok());
  ASSERT_TRUE(app.wait_log("Brackwin 기동"));
  bool bound = false;
  for (int i = 0; i < 2000 && !bound; ++i) {
    bound = fs::exists(app.data / "relay_node.addr");
    if (!bound) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(bound) << app.log_text();

  auto listed = run_probe({"relay", "peer", "--key", key.string(), "list"});
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed->status.code, 0) << listed->err;
  auto reply = base::json::parse(listed->out.substr(0, listed->out.find('\n')));
  ASSERT_TRUE(reply.ok()) << listed->out;
  EXPECT_TRUE(reply->contains("sessions")) << listed->out;

  app_proc->kill_group(SIGTERM);
  const auto status = app_proc->wait_for(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->success());
}

}  // namespace
