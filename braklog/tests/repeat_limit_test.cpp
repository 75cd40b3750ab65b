// The repeat limit: a flood of one kind of warning is written a few times and then
// summed up, while other kinds and kept records go through.
#include "braklog/repeat_limit.h"

#include <gtest/gtest.h>

#include "braklog/braklog.h"
#include "braklog/kept.h"
#include "braklog/tests/stderr_capture.h"
#include "testsupport/testsupport.h"

namespace braklog {
namespace {

using namespace std::chrono_literals;

TEST(RepeatLimit, AFloodOfOneKindIsCountedAndSummedUpAfterTheMinute) {
  RepeatLimit limit;
  auto t0 = RepeatLimit::Clock::time_point{} + 1h;
  size_t written = 0;
  for (int i = 0; i < 4221; ++i) {
    // The details after the first ':' differ; the kind is the same.
    auto d = limit.admit(Level::Warn, "relay::transport", "relay connection failed: peer " + std::to_string(i), t0 + 1ms * i);
    EXPECT_TRUE(d.summaries.empty());
    written += d.write ? 1 : 0;
  }
  EXPECT_EQ(written, RepeatLimit::kBurst);

  // Another kind, and the same text at another level or target, are their own kinds.
  EXPECT_TRUE(limit.admit(Level::Warn, "relay::transport", "bind failed: x", t0 + 5s).write);
  EXPECT_TRUE(limit.admit(Level::Error, "relay::transport", "relay connection failed: x", t0 + 5s).write);
  EXPECT_TRUE(limit.admit(Level::Warn, "brackwin", "relay connection failed: x", t0 + 5s).write);

  auto d = limit.admit(Level::Warn, "other", "unrelated", t0 + 61s);
  EXPECT_TRUE(d.write);
  ASSERT_EQ(d.summaries.size(), 1u);
  EXPECT_EQ(d.summaries[0].target, "relay::transport");
  EXPECT_EQ(d.summaries[0].level, Level::Warn);
  EXPECT_EQ(d.summaries[0].message, "relay connection failed … and 4,211 more in the last minute");
  // A new minute starts afresh.
  EXPECT_TRUE(limit.admit(Level::Warn, "relay::transport", "relay connection failed: again", t0 + 62s).write);
}

TEST(RepeatLimit, ThousandsSeparators) {
  const std::pair<uint64_t, const char*> cases[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {4211, "4,211"},
                                                    {1234567, "1,234,567"}};
  for (auto [n, text] : cases) EXPECT_EQ(with_thousands(n), text);
}

TEST(RepeatLimit, TheLoggerKeepsOtherLinesAndKeptRecordsThroughAFlood) {
  testsupport::TempDir dir;
  testsupport::ScopedEnv xdg("XDG_DATA_HOME", (dir / "xdg").string());
  testsupport::ScopedEnv data("BRACKWIN_DATA_DIR", (dir / "data").string());
  testsupport::ScopedEnv filter("BRACKWIN_LOG", std::nullopt);
  braklog_test::StderrCapture capture;
  init();
  BRAKLOG_WARN_KEPT("braklog::test", "kept before the flood");
  for (int i = 0; i < 5000; ++i) BRAKLOG_WARN("braklog::test", "flood line: {}", i);
  BRAKLOG_WARN_KEPT("braklog::test", "kept after the flood");
  size_t flood = 0, kept = 0;
  for (const auto& line : recent_lines()) {
    flood += line.find("flood line: ") != std::string::npos ? 1 : 0;
    kept += line.find("kept ") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(flood, RepeatLimit::kBurst);
  EXPECT_EQ(kept, 2u);
}

}  // namespace
}  // namespace braklog
