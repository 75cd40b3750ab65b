// Each test runs in its own process (ctest), so each may install the logger once.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <thread>

#include "braklog/braklog.h"
#include "braklog/tests/stderr_capture.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using braklog::Level;

// `getline` drops the newline and gives no empty last element, so "a\nb\n" yields two lines and
// the size is the number of records.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Log lines start with a bracketed prefix that differs per run, so tests compare tails. The size
// check comes first because the subtraction would wrap around for a shorter `s`.
bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST(Logger, WritesToStderrAndTheLogFileWithTheDefaultFilter) {
  testsupport::TempDir dir;
  // Both locations are redirected before `init`, so the log lands in the temporary folder and the
  // test can tell which of the two variables decides its place.
  testsupport::ScopedEnv xdg("XDG_DATA_HOME", (dir / "xdg").string());
  testsupport::ScopedEnv data("BRACKWIN_DATA_DIR", (dir / "data").string());
  braklog_test::StderrCapture capture;
  EXPECT_FALSE(braklog::enabled("brackwin", Level::Error));  // nothing before init
  braklog::init();
  braklog::init();  // dropped without error
  braklog::info("brackwin", "hello {}", 1);
  // Filtered by level: the default lets info through for `brackwin`, while the targets under
  // `relay::quic` below appear with a warning and an error.
  braklog::info("relay::quic", "not shown");
  braklog::warn("relay::quic::socket", "socket warning");
  braklog::error("relay::quic::netreport", "netreport error");
  int evaluated = 0;
  BRAKLOG_DEBUG("brackwin", "{}", ++evaluated);
  EXPECT_EQ(evaluated, 0);  // arguments of a filtered record are not evaluated
  BRAKLOG_WARN("brackwin_core::session", "via macro {}", "ok");

  const auto lines = lines_of(capture.text());
  // Six records follow `init`; the `relay::quic` info and the debug one are filtered, which leaves
  // four. It is an ASSERT because the lines are indexed next.
  ASSERT_EQ(lines.size(), 4u) << capture.text();
  EXPECT_TRUE(ends_with(lines[0], " INFO  brackwin] hello 1")) << lines[0];
  EXPECT_EQ(lines[0].front(), '[');
  EXPECT_TRUE(ends_with(lines[1], " WARN  relay::quic::socket] socket warning")) << lines[1];
  EXPECT_TRUE(ends_with(lines[2], " ERROR relay::quic::netreport] netreport error")) << lines[2];
  EXPECT_TRUE(ends_with(lines[3], " WARN  brackwin_core::session] via macro ok")) << lines[3];
  EXPECT_EQ(capture.text().find('\x1b'), std::string::npos);  // stderr is not a terminal

  const fs::path log = dir / "xdg" / "brackwin" / "brackwin.log";
  // The comparison covers the varying prefixes too, so both outputs must carry identical text for
  // each record.
  EXPECT_EQ(testsupport::read_file(log), capture.text());
  EXPECT_FALSE(fs::exists(dir / "data"));
  EXPECT_EQ(braklog::recent_lines(), lines);
}

TEST(Logger, DebugFilterPassesEveryDebugRecord) {
  testsupport::ScopedEnv filter("BRACKWIN_LOG", "debug");
  braklog_test::StderrCapture capture;
  braklog::init();
  for (const char* target : {"brackwin", "relay::quic", "relay::quic::netreport", "trace::span"}) {
    // A bare level applies to every target, including `relay::quic`, whose info records the
    // default filter drops.
    EXPECT_TRUE(braklog::enabled(target, Level::Debug)) << target;
    EXPECT_FALSE(braklog::enabled(target, Level::Trace)) << target;
  }
}

TEST(Logger, UnparsableDirectivesGiveOneWarning) {
  testsupport::ScopedEnv filter("BRACKWIN_LOG", "info,bogus,a=loud");
  braklog_test::StderrCapture capture;
  braklog::init();
  EXPECT_EQ(capture.text(), "brackwin: ignoring unparsable BRACKWIN_LOG directives: \"bogus\", \"a=loud\"\n");
  // The valid `info` directive survives its bad neighbours, and `a` falls under it because
  // `a=loud` was dropped.
  EXPECT_TRUE(braklog::enabled("a", Level::Info));
}

TEST(Logger, UnwritableLogLocationStillLogsToStderr) {
  testsupport::TempDir dir;
  // A regular file stands where the data directory should be, so nothing can be created below it.
  // Unlike permission bits, this also stops a test run as root.
  testsupport::write_file(dir / "file", "");
  testsupport::ScopedEnv xdg("XDG_DATA_HOME", (dir / "file").string());
  braklog_test::StderrCapture capture;
  braklog::init();
  braklog::info("brackwin", "still here");
  // Only the tail is compared, which leaves room for other output ahead of the record.
  EXPECT_TRUE(ends_with(capture.text(), "brackwin] still here\n")) << capture.text();
}

TEST(Logger, ColourOnlyOnStderrWhenAsked) {
  testsupport::TempDir dir;
  testsupport::ScopedEnv xdg("XDG_DATA_HOME", dir.path().string());
  testsupport::ScopedEnv style("BRACKWIN_LOG_STYLE", "always");
  braklog_test::StderrCapture capture;
  braklog::init();
  braklog::info("brackwin", "green");
  // The level is padded to five columns inside the colour codes, so the space after INFO comes
  // before the reset and the columns line up as without colour.
  EXPECT_NE(capture.text().find("\x1b[32mINFO \x1b[0m brackwin] green\n"), std::string::npos) << capture.text();
  const std::string file = testsupport::read_file(dir / "brackwin" / "brackwin.log");
  EXPECT_EQ(file.find('\x1b'), std::string::npos);
  EXPECT_TRUE(ends_with(file, "INFO  brackwin] green\n"));
  EXPECT_EQ(braklog::recent_lines().back().find('\x1b'), std::string::npos);
}

TEST(Logger, ConcurrentRecordsStayWholeAndTheRingKeepsTheLast400) {
  testsupport::TempDir dir;
  testsupport::ScopedEnv xdg("XDG_DATA_HOME", dir.path().string());
  braklog_test::StderrCapture capture;
  braklog::init();
  constexpr int kThreads = 8, kRecords = 10000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // The fixed run of 20 x's ends each record, so a line cut short or mixed with another
      // thread's is noticed when it is parsed.
      for (int r = 0; r < kRecords; ++r) braklog::info("stress", "t{} r{} {}", t, r, std::string(20, 'x'));
    });
  }
  for (auto& th : threads) th.join();

  // A failing ASSERT inside the lambda returns only from the lambda, so the test itself goes on.
  // The set holds distinct thread and record pairs: 8 times 10000 must give 80000, and a lost
  // record makes it smaller.
  auto check_whole = [&](const std::vector<std::string>& lines, const char* where) {
    std::set<std::pair<int, int>> seen;
    for (const auto& line : lines) {
      const size_t at = line.find(" INFO  stress] t");
      int t = -1, r = -1;
      char tail[32] = {};
      ASSERT_NE(at, std::string::npos) << where << ": " << line;
      // The width 31 leaves one byte of `tail` for the terminating null. Scanning starts at `at`
      // to skip the prefix.
      ASSERT_EQ(std::sscanf(line.c_str() + at, " INFO  stress] t%d r%d %31s", &t, &r, tail), 3) << line;
      ASSERT_EQ(std::string(tail), std::string(20, 'x')) << line;
      seen.emplace(t, r);
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kRecords)) << where;
  };
  const auto err_lines = lines_of(capture.text());
  // The set in `check_whole` would hide a duplicate, so the line count is checked as well;
  // together they prove that each record arrived exactly once.
  ASSERT_EQ(err_lines.size(), static_cast<size_t>(kThreads * kRecords));
  check_whole(err_lines, "stderr");
  // The file may have rotated once on the way; together the two files hold everything.
  const fs::path log = dir / "brackwin" / "brackwin.log";
  const fs::path old = dir / "brackwin" / "brackwin.log.1";
  std::string files = fs::exists(old) ? testsupport::read_file(old) : std::string();
  files += testsupport::read_file(log);
  check_whole(lines_of(files), "log file");

  const auto ring = braklog::recent_lines();
  // The size must be settled first, because `std::equal` below takes its length from the ring
  // alone. That comparison also requires the ring and stderr to agree on the order of racing
  // threads.
  ASSERT_EQ(ring.size(), braklog::kRecentLines);
  EXPECT_TRUE(std::equal(ring.begin(), ring.end(), err_lines.end() - braklog::kRecentLines));
}

}  // namespace
