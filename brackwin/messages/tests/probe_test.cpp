// The developer probe prints the segments of a message file, and with --display the
// display forms of their texts.

#include <gtest/gtest.h>

#include <filesystem>

#include "base/process.h"
#include "testsupport/testsupport.h"

namespace {

class SegmentsProbe : public ::testing::Test {
 protected:
  // A missing probe binary fails the test in CI, where a skip could go unnoticed, and only skips
  // it elsewhere. Either way the test body does not run.
  void SetUp() override {
    if (!std::filesystem::exists(testsupport::bwprobe_path())) {
      if (testsupport::in_ci()) FAIL() << "bwprobe not built";
      GTEST_SKIP() << "bwprobe is not part of this build";
    }
  }

  // Prepends the binary and its subcommand, so callers pass only the file and flags. A run that
  // could not be carried out is a failure here, while a non-zero exit is left for the caller to
  // check. The expectation is non-fatal because gtest's fatal ones cannot be used in a function
  // that returns a value, hence the empty Output.
  base::process::Output probe(std::vector<std::string> args) {
    args.insert(args.begin(), {testsupport::bwprobe_path().string(), "segments"});
    auto out = base::process::run(base::process::Command(std::move(args)), std::chrono::seconds(30));
    EXPECT_TRUE(out.ok());
    return out.ok() ? std::move(out).value() : base::process::Output{};
  }

  testsupport::TempDir dir_;
};

TEST_F(SegmentsProbe, PrintsSegmentsAndDisplayForms) {
  const auto file = dir_ / "answer.txt";
  testsupport::write_file(file,
                          "## Plan\n\U0001F527 Read\n\u27E6tool_out\u27E7body\u27E6/tool_out\u27E7\n"
                          "- see [docs](https://x.dev)\n");
  auto plain = probe({file.string()});
  EXPECT_TRUE(plain.status.success());
  EXPECT_EQ(plain.out,
            "Text \"## Plan\"\n"
            "Tool \"Read\" output=\"body\"\n"
            "List [(0,\"\u2022\",\"see [docs](https://x.dev)\")]\n");

  auto display = probe({file.string(), "--display"});
  EXPECT_TRUE(display.status.success());
  EXPECT_NE(display.out.find("    display \"Plan\"\n    run [0,4) color=colour 6 weight=700\n"), std::string::npos)
      << display.out;
  // Offsets refer to the display form: "see " takes four bytes, so "docs" is [4,8).
  EXPECT_NE(display.out.find("    display \"see docs\"\n    run [4,8) color=colour 14\n"
                             "    link [4,8) -> https://x.dev\n"),
            std::string::npos)
      << display.out;
}

TEST_F(SegmentsProbe, MissingFileIsAnError) {
  auto out = probe({(dir_ / "absent.txt").string()});
  EXPECT_EQ(out.status.code, 1);
  EXPECT_NE(out.err.find("cannot read"), std::string::npos);
}

}  // namespace
