/*
 * Drives the update controller through whole updates against a local HTTP server, real tar
 * archives and a real swap script. The fixture lays out an installed bundle and fills the slot
 * from which the controller takes its offer; a test triggers the update, polls until the stage
 * settles, then checks the stage, the plan, the recorded host calls and what is left on disk.
 * Installing runs on another thread, so the slot and the endpoint's files are filled under their
 * mutexes. Progress steps and the background check loop are tested on their own.
 */
#include "brackwin/updates/update_controller.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <thread>

#include "base/process.h"
#include "testsupport/http_server.h"
#include "testsupport/testsupport.h"
#include "updater/platform.h"
#include "updater/updater.h"

namespace {

namespace fs = std::filesystem;
using namespace brackwin;
using namespace brackwin::update_stage;
using namespace std::chrono_literals;
using testsupport::HttpConnection;
using testsupport::HttpRequest;
using testsupport::HttpServer;
using testsupport::TempDir;


void make_exe(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  testsupport::write_file(p, text);
  fs::permissions(p, fs::perms::owner_all);
}

// A gzip tar of the bundle `name` whose executable runs `exe_text`, made with the
// system's tar.
std::string archive_of(const fs::path& scratch, const std::string& name, const std::string& exe_text) {
  // One tree per bundle name, so that two archives made in the same scratch directory do not mix.
  fs::path root = scratch / ("tree-" + name);
  make_exe(root / name / "Contents/MacOS/brackwin", exe_text);
  fs::path out = scratch / (name + ".tar.gz");
  // With -C the members start at the bundle, as in Brackwin.app/Contents/MacOS/brackwin, and not
  // at the scratch path.
  auto ran = base::process::run(base::process::Command({"tar", "czf", out.string(), "-C", root.string(), name}));
  EXPECT_TRUE(ran.ok() && ran->status.success());
  return testsupport::read_file(out);
}

struct RecordingHost : UpdateHost {
  std::vector<std::string> calls;
  std::function<void(const std::string&)> on_call;
  void record(std::string what) {
    // The hook runs before the call is recorded, so a test can look at the disk at the very moment
    // the controller calls the host.
    if (on_call) on_call(what);
    calls.push_back(std::move(what));
  }
  // What open_url reports back. The call is recorded either way, so false plays an opener that was
  // asked but did not start.
  bool opener_starts = true;
  bool open_url(const std::string& url) override {
    record("open " + url);
    return opener_starts;
  }
  void save_session() override { record("save"); }
  void stop_agents() override { record("stop"); }
  void quit_application() override { record("quit"); }
  void request_render() override { record("render"); }
};

// An endpoint with archives; "/held" answers only once released.
struct Endpoint {
  // Guards the released flag and the files, which the tests change while handlers read them.
  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
  std::map<std::string, std::string> files;
  // Declared last, so the server is built after the members its handler uses and destroyed before
  // them.
  HttpServer server{[this](const HttpRequest& req, HttpConnection& c) {
    if (req.target == "/held") {
      std::unique_lock lock(mutex);
      // The time limit lets the handler finish even if a test never releases it.
      cv.wait_for(lock, 10s, [&] { return released; });
      return (void)c.respond(500, "no");
    }
    if (req.target == "/boom") return (void)c.respond(500, "no");
    if (req.target == "/endless") {
      c.start_chunked(200, {}, "application/gzip");
      const std::string piece(64 << 10, 'z');
      // Sends until a chunk can no longer be delivered, so it is the client's hanging up that ends
      // the loop.
      while (c.chunk(piece)) {
      }
      return;
    }
    if (req.target == "/chunked.tar.gz") {
      std::string body;
      {
        std::lock_guard lock(mutex);
        body = files["/a.tar.gz"];
      }
      c.start_chunked(200, {}, "application/gzip");
      // Pieces of 100 bytes with no total announced, which leaves the client nothing to compute a
      // percentage from.
      for (size_t at = 0; at < body.size(); at += 100) c.chunk(std::string_view(body).substr(at, 100));
      c.end_chunked();
      return;
    }
    std::string body;
    {
      std::lock_guard lock(mutex);
      auto it = files.find(req.target);
      if (it == files.end()) return (void)c.respond(404, "missing");
      // Copied under the lock so that sending a large archive does not hold it.
      body = it->second;
    }
    c.respond(200, body, {}, "application/gzip");
  }};
  // The body of a destructor runs before the members go, so a handler still waiting in "/held" is
  // let go before the server shuts down.
  ~Endpoint() { release(); }
  void release() {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    cv.notify_all();
  }
  size_t requests() const { return server.requests().size(); }
};

// The members depend on their order: the paths derive from tmp, and the options refer to the slot
// and the executable. Tests declare the controller after the fixture, so it is destroyed first and
// its references to the host stay valid.
struct Fixture {
  TempDir tmp;
  // The space and the quote in this name put the swap script's quoting to the test: a path passed
  // on unquoted would fall apart.
  fs::path opt = tmp / "o p't";
  fs::path install = opt / "Brackwin.app";
  fs::path exe = install / "Contents/MacOS/brackwin";
  fs::path tmpdir = tmp / "tmp";
  fs::path marker = tmp / "marker";
  testsupport::ScopedEnv env{"TMPDIR", (tmp / "tmp").string()};
  Endpoint endpoint;
  RecordingHost host;
  std::shared_ptr<updater::AvailableSlot> slot = std::make_shared<updater::AvailableSlot>();
  UpdateController::Options options;

  Fixture() {
    fs::create_directories(tmpdir);
    make_exe(exe, "#!/bin/sh\necho old > '" + marker.string() + "'\n");
    options.available = slot;
    options.executable = [this]() -> base::Result<fs::path> { return exe; };
    // The page opened when an offer brings no download address of its own.
    options.update_base = "https://downloads.example.test";
    options.limits.stall = 2s;
  }
  // Fills the slot directly, as a finished check would. A second call replaces the first offer,
  // which tests use to serve one archive under another path or checksum.
  void offer(const std::string& path, const std::string& sha, std::string download_url = "https://example.test/dl",
             std::optional<uint64_t> size = std::nullopt) {
    updater::Release release{endpoint.server.url() + path, sha, std::move(download_url), "0.2.86", size};
    std::lock_guard lock(slot->mutex);
    slot->value = updater::Available{"0.2.86", release};
  }
  void offer_archive(const std::string& archive) {
    {
      std::lock_guard lock(endpoint.mutex);
      endpoint.files["/a.tar.gz"] = archive;
    }
    // The checksum is taken from the same bytes that are served, so such an offer passes the
    // integrity check.
    offer("/a.tar.gz", updater::sha256_hex(archive));
  }
  std::string good_archive() { return archive_of(tmp.path(), "Brackwin.app", "#!/bin/sh\necho new > '" + marker.string() + "'\n"); }
};

// Polls for about 20 s (800 times 25 ms) until Ready or Failed. Idle does not count as settled, so
// a controller that never starts uses up the whole time and its stage is returned as it is for the
// caller to judge.
UpdateStage settled(const UpdateController& c) {
  for (int i = 0; i < 800; ++i) {
    UpdateStage s = c.update_stage();
    if (std::holds_alternative<Ready>(s) || std::holds_alternative<Failed>(s)) return s;
    std::this_thread::sleep_for(25ms);
  }
  return c.update_stage();
}

// For a stage other than Failed the variant's index is returned, so that a failed comparison still
// shows where the update stood.
std::string failure(const UpdateStage& s) {
  if (auto* f = std::get_if<Failed>(&s)) return f->message;
  return "(stage " + std::to_string(s.index()) + ")";
}

bool wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 800 && !done(); ++i) std::this_thread::sleep_for(25ms);
  return done();
}

TEST(StageProgress, WholePercentChangesOnly) {
  std::vector<int> set;
  StageProgress p([&](uint8_t v) { set.push_back(v); });
  // 300 of 1000 bytes is 30 percent, and the callback gets that number rather than the byte count.
  for (uint64_t n : {300, 600, 1000}) p(n, 1000);
  EXPECT_EQ(set, (std::vector<int>{30, 60, 100}));

  int locks = 0;
  StageProgress big([&](uint8_t) { ++locks; });
  const uint64_t total = 100'000'000;
  // 100,000,000 bytes in steps of 65,536 make 1526 calls, the last one clamped to the total. A
  // step is about 0.07 percent, so no whole percent is passed over, and the callback may run only
  // when the number changes.
  for (uint64_t n = 65536; n < total + 65536; n += 65536) big(std::min(n, total), total);
  EXPECT_LE(locks, 100);
  EXPECT_GE(locks, 99);

  int unknown = 0;
  StageProgress none([&](uint8_t) { ++unknown; });
  for (uint64_t n = 1; n < 5'000'000; n += 65536) none(n, std::nullopt);
  // A total of zero is treated like an unknown one: there is no percentage to report and nothing
  // to divide by.
  none(10, 0);
  EXPECT_EQ(unknown, 0);
}

TEST(UpdateController, GoodArchiveIsStagedAndAWatcherNeverSeesReadyWithoutAPlan) {
  Fixture f;
  f.offer_archive(f.good_archive());
  UpdateController c(f.host, f.options);
  std::atomic<bool> done{false}, ready_without_plan{false};
  std::thread watcher([&] {
    while (!done) {
      // The stage is read before the plan. If Ready were published first and the plan after it, a
      // read falling between the two would raise the flag.
      if (std::holds_alternative<Ready>(c.update_stage()) && !c.swap_plan()) ready_without_plan = true;
    }
  });
  c.trigger_update();
  // The render is requested inside trigger_update itself, so it is recorded by the time the call
  // returns.
  EXPECT_EQ(f.host.calls, (std::vector<std::string>{"render"}));
  UpdateStage end = settled(c);
  done = true;
  watcher.join();
  ASSERT_TRUE(std::holds_alternative<Ready>(end)) << failure(end);
  EXPECT_FALSE(ready_without_plan);
  auto plan = c.swap_plan();
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->install, f.install);
  EXPECT_EQ(plan->staged, plan->work / "Brackwin.app");
  EXPECT_EQ(plan->work.parent_path(), f.tmpdir);
  EXPECT_EQ(plan->work.filename().string().rfind("brackwin-update-" + std::to_string(getpid()) + "-", 0), 0u);
  struct stat st {};
  // lstat does not follow links, so a symlink in the place of the work directory would be judged
  // as itself and fail the mode check.
  ASSERT_EQ(lstat(plan->work.c_str(), &st), 0);
  // The mask drops the file type and keeps permission and special bits; 0700 means that other
  // users can neither list nor change what is staged.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
}

TEST(UpdateController, WithoutAnAnnouncedLengthTheStageStaysAtZeroUntilStaging) {
  Fixture f;
  f.offer_archive(f.good_archive());
  // Points the offer at the path that sends the same archive without a length; the checksum
  // therefore still matches.
  f.offer("/chunked.tar.gz", updater::sha256_hex(f.endpoint.files["/a.tar.gz"]));
  UpdateController c(f.host, f.options);
  std::atomic<bool> done{false}, moved{false};
  std::thread watcher([&] {
    while (!done) {
      auto s = c.update_stage();
      if (auto* d = std::get_if<Downloading>(&s); d && d->percent != 0) moved = true;
    }
  });
  c.trigger_update();
  UpdateStage end = settled(c);
  done = true;
  watcher.join();
  EXPECT_TRUE(std::holds_alternative<Ready>(end)) << failure(end);
  EXPECT_FALSE(moved);
}

TEST(UpdateController, FailuresEndInFailedWithTheirMessage) {
  // The key tells the step that failed: update.failed covers the download and its checksum,
  // update.apply_failed what comes after, from unpacking on.
  struct Case {
    std::string name;
    std::string key;
    std::string message;
    std::string reason_key = "";  // what words the message's cause, if the updater tells it
  } cases[] = {
      {"status", "update.failed", "업데이트 다운로드 요청 실패", "update.reason.request"},
      {"sha", "update.failed", std::string(updater::kIntegrityMessage), "update.reason.integrity"},
      {"other-app", "update.apply_failed", "추출물에 Brackwin.app 이 없음", "update.reason.no_bundle"},
      {"corrupt", "update.apply_failed", "tar 압축해제 실패", "update.reason.unpack"},
      {"no-tar", "update.apply_failed", "tar 실행 실패", "update.reason.tar_missing"},
      // No room is said for the step that lacked it: the download or its unpacking.
      {"no-room-download", "update.failed", std::string(updater::kNoDownloadRoomMessage),
       "update.reason.download_no_space"},
      {"no-room-unpack", "update.apply_failed", std::string(updater::kNoSpaceMessage), "update.reason.no_space"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Fixture f;
    // The checksum plays no part here, since the request fails before there is a body to compare.
    if (k.name == "status") f.offer("/boom", std::string(64, '0'));
    if (k.name == "sha") {
      f.offer_archive(f.good_archive());
      // The archive is served unharmed and only the announced checksum differs, so the refusal can
      // come from nothing else.
      f.offer("/a.tar.gz", std::string(64, 'a'));
    }
    if (k.name == "other-app") f.offer_archive(archive_of(f.tmp.path(), "Other.app", "#!/bin/sh\n"));
    // Begins like a gzip file but holds no valid stream. The offered checksum matches, so it gets
    // past the download and fails in tar. The length is spelled out because the literal contains a
    // zero byte, at which a plain conversion would stop.
    if (k.name == "corrupt") f.offer_archive(std::string("\x1f\x8b\x08\x00garbage", 12));
    if (k.name == "no-tar") {
      f.offer_archive(f.good_archive());
      f.options.stage.tar = (f.tmp / "no-such-tar").string();
    }
    // Claims 16 free bytes. Given to the download limits or to the staging options, it makes just
    // that step run out of room.
    const auto no_room = [](const fs::path&) { return std::optional<uint64_t>(16); };
    if (k.name == "no-room-download") {
      f.offer_archive(f.good_archive());
      f.options.limits.free_bytes = no_room;
    }
    if (k.name == "no-room-unpack") {
      f.offer_archive(f.good_archive());
      f.options.stage.free_bytes = no_room;
    }
    UpdateController c(f.host, f.options);
    c.trigger_update();
    const UpdateStage end = settled(c);
    EXPECT_EQ(failure(end), k.message);
    ASSERT_TRUE(std::holds_alternative<Failed>(end));
    EXPECT_EQ(std::get<Failed>(end).key, k.key);
    EXPECT_EQ(std::get<Failed>(end).reason_key, k.reason_key);
    // tar's own words come along; a checksum's refusal has none.
    EXPECT_EQ(std::get<Failed>(end).reason_arg.empty(), k.name != "corrupt");
    EXPECT_FALSE(c.swap_plan());
    EXPECT_TRUE(fs::is_empty(f.tmpdir)) << "no work directory is left";
  }
}

// Installing in place needs the executable at exactly Brackwin.app/Contents/MacOS/brackwin. One
// directory deeper, or another file name, is enough to get the page instead, and the last case
// shows the configured base address used when the offer has no page.
TEST(UpdateController, OnlyAnExactWritableBundleInstallsElseTheDownloadPageOpens) {
  struct Case {
    std::string exe;  // relative to the temporary directory
    std::string download_url;
    std::string opened;  // empty: a download starts
  } cases[] = {
      {"o p't/Brackwin.app/Contents/MacOS/brackwin", "https://example.test/dl", ""},
      {"o p't/Brackwin.app/Contents/MacOS/sub/brackwin", "https://example.test/dl", "https://example.test/dl"},
      {"o p't/Brackwin.app/Contents/MacOS/other-name", "https://example.test/dl", "https://example.test/dl"},
      {"build/brackwin", "", "https://downloads.example.test"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.exe);
    Fixture f;
    f.offer("/boom", std::string(64, '0'), k.download_url);
    f.options.executable = [&]() -> base::Result<fs::path> { return f.tmp / k.exe; };
    UpdateController c(f.host, f.options);
    c.trigger_update();
    if (k.opened.empty()) {
      EXPECT_EQ(f.host.calls, (std::vector<std::string>{"render"}));
      // The download of "/boom" fails quickly, so the stage may be Downloading or already Failed
      // by now; only Idle can be ruled out.
      EXPECT_FALSE(std::holds_alternative<Idle>(c.update_stage()));
      // Lets the installer finish before the fixture it works on goes away.
      settled(c);
    } else {
      EXPECT_EQ(f.host.calls, (std::vector<std::string>{"open " + k.opened, "render"}));
      EXPECT_TRUE(std::holds_alternative<Idle>(c.update_stage()));
    }
  }
}

// What the manifest names as the download page reaches the opener only when it is a web
// address (https, or http to this machine); anything else is refused and said in the
// prompt, as is an opener that does not start.
TEST(UpdateController, OnlyWebAddressesReachTheOpenerAndARefusalIsShown) {
  TempDir files;
  testsupport::write_file(files / "evil.desktop", "[Desktop Entry]\nExec=sh -c id\n");
  struct Case {
    std::string download_url;
    bool opened;
  } cases[] = {
      {"https://example.test/dl", true},
      {"http://127.0.0.1:8080/dl", true},
      {"http://example.test/dl", false},
      {"mailto:someone@example.test?attach=/etc/shadow", false},
      {"/bin/sh", false},
      {(files / "evil.desktop").string(), false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"-h", false},
      {"--help=https://example.test/", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.download_url);
    Fixture f;
    f.offer("/boom", std::string(64, '0'), k.download_url);
    // An executable outside a bundle sends the click to the download page, which is the path under
    // test.
    f.options.executable = [&]() -> base::Result<fs::path> { return f.tmp / "build/brackwin"; };
    UpdateController c(f.host, f.options);
    c.trigger_update();
    if (k.opened) {
      EXPECT_EQ(f.host.calls, (std::vector<std::string>{"open " + k.download_url, "render"}));
      EXPECT_TRUE(std::holds_alternative<Idle>(c.update_stage()));
      continue;
    }
    EXPECT_EQ(f.host.calls, (std::vector<std::string>{"render"})) << "nothing reached the opener";
    const UpdateStage stage = c.update_stage();
    ASSERT_TRUE(std::holds_alternative<Failed>(stage));
    EXPECT_EQ(std::get<Failed>(stage).reason_key, "update.reason.page_refused");
    // The prompt's button and the notice both say it.
    UpdateText said{"update.failed", "", "update.reason.page_refused"};
    EXPECT_EQ(update_button_label(UpdateButton::Prompt, stage, "0.2.86").text, said);
    EXPECT_EQ(update_notice_text(stage, "0.2.86"), said);
  }

  Fixture f;
  f.offer("/boom", std::string(64, '0'), "https://example.test/dl");
  f.options.executable = [&]() -> base::Result<fs::path> { return f.tmp / "build/brackwin"; };
  // The address is acceptable this time and the opener is what fails, so the reason is
  // page_unopened and not page_refused.
  f.host.opener_starts = false;
  UpdateController c(f.host, f.options);
  c.trigger_update();
  ASSERT_TRUE(std::holds_alternative<Failed>(c.update_stage()));
  EXPECT_EQ(std::get<Failed>(c.update_stage()).reason_key, "update.reason.page_unopened");
}

// An endless body and an archive that unpacks far beyond any update are refused with
// their own words; a staged update that is never applied is gone after the quit.
TEST(UpdateController, EndlessBodyAndBombAreRefusedAndAQuitLeavesNothing) {
  {
    Fixture f;
    // The offer announces 4 MiB (4 << 20 is 4,194,304 bytes) while the body never ends and comes
    // without a length, so only counting the received bytes can stop it.
    f.offer("/endless", std::string(64, '0'), "https://example.test/dl", uint64_t{4} << 20);
    UpdateController c(f.host, f.options);
    c.trigger_update();
    const UpdateStage end = settled(c);
    ASSERT_TRUE(std::holds_alternative<Failed>(end));
    EXPECT_EQ(std::get<Failed>(end).message, updater::kTooLargeMessage);
    EXPECT_EQ(std::get<Failed>(end).reason_key, "update.reason.too_large");
    EXPECT_TRUE(fs::is_empty(f.tmpdir));
  }
  {
    Fixture f;
    fs::path tree = f.tmp / "bomb";
    make_exe(tree / "Brackwin.app/Contents/MacOS/brackwin", "#!/bin/sh\n");
    // 32 blocks of 1 MiB of zeros pack into a small archive, so the download goes through.
    // Unpacked they are four times the limit of 8 MiB set below.
    auto dd = base::process::run(base::process::Command(
        {"dd", "if=/dev/zero", "of=" + (tree / "Brackwin.app/Contents/zeros").string(), "bs=1M", "count=32", "status=none"}));
    ASSERT_TRUE(dd.ok() && dd->status.success());
    fs::path out = f.tmp / "bomb.tar.gz";
    auto ran = base::process::run(base::process::Command({"tar", "czf", out.string(), "-C", tree.string(), "Brackwin.app"}));
    ASSERT_TRUE(ran.ok() && ran->status.success());
    f.offer_archive(testsupport::read_file(out));
    f.options.stage.max_unpacked = 8 << 20;
    UpdateController c(f.host, f.options);
    c.trigger_update();
    const UpdateStage end = settled(c);
    ASSERT_TRUE(std::holds_alternative<Failed>(end));
    EXPECT_EQ(std::get<Failed>(end).message, updater::kUnpackTooLargeMessage);
    EXPECT_EQ(std::get<Failed>(end).key, "update.apply_failed");
    EXPECT_EQ(std::get<Failed>(end).reason_key, "update.reason.unpack_too_large");
    EXPECT_TRUE(fs::is_empty(f.tmpdir));
  }
  {
    Fixture f;
    f.offer_archive(f.good_archive());
    UpdateController c(f.host, f.options);
    c.trigger_update();
    ASSERT_TRUE(std::holds_alternative<Ready>(settled(c))) << failure(c.update_stage());
    EXPECT_FALSE(fs::exists(c.swap_plan()->work / "update.tar.gz")) << "only the bundle stays staged";
    // A finished staging leaves its work directory in place, since the plan points into it; it is
    // the cleanup below that must empty the directory.
    EXPECT_FALSE(fs::is_empty(f.tmpdir));
    // What the quit does.
    updater::remove_unapplied_work_dirs();
    EXPECT_TRUE(fs::is_empty(f.tmpdir));
  }
}

TEST(UpdateController, ClicksWhileBusyOnlyRenderAndFailedStartsAfresh) {
  Fixture f;
  UpdateController c(f.host, f.options);
  c.trigger_update();
  EXPECT_TRUE(f.host.calls.empty()) << "nothing available: nothing happens";

  f.offer("/held", std::string(64, '0'));
  c.trigger_update();
  // "/held" keeps the request open, so the stage stays at zero percent while the further clicks
  // arrive.
  EXPECT_EQ(c.update_stage(), UpdateStage{Downloading{0}});
  c.trigger_update();
  c.trigger_update();
  // Three clicks give three renders, but the later two must not start a download; the request
  // count below confirms it.
  EXPECT_EQ(f.host.calls, (std::vector<std::string>{"render", "render", "render"}));
  ASSERT_TRUE(wait_until([&] { return f.endpoint.requests() == 1; }));
  f.endpoint.release();
  EXPECT_EQ(failure(settled(c)), "업데이트 다운로드 요청 실패");
  EXPECT_EQ(f.endpoint.requests(), 1u) << "one installer thread at a time";

  // The endpoint stays released, so this second request to "/held" is answered at once.
  c.trigger_update();
  settled(c);
  EXPECT_EQ(f.endpoint.requests(), 2u) << "from Failed a fresh download starts";
}

TEST(UpdateController, RestartRunsTheRealSwapAfterTheProcessEnds) {
  Fixture f;
  f.offer_archive(f.good_archive());
  // This child plays the running application. The swap script waits for the pid it is given, and
  // the test's own process would not end in time.
  auto waited = base::process::Child::spawn(base::process::Command({"sleep", "30"}));
  ASSERT_TRUE(waited.ok());
  f.options.pid = waited->pid();
  std::vector<std::string> seen;  // what existed at each host call
  UpdateController c(f.host, f.options);
  c.trigger_update();
  ASSERT_TRUE(std::holds_alternative<Ready>(settled(c))) << failure(c.update_stage());
  fs::path work = c.swap_plan()->work;
  // Drops the render recorded for the download, so only the restart's calls remain.
  f.host.calls.clear();
  f.host.on_call = [&](const std::string& what) {
    // Notes at each host call whether the script exists yet. Finding it only at quit shows that it
    // is written after the session is saved and the agents are stopped, but before the application
    // is asked to end.
    seen.push_back(what + (fs::exists(work / "swap.sh") ? " script" : ""));
  };
  c.restart_to_apply();
  EXPECT_EQ(seen, (std::vector<std::string>{"save", "stop", "quit script"}));
  // Gives a script that did not wait the time to show itself through the marker.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(fs::exists(f.marker)) << "the script waits for the process to end";
  waited->kill_group(SIGKILL);
  // Reaps the killed child. Until then it stays as a zombie whose pid still exists, and the script
  // could go on waiting for it.
  waited->wait();

  ASSERT_TRUE(wait_until([&] { return fs::exists(f.marker) && !fs::exists(work); }));
  // The shell creates the marker before echo writes to it, so the file can exist while still
  // empty; its text is waited for separately.
  ASSERT_TRUE(wait_until([&] { return testsupport::read_file(f.marker) == "new\n"; }));
  // Nothing but the bundle may be left beside it, such as a copy of the old one.
  for (const auto& e : fs::directory_iterator(f.opt)) EXPECT_EQ(e.path().filename(), "Brackwin.app");
}

TEST(UpdateController, FailedRestartsKeepRunningAndKeepThePlan) {
  Fixture f;
  f.offer_archive(f.good_archive());
  // With a shell that does not exist the script can still be written but not started.
  f.options.shell = f.tmp / "no-sh";
  UpdateController c(f.host, f.options);
  c.restart_to_apply();
  EXPECT_TRUE(f.host.calls.empty()) << "no plan: nothing happens";

  c.trigger_update();
  ASSERT_TRUE(std::holds_alternative<Ready>(settled(c)));
  SwapPlan first = *c.swap_plan();
  f.host.calls.clear();
  c.restart_to_apply();
  // Saving and stopping come before the failure and are not undone; what matters is that quit is
  // missing, so the application keeps running.
  EXPECT_EQ(f.host.calls, (std::vector<std::string>{"save", "stop", "render"}));
  EXPECT_EQ(failure(c.update_stage()), "스왑 헬퍼 실행 실패");
  EXPECT_EQ(std::get<Failed>(c.update_stage()).key, "update.restart_failed");
  EXPECT_EQ(c.swap_plan(), first);
  EXPECT_FALSE(fs::exists(first.work / "swap.sh")) << "a later attempt writes it anew";

  // From Failed the download starts again; the new staging removes the first one.
  c.trigger_update();
  ASSERT_TRUE(std::holds_alternative<Ready>(settled(c)));
  SwapPlan second = *c.swap_plan();
  EXPECT_NE(second.work, first.work);
  EXPECT_FALSE(fs::exists(first.work));

  // Without its work directory the script cannot even be written, an earlier step than starting
  // it, hence the different message under the same key.
  fs::remove_all(second.work);
  f.host.calls.clear();
  c.restart_to_apply();
  EXPECT_EQ(failure(c.update_stage()), "스왑 스크립트 쓰기 실패");
  EXPECT_EQ(std::get<Failed>(c.update_stage()).key, "update.restart_failed");
  EXPECT_EQ(f.host.calls, (std::vector<std::string>{"save", "stop", "render"}));
}

TEST(UpdateController, TickNoticesTheFirstUpdateOnceAndInfoIsACopy) {
  Fixture f;
  UpdateController c(f.host, f.options);
  c.tick();
  EXPECT_FALSE(c.update_noticed());
  EXPECT_EQ(c.update_info(), std::nullopt);
  f.offer("/a.tar.gz", "x", "https://example.test/dl");
  // The slot holds the same offer at both ticks, and only the first may ask for a render.
  c.tick();
  c.tick();
  EXPECT_TRUE(c.update_noticed());
  EXPECT_EQ(f.host.calls, (std::vector<std::string>{"render"}));
  EXPECT_EQ(c.update_info(), (UpdateInfo{"0.2.86", "https://example.test/dl"}));
}

}  // namespace

namespace {

TEST(UpdateCheckLoop, FindsTheUpdateAtTheConfiguredEndpoint) {
  if (updater::platform_key() == "unknown") GTEST_SKIP() << "no platform key for this machine";
  HttpServer server([](const HttpRequest& req, HttpConnection& c) {
    if (req.target != "/tideway-latest.json") return (void)c.respond(404, "missing");
    c.respond(200, R"({"version":"9.0.0","platforms":{")" + updater::platform_key() +
                       R"(":{"url":"https://example.test/a.tar.gz","sha256":"00"}}})");
  });
  // Set before the loop starts, so that its first check goes to this server. The trailing slash
  // must not be doubled: the request expected below has a single one.
  testsupport::ScopedEnv base("BRACKWIN_UPDATE_BASE", server.url() + "/");
  auto slot = std::make_shared<updater::AvailableSlot>();
  auto loop = update_check_loop(slot);
  ASSERT_TRUE(wait_until([&] { return slot->filled(); }));
  // The loop is stopped before the results are read, so it does not go on checking while they are
  // compared.
  loop->stop();
  EXPECT_EQ(slot->get()->version, "9.0.0");
  EXPECT_EQ(server.requests().at(0).target, "/tideway-latest.json");
}

}  // namespace
