/*
 * Runs the version check against real child processes, with shell scripts in the place of npm and,
 * in the last test, of the agents too. The fixture puts its npm on a PATH of its own and takes
 * installed versions from a map; a test fills the map, runs the check and compares the slot's
 * offers, sometimes also the recorded npm arguments. The last test builds its sources through the
 * production function, so reading the agents' output and npm's environment are covered as well.
 */
#include "brackwin/updates/cli_version_check.h"

#include <gtest/gtest.h>

#include <map>

#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using namespace brackwin;
using agent::bridge::Provider;
using namespace std::chrono_literals;
using testsupport::TempDir;

// A fake npm alone on its PATH, recording its arguments; `answers` is the body of a
// shell `case "$2" in` over the package name.
struct CheckFixture {
  // The log path is initialised from this, so it has to stay declared first.
  TempDir dir;
  fs::path log = dir / "calls";
  std::map<Provider, std::optional<std::string>> installed;
  CliVersionSources sources;
  CliUpdatesSlot slot;

  explicit CheckFixture(const std::string& answers) {
    fs::create_directories(dir / "bin");
    testsupport::write_file(dir / "bin/npm", "#!/bin/sh\necho \"$@\" >> '" + log.string() + "'\ncase \"$2\" in\n" +
                                                 answers + "\nesac\n");
    fs::permissions(dir / "bin/npm", fs::perms::owner_all);
    // PATH holds nothing but this directory, so the hanging answer finds sleep only through this
    // link.
    fs::create_symlink(testsupport::find_program("sleep"), dir / "bin/sleep");
    sources.npm.path_var = (dir / "bin").string();
    sources.npm.cwd = dir.path();
    sources.npm.limit = 1s;
    // The map is read at call time, which lets tests fill it after construction. The captured
    // pointer ties the sources to this fixture, so it must not be copied or moved.
    sources.installed = [this](Provider p) { return installed[p]; };
  }
  // An npm that was never started leaves no log, which reads as no calls.
  std::string calls() { return fs::exists(log) ? testsupport::read_file(log) : ""; }
};

const char* kBothCalls = "view @anthropic-ai/claude-code version\nview @openai/codex version\n";

TEST(CliVersionCheck, OutdatedAgentsAreOfferedInOrder) {
  // The first answer is padded with spaces and a newline, yet the offer must hold a bare 1.0.120.
  CheckFixture f("@anthropic-ai/claude-code) printf '  1.0.120\\n' ;;\n@openai/codex) echo 0.30.0 ;;");
  f.installed[Provider::Claude] = "1.0.113";
  f.installed[Provider::Codex] = "0.29.9";
  cli_version_check(f.sources, f.slot);
  EXPECT_EQ(f.slot.offers, (std::vector<CliUpdateOffer>{{Provider::Claude, "1.0.113", "1.0.120"},
                                                        {Provider::Codex, "0.29.9", "0.30.0"}}));
  EXPECT_EQ(f.calls(), kBothCalls);
}

TEST(CliVersionCheck, MissingAgentIsStillLookedUpButNeverOffered) {
  CheckFixture f("*) echo 9.9.9 ;;");
  f.installed[Provider::Claude] = std::nullopt;
  f.installed[Provider::Codex] = "1.0.0";
  cli_version_check(f.sources, f.slot);
  EXPECT_EQ(f.slot.offers, (std::vector<CliUpdateOffer>{{Provider::Codex, "1.0.0", "9.9.9"}}));
  EXPECT_EQ(f.calls(), kBothCalls);
}

TEST(CliVersionCheck, FailedLookupsSkipTheirAgentAndNoOfferLeavesTheListAlone) {
  struct Case {
    std::string name;
    std::string claude_answer;  // the fake npm's answer for claude's package
    bool claude_offered;
  } cases[] = {
      {"fails", "exit 1 ;;", false},
      {"empty", ";;", false},
      {"hangs", "sleep 30 ;;", false},
      {"current", "echo 1.0.113 ;;", false},
      {"missing", "", false},
      {"newer", "echo 1.0.114 ;;", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CheckFixture f("@anthropic-ai/claude-code) " + c.claude_answer + "\n@openai/codex) echo 2.0.0 ;;");
    if (c.name == "missing") fs::remove(f.dir / "bin/npm");
    // Only the hanging case has to wait its limit out, so it gets a short one.
    f.sources.npm.limit = c.name == "hangs" ? 300ms : 5s;
    f.installed[Provider::Claude] = "1.0.113";
    // Equal to what npm answers for codex, so the outcome depends on claude alone.
    f.installed[Provider::Codex] = "2.0.0";
    const CliUpdateOffer earlier{Provider::Codex, "0.1", "0.2"};
    // Left over from an earlier check: it must survive when nothing is found, and be replaced
    // rather than added to when claude is offered.
    f.slot.offers = {earlier};
    cli_version_check(f.sources, f.slot);
    if (c.claude_offered)
      EXPECT_EQ(f.slot.offers, (std::vector<CliUpdateOffer>{{Provider::Claude, "1.0.113", "1.0.114"}}));
    else
      EXPECT_EQ(f.slot.offers, (std::vector<CliUpdateOffer>{earlier}));
  }
}

// The agents' own lookup: fake agents and a fake npm on the agents' search path.
TEST(CliVersionCheck, AgentsAndNpmAreFoundOnTheAgentsSearchPath) {
  TempDir dir;
  fs::path bin = dir / "bin";
  fs::create_directories(bin);
  auto script = [&](const std::string& name, const std::string& body) {
    testsupport::write_file(bin / name, "#!/bin/sh\n" + body);
    fs::permissions(bin / name, fs::perms::owner_all);
  };
  script("claude", "echo '1.0.113 (Claude Code)'\n");
  // Read as 0.46.0 this equals npm's answer, so codex gets no offer.
  script("codex", "echo 'codex-cli 0.46.0'\n");
  script("npm", "pwd > '" + (dir / "cwd").string() + "'\necho \"$PATH\" > '" + (dir / "path").string() +
                    "'\ncase \"$2\" in @anthropic-ai/claude-code) echo 1.0.120 ;; *) echo 0.46.0 ;; esac\n");
  CliVersionSources sources = cli_version_sources_on(bin.string());
  CliUpdatesSlot slot;
  cli_version_check(sources, slot);
  EXPECT_EQ(slot.offers, (std::vector<CliUpdateOffer>{{Provider::Claude, "1.0.113", "1.0.120"}}));
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  std::string cwd = testsupport::read_file(dir / "cwd");
  EXPECT_EQ(cwd, fs::canonical(home).string() + "\n") << "npm runs in HOME, away from any project's .npmrc";
  EXPECT_EQ(testsupport::read_file(dir / "path"), bin.string() + "\n");
}

}  // namespace
