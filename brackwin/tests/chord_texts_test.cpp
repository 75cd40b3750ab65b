// Chords read the Linux way on every screen: every text of every fixture of
// tools/bwview (an English window) is free of the macOS modifier symbols.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/process.h"
#include "brackwin/tests/harness.h"
#include "testsupport/testsupport.h"

namespace brackwin {
namespace {

namespace fs = std::filesystem;
namespace proc = base::process;

std::string run_out(const std::vector<std::string>& argv) {
  proc::Command c(argv);
  auto out = proc::run(c, std::chrono::seconds(120));
  EXPECT_TRUE(out.ok());
  if (!out.ok()) return {};
  EXPECT_TRUE(out->status.success()) << out->err;
  return out->out;
}

// Every fixture, rendered headless in English: no element text holds "⌘", "⌥", "⇧"
// or "⌃".
TEST(ChordText, NoFixtureShowsAMacSymbol) {
  const fs::path bin = testing::bwview_bin();
  ASSERT_TRUE(fs::exists(bin)) << bin;
  std::istringstream list(run_out({bin.string(), "--list"}));
  const testsupport::TempDir dir;
  size_t rendered = 0;
  for (std::string line; std::getline(list, line);) {
    const std::string name = line.substr(0, line.find_first_of(" \t"));
    if (name.empty()) continue;
    const fs::path tree = dir.path() / (name + ".tree.txt");
    run_out({bin.string(), name, "--headless", (dir.path() / (name + ".png")).string(), "--tree", tree.string()});
    std::ifstream in(tree);
    std::stringstream text;
    text << in.rdbuf();
    ASSERT_FALSE(text.str().empty()) << name;
    ++rendered;
    std::istringstream rows(text.str());
    for (std::string row; std::getline(rows, row);) {
      for (const char* symbol : {"⌘", "⌥", "⇧", "⌃"}) {
        EXPECT_EQ(row.find(symbol), std::string::npos) << name << ": " << row;
      }
    }
  }
  EXPECT_GT(rendered, 20u);
}

}  // namespace
}  // namespace brackwin
