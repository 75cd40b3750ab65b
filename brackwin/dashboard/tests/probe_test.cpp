// The probe's "dashboard" command, tried as a new user would: a project without
// settings, then one whose settings point at a loopback admin API.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/process.h"
#include "brackwin/dashboard/tests/dashboard_fixtures.h"
#include "testsupport/http_server.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Runs the probe binary as a child process and checks it from outside, by exit status, printed
// lines and written files. The test calls the helper twice on one temporary project: before any
// settings file exists, then with one naming the stub server, asking for HTML and PNG too.
base::Result<base::process::Output> probe(const std::vector<std::string>& args) {
  std::vector<std::string> argv{testsupport::bwprobe_path().string(), "dashboard"};
  argv.insert(argv.end(), args.begin(), args.end());
  base::process::Command cmd(argv);
  cmd.env = {{"FONTCONFIG_FILE", PAGEDASH_FONTS_CONF}};
  return base::process::run(cmd, std::chrono::seconds(60));
}

TEST(DashboardProbe, ShowsTheShapeAndWritesThePage) {
  if (!fs::exists(testsupport::bwprobe_path())) {
    // In CI a missing binary fails the test, so it cannot drop out of the run unnoticed; elsewhere
    // it is skipped.
    if (testsupport::in_ci()) FAIL() << "bwprobe not built";
    GTEST_SKIP() << "bwprobe is not part of this build";
  }
  testsupport::TempDir project;
  auto bare = probe({project.path().string()});
  ASSERT_TRUE(bare.ok());
  // Missing settings are an answer, not an error: the exit status is still success.
  EXPECT_TRUE(bare->status.success()) << bare->err;
  EXPECT_THAT(bare->out, HasSubstr("shape: not configured\n"));
  EXPECT_THAT(bare->out, HasSubstr("message: 아직 대시보드가 설정되지 않았어요.\n"));

  testsupport::HttpServer stub([](const testsupport::HttpRequest&, testsupport::HttpConnection& c) {
    c.respond(200, dashboard_test::kFullAnswer);
  });
  // Written after the bare run, which must find no settings, and after the stub exists, because
  // its URL goes into the file.
  testsupport::write_file(project / ".brackwin/dashboard.local.toml", dashboard_test::config_for(stub.url(), "t"));
  const fs::path html = project / "page.html", png = project / "page.png";
  auto loaded = probe({project.path().string(), "--html", html.string(), "--png", png.string()});
  ASSERT_TRUE(loaded.ok());
  EXPECT_TRUE(loaded->status.success()) << loaded->err;
  EXPECT_THAT(loaded->out, HasSubstr("shape: success\nname: ferrow\n"));
  EXPECT_THAT(loaded->out, HasSubstr("card: line MRR = $1,235 [Stripe]\n"));
  EXPECT_THAT(loaded->out, HasSubstr("card: stat 오늘 구독자 = 12\n"));
  EXPECT_THAT(testsupport::read_file(html), HasSubstr("$1,235"));
  EXPECT_GT(fs::file_size(png), 1000u);
}

}  // namespace
