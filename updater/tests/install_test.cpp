/*
 * Runs the install half of the updater against the real file system, real processes and, unless a
 * case swaps in a script, the system's tar. The path under test goes from finding the bundle
 * around an executable, through unpacking an archive into a work directory, to the shell script
 * that exchanges bundles once a process has ended. The failure tests for staging point TMPDIR at
 * an empty directory, so that a leftover shows. The swap tests run the generated script against a
 * `sleep` child or a pid that cannot exist, and read a marker file to learn which bundle was
 * started.
 */
#include "updater/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "base/process.h"
#include "updater/updater.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::TempDir;

// The mode is set last and replaces whatever the umask gave, so the file ends as 0700 and can be
// run directly.
void make_exe(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  testsupport::write_file(p, text);
  fs::permissions(p, fs::perms::owner_all);
}

// A gzip tar of `root`'s children, made with the system's tar.
std::string tar_of(const fs::path& root) {
  // Written beside `root`, not inside it, so that tar does not meet its own output while packing.
  // For <tmp>/tree this gives <tmp>/tree.tar.gz.
  fs::path out = root.parent_path() / (root.filename().string() + ".tar.gz");
  // With -C and "." the member names are relative, as in ./Brackwin.app/Contents/MacOS/brackwin,
  // and carry nothing of the temporary path.
  base::process::Command cmd({"tar", "czf", out.string(), "-C", root.string(), "."});
  auto ran = base::process::run(cmd);
  EXPECT_TRUE(ran.ok() && ran->status.success());
  return testsupport::read_file(out);
}

// Neither the executables nor Other.app are created here, so an accepted path shows that bundle_of
// judges the layout and the directory around the bundle, not whether the program file exists.
TEST(BundleOf, OnlyTheExactLayoutInAWritableDirectory) {
  TempDir tmp;
  fs::path app = tmp / "opt" / "Brackwin.app";
  fs::create_directories(app / "Contents" / "MacOS" / "sub");
  EXPECT_EQ(updater::bundle_of(app / "Contents/MacOS/brackwin"), app);
  EXPECT_EQ(updater::bundle_of(tmp / "opt/Other.app/Contents/MacOS/brackwin"), tmp / "opt/Other.app");
  // One refusal per broken part: a level too deep, another file name, no bundle around the file,
  // and a bundle whose name is nothing but ".app".
  for (fs::path p : {app / "Contents/MacOS/sub/brackwin", app / "Contents/MacOS/other-name", tmp / "build/brackwin",
                     tmp / "opt/.app/Contents/MacOS/brackwin"})
    EXPECT_EQ(updater::bundle_of(p), std::nullopt) << p;
}

struct Tree {
  TempDir tmp;
  fs::path root = tmp / "tree";
  fs::path app = root / "Brackwin.app";
  Tree() { make_exe(app / "Contents/MacOS/brackwin", "#!/bin/sh\n"); }
};

TEST(StageArchive, GoodArchiveIsStagedInAPrivateDirectory) {
  Tree t;
  fs::create_directories(t.app / "Contents/Resources");
  // A relative link that stays within the bundle must pass: from Contents/Resources it leads to
  // Contents/MacOS/brackwin. The "link-out" case below is its counterpart.
  fs::create_symlink("../MacOS/brackwin", t.app / "Contents/Resources/link");
  auto staged = updater::stage_archive(tar_of(t.root));
  ASSERT_TRUE(staged.ok()) << staged.error().chain();
  EXPECT_EQ(staged->staged, staged->work / "Brackwin.app");
  // rfind with position 0 yields 0 just when the name starts with this prefix. The pid in the name
  // is what the stale directory test further down relies on.
  EXPECT_EQ(staged->work.filename().string().rfind("brackwin-update-" + std::to_string(getpid()) + "-", 0), 0u);
  struct stat st {};
  // lstat, so that a link in the directory's place would be examined itself. The mask 07777 also
  // brings the setuid, setgid and sticky bits into the comparison.
  ASSERT_EQ(lstat(staged->work.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_TRUE(fs::is_regular_file(staged->staged / "Contents/MacOS/brackwin"));
  // TMPDIR is not redirected in this test, so without this line the staged bundle would stay
  // behind in the real temporary folder.
  fs::remove_all(staged->work);
}

TEST(StageArchive, Failures) {
  using Kind = updater::UpdateFailure::Kind;
  // `name` picks how the good tree, the archive or the tar is spoiled in the loop below; the other
  // fields are what must come back.
  struct Case {
    std::string name;
    std::string message;  // the outermost message, as kept
    // The kind the window words, and the system's text with it ("" : none; "*": tar's own line).
    std::optional<Kind> kind = std::nullopt;
    std::string detail = "";
  } cases[] = {
      {"other-app", "추출물에 Brackwin.app 이 없음", Kind::NoBundle},
      {"corrupt", "tar 압축해제 실패", Kind::Unpack, "*"},
      {"silent-tar", "tar 압축해제 실패", Kind::Unpack, "exit status 3"},
      {"slow-tar", "tar 압축해제 실패", Kind::UnpackSlow, ""},
      {"no-tar", "tar 실행 실패", Kind::TarStart},
      {"link-out", "추출물 검증 실패", Kind::BadBundle},
      {"not-exec", "추출물 검증 실패", Kind::BadBundle},
  };
  for (const auto& c : cases) {
    Tree t;
    std::string archive;
    updater::StageOptions options;
    // The silent tar writes nothing, so its exit status has to serve as the detail. The slow one
    // uses exec, which puts the sleep in the shell's own process: a single process to stop, and 30
    // s is far past the 300 ms limit.
    if (c.name == "silent-tar" || c.name == "slow-tar") {
      options.tar = (t.tmp / "fake-tar").string();
      make_exe(options.tar, c.name == "silent-tar" ? "#!/bin/sh\nexit 3\n" : "#!/bin/sh\nexec sleep 30\n");
      options.tar_limit = 300ms;
    }
    if (c.name == "other-app") fs::rename(t.app, t.root / "Other.app");
    if (c.name == "link-out") {
      fs::create_directories(t.app / "Contents/Resources");
      fs::create_symlink("/etc", t.app / "Contents/Resources/x");
    }
    if (c.name == "not-exec") fs::permissions(t.app / "Contents/MacOS/brackwin", fs::perms::owner_read | fs::perms::owner_write);
    // The length is spelled out because the fourth byte is NUL: built from the pointer alone, the
    // string would end after three bytes. The gzip magic at the front makes it look like an
    // archive until it is decompressed.
    archive = c.name == "corrupt" ? std::string("\x1f\x8b\x08\x00garbage", 12) : tar_of(t.root);
    if (c.name == "no-tar") options.tar = (t.tmp / "no-such-tar").string();
    TempDir tmpdir;
    // Redirected after the archive is built, so that whatever is found in `tmpdir` afterwards was
    // put there by stage_archive.
    testsupport::ScopedEnv env("TMPDIR", tmpdir.path().string());
    auto staged = updater::stage_archive(archive, options);
    ASSERT_FALSE(staged.ok()) << c.name;
    EXPECT_EQ(staged.error().outermost(), c.message) << c.name << ": " << staged.error().chain();
    auto failure = updater::update_failure(staged.error());
    EXPECT_EQ(failure ? std::optional(failure->kind) : std::nullopt, c.kind) << c.name;
    if (failure && c.detail == "*") {
      // The first line tar (or its decompressor) wrote, without the lines after it.
      ASSERT_GE(staged.error().messages().size(), 2u);
      const std::string& said = staged.error().messages()[1];
      EXPECT_FALSE(failure->detail.empty()) << said;
      // Equal positions mean that the detail begins at the first character that is not blank, so
      // leading blank lines and spaces were dropped and nothing else was skipped.
      EXPECT_EQ(said.find(failure->detail), said.find_first_not_of(" \t\r\n")) << said;
      EXPECT_EQ(failure->detail.find('\n'), std::string::npos) << said;
    } else if (failure) {
      EXPECT_EQ(failure->detail, c.detail) << c.name;
    }
    EXPECT_TRUE(fs::is_empty(tmpdir.path())) << c.name << ": a failed staging leaves its directory";
  }
}

// An archive that unpacks far beyond its own size, one with many entries, one whose
// listing understates what tar then writes, and a disk without room: each is refused
// with its own message and leaves nothing in the temporary folder.
TEST(StageArchive, UnpackedSizeEntriesAndFreeSpaceAreBounded) {
  using Kind = updater::UpdateFailure::Kind;
  struct Case {
    std::string name;
    std::string message;
    Kind kind;
  } cases[] = {
      {"bomb", std::string(updater::kUnpackTooLargeMessage), Kind::UnpackTooLarge},
      {"many", std::string(updater::kUnpackEntriesMessage), Kind::UnpackEntries},
      {"understated", std::string(updater::kUnpackTooLargeMessage), Kind::UnpackTooLarge},
      {"no-room", std::string(updater::kNoSpaceMessage), Kind::NoSpace},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tree t;
    updater::StageOptions options;
    // The limits sit well below what the cases produce (64 MiB, or 40 files) and above what the
    // plain tree needs. The short interval matters to "understated": its listing is empty, so just
    // the bytes landing on disk can give it away.
    options.max_unpacked = 1 << 20;
    options.max_entries = 20;
    options.watch_interval = 5ms;
    if (c.name == "bomb") {
      // 64 MiB of zeros pack into a few dozen KiB.
      auto ran = base::process::run(base::process::Command(
          {"dd", "if=/dev/zero", "of=" + (t.app / "Contents/zeros").string(), "bs=1M", "count=64", "status=none"}));
      ASSERT_TRUE(ran.ok() && ran->status.success());
    }
    if (c.name == "many")
      for (int i = 0; i < 40; ++i) testsupport::write_file(t.app / ("Contents/f" + std::to_string(i)), "x");
    if (c.name == "understated") {
      // Lists nothing, then writes 64 MiB where the archive was to unpack.
      options.tar = (t.tmp / "fake-tar").string();
      make_exe(options.tar,
               "#!/bin/sh\n[ \"$1\" = --numeric-owner ] && exit 0\n"
               "mkdir -p \"$4/Brackwin.app\"\nhead -c 67108864 /dev/zero > \"$4/Brackwin.app/big\"\n");
    }
    // Pretends that 4096 bytes are free whatever the path. The tree's one file holds ten bytes, so
    // the refusal shows that more room is asked for than the bare file contents.
    if (c.name == "no-room") options.free_bytes = [](const fs::path&) { return std::optional<uint64_t>(4096); };
    std::string archive = tar_of(t.root);
    // The packed size stays under max_unpacked, so the refusals concern what the archive unpacks
    // to.
    EXPECT_LT(archive.size(), size_t{1} << 20);
    TempDir tmpdir;
    testsupport::ScopedEnv env("TMPDIR", tmpdir.path().string());
    auto staged = updater::stage_archive(archive, options);
    ASSERT_FALSE(staged.ok());
    EXPECT_EQ(staged.error().outermost(), c.message) << staged.error().chain();
    auto failure = updater::update_failure(staged.error());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, c.kind);
    EXPECT_TRUE(fs::is_empty(tmpdir.path())) << "a refused archive leaves nothing behind";
  }
}

// A quit removes what this process staged but did not hand to a swap script; a start
// removes what ended processes left, and keeps what a live one (or another account)
// holds.
TEST(WorkDirs, UnappliedOnesGoAtQuitAndStaleOnesAtTheNextStart) {
  TempDir tmpdir;
  testsupport::ScopedEnv env("TMPDIR", tmpdir.path().string());
  auto kept = updater::make_work_dir();
  auto dropped = updater::make_work_dir();
  ASSERT_TRUE(kept.ok() && dropped.ok());
  // Handing `kept` over takes it off the list that the quit clears; `dropped` stays on it.
  updater::hand_over_work_dir(*kept);
  updater::remove_unapplied_work_dirs();
  EXPECT_TRUE(fs::exists(*kept));
  EXPECT_FALSE(fs::exists(*dropped));

  // A process that has ended: its pid is free once reaped.
  auto ended = base::process::Child::spawn(base::process::Command({"true"}));
  ASSERT_TRUE(ended.ok());
  pid_t dead = ended->pid();
  // Without this wait the child would remain a zombie, which still answers a signal 0 probe and so
  // would pass for a live process.
  ended->wait();
  auto live = base::process::Child::spawn(base::process::Command({"sleep", "30"}));
  ASSERT_TRUE(live.ok());
  fs::path stale = tmpdir / ("brackwin-update-" + std::to_string(dead) + "-abc123");
  fs::path running = tmpdir / ("brackwin-update-" + std::to_string(live->pid()) + "-abc123");
  // Shares the prefix up to "brackwin-update" but goes on with "s" instead of "-", which catches a
  // match that is too loose.
  fs::path other = tmpdir / "brackwin-updates-notes";
  // Filled with a subdirectory, so that removal has to be recursive to succeed.
  for (const auto& d : {stale, running, other}) fs::create_directories(d / "Brackwin.app");
  EXPECT_EQ(updater::remove_stale_work_dirs(), 1u);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(running));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(*kept)) << "this process's own directory stays";
  live->kill_group(SIGKILL);
  live->wait();
  updater::remove_work_dir(*kept);
}

TEST(SwapScript, TextIsExactWithQuotedPaths) {
  // An apostrophe in a path becomes '\'': close the quote, add an escaped one, open again. The
  // wait polls every 0.3 s and gives up when i reaches 201, after about 60 s, and the swap then
  // goes ahead. The old bundle is moved aside before the copy, so a failed copy can be undone by
  // moving it back, and the last steps start whichever bundle ended up in place.
  std::string want =
      "#!/bin/sh\nPID=42\nINSTALL='/o/it'\\''s/Brackwin.app'\nSTAGED='/w/Brackwin.app'\nWORK='/w'\n"
      "i=0; while kill -0 \"$PID\" 2>/dev/null; do sleep 0.3; i=$((i+1)); [ $i -gt 200 ] && break; done\n"
      "BAK=\"${INSTALL}.bak.$$\"\n"
      "if mv \"$INSTALL\" \"$BAK\" 2>/dev/null; then :; else exit 1; fi\n"
      "if cp -R \"$STAGED\" \"$INSTALL\"; then rm -rf \"$BAK\"; else rm -rf \"$INSTALL\"; mv \"$BAK\" \"$INSTALL\"; fi\n"
      "setsid \"$INSTALL/Contents/MacOS/brackwin\" </dev/null >/dev/null 2>&1 &\n"
      "rm -rf \"$WORK\"\n";
  EXPECT_EQ(updater::swap_script(42, "/o/it's/Brackwin.app", "/w/Brackwin.app", "/w"), want);
}

// For effects of detached processes, which the test cannot wait on: 400 rounds of 25 ms, so about
// 10 s, then a last look.
bool wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 400; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(25ms);
  }
  return done();
}

TEST(SwapScript, RealRunSwapsRelaunchesAndCleansUp) {
  TempDir tmp;
  // The space and the apostrophe put the script's quoting to work in a real shell.
  fs::path opt = tmp / "o p't";
  fs::path install = opt / "Brackwin.app";
  fs::path marker = tmp / "marker";
  make_exe(install / "Contents/MacOS/brackwin", "#!/bin/sh\necho old > '" + marker.string() + "'\n");
  fs::path work = tmp / "w o'rk";
  fs::path staged = work / "Brackwin.app";
  make_exe(staged / "Contents/MacOS/brackwin", "#!/bin/sh\necho new > '" + marker.string() + "'\n");

  auto waited = base::process::Child::spawn(base::process::Command({"sleep", "30"}));
  ASSERT_TRUE(waited.ok());
  auto script = updater::write_swap_script(work, updater::swap_script(waited->pid(), install, staged, work));
  ASSERT_TRUE(script.ok()) << script.error().chain();
  ASSERT_FALSE(updater::write_swap_script(work, "again").ok());  // never overwrites
  auto helper = updater::start_detached("/bin/sh", *script);
  ASSERT_TRUE(helper.ok()) << helper.error().chain();
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(fs::exists(marker)) << "the script must wait for the process to end";
  waited->kill_group(SIGKILL);
  // The reaping counts as much as the kill: kill -0 still finds a zombie, and the script would go
  // on waiting.
  waited->wait();

  ASSERT_TRUE(wait_until([&] { return fs::exists(marker) && !fs::exists(work); }));
  // The shell creates the marker before echo fills it, so existence alone does not mean that the
  // text is there yet.
  ASSERT_TRUE(wait_until([&] { return testsupport::read_file(marker) == "new\n"; }));
  EXPECT_TRUE(fs::exists(install / "Contents/MacOS/brackwin"));
  // The script deletes its backup before it starts the new program, so once the marker exists no
  // .bak entry may remain beside the bundle.
  for (const auto& e : fs::directory_iterator(opt)) EXPECT_EQ(e.path().filename(), "Brackwin.app");
}

TEST(SwapScript, MissingInstallOrStagedKeepsTheOriginal) {
  for (std::string variant : {"no-install", "no-staged"}) {
    TempDir tmp;
    fs::path install = tmp / "opt/Brackwin.app";
    fs::path marker = tmp / "marker";
    fs::path work = tmp / "work";
    fs::create_directories(work);
    if (variant == "no-staged") make_exe(install / "Contents/MacOS/brackwin", "#!/bin/sh\necho old > '" + marker.string() + "'\n");
    // This pid is above the largest one Linux hands out (4194304), so kill -0 fails at once and
    // the wait loop is skipped.
    auto script = updater::write_swap_script(work, updater::swap_script(999999999, install, work / "Brackwin.app", work));
    ASSERT_TRUE(script.ok());
    auto ran = base::process::run(base::process::Command({"/bin/sh", script->string()}), 30s);
    ASSERT_TRUE(ran.ok());
    // With no bundle to move aside the script exits 1 before it copies or starts anything. With
    // nothing staged, the copy fails, the backup is moved back and the old program is started,
    // hence "old" in the marker.
    if (variant == "no-install") {
      EXPECT_EQ(ran->status.code, 1);
      EXPECT_FALSE(fs::exists(marker));
    } else {
      EXPECT_TRUE(fs::exists(install / "Contents/MacOS/brackwin"));
      ASSERT_TRUE(wait_until([&] { return fs::exists(marker) && testsupport::read_file(marker) == "old\n"; }));
    }
  }
}

TEST(StartDetached, MissingShellAndMissingWorkFail) {
  TempDir tmp;
  // The shell's absence has to come back from start_detached itself, since nobody waits on the
  // helper later.
  auto helper = updater::start_detached(tmp / "no-sh", tmp / "x.sh");
  ASSERT_FALSE(helper.ok());
  EXPECT_EQ(helper.error().outermost(), "스왑 헬퍼 실행 실패");
  // "gone" is never created: write_swap_script is expected to fail there and not to make the
  // directory.
  auto script = updater::write_swap_script(tmp / "gone", "x");
  ASSERT_FALSE(script.ok());
  EXPECT_EQ(script.error().outermost(), "스왑 스크립트 쓰기 실패");
}

}  // namespace
