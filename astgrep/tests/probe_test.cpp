/*
 * Runs the bwprobe program as a child process over a small directory tree and checks what it
 * prints: matches on stdout as path, line and text, read failures on stderr, and a summary as the
 * last line of stderr.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/process.h"
#include "testsupport/testsupport.h"

namespace {

TEST(Probe, SearchesWithTheWalkerAndReportsFilesMatchesAndTime) {
  auto probe = testsupport::bwprobe_path();
  if (!std::filesystem::exists(probe)) GTEST_SKIP() << "bwprobe is not part of this build";
  testsupport::TempDir dir;
  testsupport::write_file(dir / "src" / "a.ts", "call(1);\nother(2);\n");
  testsupport::write_file(dir / "b.js", "x;\ncall(3);\n");
  // What the agent's walker leaves out, the probe leaves out too.
  testsupport::write_file(dir / ".gitignore", "skipped.js\n");
  testsupport::write_file(dir / "skipped.js", "call(4);\n");
  testsupport::write_file(dir / ".hidden" / "c.js", "call(5);\n");
  // A 0xff byte never occurs in UTF-8, so reading this file fails. It still counts in the summary:
  // a.ts, b.js and bad.js are the 3 files.
  testsupport::write_file(dir / "bad.js", "call(\xff);\n");
  auto out = base::process::run(base::process::Command({probe.string(), "astgrep", "javascript", "call($A)",
                                                        dir.path().string()}),
                                std::chrono::seconds(60));
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out->status.success()) << out->err;
  // Walk order is the file system's: either file may come first.
  EXPECT_THAT(out->out, testing::AnyOf("src/a.ts:1: call(1);\nb.js:2: call(3);\n", "b.js:2: call(3);\nsrc/a.ts:1: call(1);\n"));
  EXPECT_THAT(out->err, testing::HasSubstr("파일 읽기 실패: " + (dir / "bad.js").string()));
  // Starting at size - 2 steps over the final newline, so rfind stops at the one before the last
  // line.
  std::string last = out->err.substr(out->err.rfind('\n', out->err.size() - 2) + 1);
  EXPECT_THAT(last, testing::MatchesRegex("3 files, 2 matches in [0-9]+\\.[0-9]{3} s\n"));
}

}  // namespace
