// A failure handed to log_if_error leaves exactly one warn line under the caller's target.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "braklog/braklog.h"
#include "braklog/log_if_error.h"

namespace {

bool log_ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST(LogIfError, OneWarnLineWithTheChainPerFailure) {
  braklog::init();
  struct Case {
    const char* what;
    bool ok;
    std::vector<std::string> lines;  // suffixes of the new lines
  } cases[] = {
      {"ok status", braklog::log_if_error(base::ok_status(), "brackwin_core::session", "session save"), {}},
      {"failed status",
       braklog::log_if_error(base::Status(base::Error("write x: Permission denied").context("saving a")),
                             "brackwin_core::session", "session save"),
       {" WARN  brackwin_core::session] session save failed: saving a: write x: Permission denied"}},
      {"ok result", braklog::log_if_error(base::Result<int>(3), "auth", "token store"), {}},
      {"failed result",
       braklog::log_if_error(base::Result<int>(base::Error("gone")), "auth", "token store"),
       {" WARN  auth] token store failed: gone"}},
  };
  // The records were written in table order; the ring holds them in the same order.
  const std::vector<std::string> lines = braklog::recent_lines();
  size_t next = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(c.ok, c.lines.empty()) << c.what;
    for (const std::string& suffix : c.lines) {
      ASSERT_LT(next, lines.size()) << c.what;
      EXPECT_TRUE(log_ends_with(lines[next], suffix)) << c.what << ": " << lines[next];
      ++next;
    }
  }
  EXPECT_EQ(next, lines.size());
}

}  // namespace
