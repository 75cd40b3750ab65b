/*
 * Runs the release script through the shell and holds its output against the code that consumes
 * it. The first test packs a tiny build, parses the printed manifest entry, compares the checksum
 * and has the updater stage the archive; the second passes unusable input and expects an error and
 * no output directory. Both set BRACKWIN_BUILD, so no real build is needed.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "base/json.h"
#include "base/process.h"
#include "testsupport/testsupport.h"
#include "updater/install.h"
#include "updater/platform.h"
#include "updater/updater.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// The release script packs a build's executable into an archive that the installer
// accepts, and prints a manifest entry that matches it.
TEST(ReleaseArchive, ScriptOutputIsStagedByTheInstaller) {
  if (updater::platform_key() == "unknown") GTEST_SKIP() << "no platform key for this machine";
  TempDir tmp;
  fs::path exe = tmp / "build/brackwin/brackwin";
  fs::create_directories(exe.parent_path());
  testsupport::write_file(exe, "#!/bin/sh\necho hi\n");
  fs::permissions(exe, fs::perms::owner_all);

  base::process::Command cmd({"/bin/sh", (testsupport::source_dir() / "scripts/make-release-archive.sh").string(),
                              "0.2.86", (tmp / "out").string()});
  // The base ends in a slash and the url expected below has a single one before the name, so the
  // script must not double it.
  cmd.env = {{"BRACKWIN_BUILD", (tmp / "build").string()}, {"BRACKWIN_UPDATE_BASE", "https://dl.example.test/r/"}};
  auto ran = base::process::run(cmd, std::chrono::seconds(60));
  ASSERT_TRUE(ran.ok() && ran->status.success()) << (ran.ok() ? ran->err : ran.error().chain());

  std::string name = "brackwin-0.2.86-" + updater::platform_key() + ".tar.gz";
  auto entry = base::json::parse(ran->out);
  ASSERT_TRUE(entry.ok()) << ran->out;
  EXPECT_EQ(base::json::get_string(*entry, "url"), "https://dl.example.test/r/" + name);
  EXPECT_EQ(base::json::get_string(*entry, "version"), "0.2.86");
  std::string archive = testsupport::read_file(tmp / "out" / name);
  EXPECT_TRUE(updater::sha256_matches(archive, base::json::get_string(*entry, "sha256").value_or("")));

  // Staging makes its work directory under TMPDIR, so this keeps it inside the test's own
  // directory.
  testsupport::ScopedEnv env("TMPDIR", tmp.path().string());
  auto staged = updater::stage_archive(archive);
  ASSERT_TRUE(staged.ok()) << staged.error().chain();
  EXPECT_EQ(testsupport::read_file(staged->staged / "Contents/MacOS/brackwin"), "#!/bin/sh\necho hi\n");
  fs::remove_all(staged->work);
}

TEST(ReleaseArchive, ScriptRefusesBadInput) {
  TempDir tmp;
  // In turn: no output directory, a version with a quote that would break the JSON entry, and
  // well-formed arguments with a build directory that does not exist.
  for (std::vector<std::string> args : {std::vector<std::string>{"0.2.86"}, {"0.2.86\"x", (tmp / "o").string()},
                                        {"0.2.86", (tmp / "o").string()}}) {
    std::vector<std::string> argv{"/bin/sh", (testsupport::source_dir() / "scripts/make-release-archive.sh").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    base::process::Command cmd(argv);
    cmd.env = {{"BRACKWIN_BUILD", (tmp / "no-build").string()}};
    auto ran = base::process::run(cmd, std::chrono::seconds(60));
    ASSERT_TRUE(ran.ok());
    EXPECT_FALSE(ran->status.success()) << args.size();
    EXPECT_FALSE(fs::exists(tmp / "o")) << "nothing is written";
  }
}

}  // namespace
