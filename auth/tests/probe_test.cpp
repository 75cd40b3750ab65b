/*
 * Runs the bwprobe program as a child process against the fake account service and checks its
 * output and the files it leaves. All settings reach it through environment variables that point
 * at temporary folders. The tests are skipped when the program has not been built.
 */
#include <gtest/gtest.h>

#include "auth/tests/fake_account_service.h"
#include "base/process.h"
#include "testsupport/testsupport.h"

namespace auth {
namespace {

TEST(Probe, LoginAgainstTheFakeService) {
  auto probe = testsupport::bwprobe_path();
  if (!std::filesystem::exists(probe)) GTEST_SKIP() << "bwprobe is not part of this build";
  // The first poll answers "pending" and the second approves. The extra pending answer changes
  // nothing in the record, so the expected output has a single pending line.
  testing::FakeAccountService service(2);
  testsupport::TempDir dir;
  base::process::Command command({probe.string(), "login"});
  // With the keychain off, the tokens go to account.json in the temporary folder and a developer's
  // own keyring is not touched.
  command.env = {{"BRACKWIN_BILLING", service.url() + "/"},
                 {"BRACKWIN_NO_KEYCHAIN", ""},
                 {"XDG_DATA_HOME", dir.path().string()}};
  auto out = base::process::run(command, std::chrono::seconds(60));
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out->status.success()) << out->err;
  std::string url = service.url() + "/device?c=WXYZ-1234";
  EXPECT_EQ(out->out,
            "status=starting user_code= verify_url= error= busy=true\n"
            "status=pending user_code=WXYZ-1234 verify_url=" + url + " error= busy=true\n"
            "open " + url + "\n"
            "status=approved user_code=WXYZ-1234 verify_url=" + url + " error= busy=false\n");
  EXPECT_TRUE(std::filesystem::exists(dir / "brackwin/account.json"));
}

// An XDG_DATA_HOME that is empty or relative is ignored: the account and the log land
// under HOME, and the folder the program was started in stays empty.
TEST(Probe, UnusableDataHomeFallsBackToHomeAndWritesNothingInTheWorkingFolder) {
  auto probe = testsupport::bwprobe_path();
  if (!std::filesystem::exists(probe)) GTEST_SKIP() << "bwprobe is not part of this build";
  // A relative value taken literally would create "relative/dir" below the working folder, which
  // the is_empty check would catch.
  for (const std::string xdg : {"", "relative/dir"}) {
    SCOPED_TRACE("XDG_DATA_HOME=" + xdg);
    testing::FakeAccountService service;
    testsupport::TempDir home;
    testsupport::TempDir cwd;
    base::process::Command command({probe.string(), "login"});
    // The working folder is separate from HOME, so a stray file there cannot be mistaken for the
    // expected account file.
    command.cwd = cwd.path();
    command.env = {{"BRACKWIN_BILLING", service.url() + "/"},
                   {"BRACKWIN_NO_KEYCHAIN", ""},
                   {"HOME", home.path().string()},
                   {"XDG_DATA_HOME", xdg}};
    auto out = base::process::run(command, std::chrono::seconds(60));
    ASSERT_TRUE(out.ok());
    EXPECT_TRUE(out->status.success()) << out->err;
    EXPECT_TRUE(std::filesystem::exists(home / ".local/share/brackwin/account.json"));
    EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
  }
}

}  // namespace
}  // namespace auth
