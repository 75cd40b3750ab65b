// The developer probe lists a whole language, one key per line.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "brackwin_core/i18n/i18n.h"
#include "testsupport/testsupport.h"

namespace brackwin_core::i18n {
namespace {

struct ProbeRun {
  // Stays -1 when the pipe cannot be opened, which WIFEXITED on Linux does not take for a normal
  // exit.
  int status = -1;
  std::vector<std::string> lines;
};

// The code is placed between single quotes in a shell command, so it must not hold a single quote
// itself. Error output is dropped; the lines come from stdout alone.
ProbeRun run_probe(const std::string& code) {
  ProbeRun run;
  std::string command = testsupport::bwprobe_path().string() + " i18n '" + code + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  // The output is read to its end first, so the probe is not cut off while writing; pclose then
  // waits for it and gives its wait status.
  run.status = pclose(pipe);
  for (size_t start = 0; start < out.size();) {
    size_t end = out.find('\n', start);
    // A last line without a line break still counts, while a final line break adds no empty line:
    // "a\nb" and "a\nb\n" both give two lines.
    if (end == std::string::npos) end = out.size();
    run.lines.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return run;
}

class I18nProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(testsupport::bwprobe_path())) {
      if (testsupport::in_ci()) FAIL() << "bwprobe not built";
      GTEST_SKIP() << "bwprobe is not part of this build";
    }
  }
};

TEST_F(I18nProbe, PrintsEveryKeyWithItsText) {
  ProbeRun run = run_probe("ko");
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
  ASSERT_EQ(run.lines.size(), keys().size());
  // In key order, from the first key on.
  const std::string first(keys().front());
  EXPECT_EQ(run.lines.front(), first + "\t" + std::string(t(Lang::Korean, first)));
  bool saw_placeholder = false, saw_line_break = false;
  for (const std::string& line : run.lines) {
    saw_placeholder |= line == "composer.placeholder\t무엇이든 물어보세요…";
    // The line break inside this text is printed as a backslash and an n. A real one would split
    // the entry and upset the one-line-per-key count above.
    saw_line_break |= line.starts_with("err.internal\t") && line.find("\\n") != std::string::npos;
  }
  EXPECT_TRUE(saw_placeholder);
  EXPECT_TRUE(saw_line_break);
}

TEST_F(I18nProbe, RefusesAnUnknownCode) {
  // Lang::from_key would turn both codes into English; the probe has to refuse them with status 2
  // and list nothing.
  for (const char* code : {"xx", "ZH"}) {
    ProbeRun run = run_probe(code);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 2) << code;
    EXPECT_TRUE(run.lines.empty()) << code;
  }
  ProbeRun traditional = run_probe("zh-tw");
  ASSERT_TRUE(WIFEXITED(traditional.status) && WEXITSTATUS(traditional.status) == 0);
  EXPECT_EQ(traditional.lines.size(), keys().size());
}

}  // namespace
}  // namespace brackwin_core::i18n
