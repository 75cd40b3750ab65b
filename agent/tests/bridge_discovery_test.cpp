// Finding the CLI agents: the interactive shell probe, the search path, the version
// check and the agents' environment.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "agent/bridge/cli_bridge.h"
#include "agent/bridge/discovery.h"
#include "agent/tests/bridge_fakes.h"
#include "testsupport/scoped_cwd.h"

namespace agent::bridge {
namespace {

using namespace testing;
using std::string;

// Runs agent discovery against throwaway programs: shell scripts or the fake agents are placed in
// temporary directories, environment variables such as SHELL, PATH and HOME are pointed at them,
// and the results are compared with what those programs print or record. The environment and the
// working folder belong to the whole process, so the scoped objects must outlive the call under
// test. Building the search path takes its inputs as arguments, which keeps those checks
// independent of the machine; the last test goes through the cached path and a spawned bridge
// instead.
void write_script(const fs::path& path, const string& body) {
  testsupport::write_file(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

TEST(Discovery, ShellProbeTakesThePathBetweenMarkers) {
  testsupport::TempDir dir;
  // The fake shell saves its arguments one to a line, then prints a banner, the marked path and
  // some trailing text. Only what lies between the two \001 bytes counts, and the empty entry in
  // /a::/b is dropped, which leaves /a and /b.
  write_script(dir / "sh", "printf '%s\\n' \"$@\" > \"" + (dir / "args").string() +
                               "\"\necho 'Welcome banner'\nprintf '\\001/a::/b\\001trailing'\n");
  {
    testsupport::ScopedEnv shell("SHELL", (dir / "sh").string());
    EXPECT_EQ(interactive_shell_path(), (std::vector<string>{"/a", "/b"}));
  }
  EXPECT_EQ(testsupport::read_file(dir / "args"), "-lic\nprintf '\\001%s\\001' \"$PATH\"\n");
  // The size shows that each \001 is passed as four plain characters (6 + 1 + 12 + 1 + 7 = 27
  // bytes); the shell's own printf turns them into the marker byte.
  EXPECT_EQ(string(R"(printf '\001%s\001' "$PATH")").size(), 27u);

  testsupport::ScopedEnv no_shell("SHELL", std::nullopt);
  EXPECT_TRUE(interactive_shell_path().empty());
  // Laid over the unset SHELL above: a shell that cannot be started gives an empty list, just as
  // having no shell does.
  testsupport::ScopedEnv failing("SHELL", (dir / "missing-shell").string());
  EXPECT_TRUE(interactive_shell_path().empty());
}

TEST(Discovery, RealBashGivesItsLoginPath) {
  REQUIRE_PEER("bash");
  testsupport::TempDir home;
  // A login bash reads this file from HOME, so /probe/first shows up only if the probe asks for a
  // login shell. The echo is noise ahead of the first marker.
  testsupport::write_file(home / ".bash_profile", "echo 'hello from profile'\nexport PATH=\"/probe/first:$PATH\"\n");
  testsupport::ScopedEnv h("HOME", home.path().string());
  testsupport::ScopedEnv shell("SHELL", testsupport::find_program("bash").string());
  auto entries = interactive_shell_path(std::chrono::seconds(20));
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.front(), "/probe/first");
}

TEST(Discovery, HangingShellIsKilledAtTheLimit) {
  testsupport::TempDir dir;
  // The shell records its pid and then waits on a child, so ending the shell alone would leave
  // sleep running.
  write_script(dir / "sh", "echo $$ > \"" + (dir / "pid").string() + "\"\nsleep 60\n");
  testsupport::ScopedEnv shell("SHELL", (dir / "sh").string());
  EXPECT_TRUE(interactive_shell_path(std::chrono::milliseconds(300)).empty());
  const auto returned_at = ticks_since_boot();
  ASSERT_TRUE(wait_until([&] { return fs::exists(dir / "pid") && !testsupport::read_file(dir / "pid").empty(); }));
  // The recorded pid serves as the group id, so the wait below covers sleep as well as the shell.
  const pid_t group = std::stoi(testsupport::read_file(dir / "pid"));
  EXPECT_TRUE(wait_until([&] { return living_group_members(group, returned_at).empty(); }));
}

TEST(Discovery, SearchPathOrderAndDuplicates) {
  testsupport::TempDir home;
  fs::create_directories(home / ".nvm/versions/node/v20/bin");
  fs::create_directories(home / ".nvm/versions/node/broken");
  const string h = home.path().string();
  // Shell entries come first, then the fixed folders, then the inherited path, and a repeated
  // entry keeps its first place: /usr/local/bin and /x are not added again. The node version
  // without a bin folder is left out.
  EXPECT_EQ(build_rich_path({"/usr/local/bin", "/x"}, h, "/y::/usr/local/bin:/x"),
            "/usr/local/bin:/x:/opt/homebrew/bin:" + h + "/.npm-global/bin:" + h + "/.local/bin:" + h +
                "/.volta/bin:" + h + "/.bun/bin:" + h + "/.deno/bin:" + h + "/.nvm/versions/node/v20/bin:/y");
  // An empty home still yields the home entries, now starting at the root; the three entries
  // compared take 18 + 15 + 17 = 50 characters.
  EXPECT_EQ(build_rich_path({}, "", "").substr(0, 50), "/opt/homebrew/bin:/usr/local/bin:/.npm-global/bin:");
}

TEST(Discovery, InstalledAndVersion) {
  FakeAgents fakes;
  const string bin = fakes.bin().string();
  EXPECT_TRUE(cli_installed_on(Provider::Codex, "/nonexistent:" + bin));
  EXPECT_FALSE(cli_installed_on(Provider::Codex, "/nonexistent"));
  {
    // A relative entry is not searched, wherever we run.
    testsupport::ScopedCwd in_root(fakes.root());
    // The working folder does hold bin/claude here, so a lookup that accepted relative entries
    // would succeed.
    EXPECT_FALSE(cli_installed_on(Provider::Claude, "bin"));
  }

  struct Case {
    string script;
    std::optional<string> version;
  };
  const std::vector<Case> cases = {
      {"out 1.0.83 (Claude Code)", "1.0.83"}, {"out codex-cli 0.46.0", "0.46.0"},
      {"out (build 2.1.0-beta.3)", "2.1.0"},  {"out v1.2.3", "1.2.3"},
      {"out no version here 1.", std::nullopt}, {"out 1.2.3\nexit 1", std::nullopt},
  };
  for (const auto& c : cases) {
    testsupport::ScopedEnv script("FAKE_CODEX_SCRIPT", c.script);
    EXPECT_EQ(cli_version_on(Provider::Codex, bin), c.version) << c.script;
    // Skips the four characters of "out " and stops at the line end. The parser sees text only, so
    // it finds 1.2.3 even where the exit status makes cli_version_on reject the run.
    EXPECT_EQ(parse_cli_version(c.script.substr(4, c.script.find('\n') - 4)),
              c.script.find("exit") == string::npos ? c.version : std::optional<string>("1.2.3"));
  }
  // The version is printed at once, but a run that passes its time limit gives no version whatever
  // it has printed.
  testsupport::ScopedEnv hang("FAKE_CODEX_SCRIPT", "out 9.9.9\nsleep 60000");
  EXPECT_EQ(cli_version_on(Provider::Codex, bin, std::chrono::milliseconds(200)), std::nullopt);
}

// Started from a folder that holds programs named like the agents, with "." and an
// empty entry on PATH: those are never run; an agent further on the path is found.
TEST(Discovery, AgentsInTheWorkingFolderAreNeverRun) {
  testsupport::TempDir start;
  testsupport::TempDir real;
  for (const char* name : {"claude", "codex"}) {
    // A run of this copy leaves a trace in the record file, so the file's absence at the end
    // proves that none was started, not even for the version check.
    write_script(start / name, "echo ran >> '" + (start / "record").string() + "'\necho 9.9.9\n");
    write_script(real / name, "echo 2.0.1\n");
  }
  testsupport::ScopedCwd in_start(start.path());
  for (Provider provider : {Provider::Claude, Provider::Codex}) {
    EXPECT_FALSE(cli_installed_on(provider, ".::/nonexistent"));
    EXPECT_EQ(cli_version_on(provider, ".::/nonexistent"), std::nullopt);
    EXPECT_TRUE(cli_installed_on(provider, ".::" + real.path().string()));
    EXPECT_EQ(cli_version_on(provider, ".::" + real.path().string()), "2.0.1");
  }
  EXPECT_FALSE(fs::exists(start / "record"));
}

TEST(Discovery, CertificateVariablesOnlyWhenTheProcessLacksThem) {
  auto cert = system_cert_file();
  if (!cert) GTEST_SKIP() << "no system CA bundle";
  FakeAgents fakes;
  testsupport::ScopedEnv node("NODE_EXTRA_CA_CERTS", std::nullopt);
  // Set but empty still counts as present: the child must see the empty value, while the unset
  // NODE_EXTRA_CA_CERTS is filled in.
  testsupport::ScopedEnv ssl("SSL_CERT_FILE", "");
  testsupport::ScopedEnv rec("FAKE_CODEX_DIR", fakes.records(Provider::Codex).string());
  base::process::Command cmd({"codex"});
  enrich_cli_env_with(cmd, fakes.bin().string(), cert);
  auto out = base::process::run(cmd);
  ASSERT_TRUE(out.ok());
  auto env = fakes.env(Provider::Codex, 1);
  EXPECT_EQ(env["PATH"], fakes.bin().string());
  EXPECT_EQ(env["NODE_EXTRA_CA_CERTS"], cert->string());
  EXPECT_EQ(env["SSL_CERT_FILE"], "");

  base::process::Command without({"codex"});
  enrich_cli_env_with(without, fakes.bin().string(), std::nullopt);
  ASSERT_TRUE(base::process::run(without).ok());
  EXPECT_EQ(fakes.env(Provider::Codex, 2).count("NODE_EXTRA_CA_CERTS"), 0u);
}

// The one test of the process-wide cell: the default seam gives every agent child the
// computed search path.
TEST(Discovery, AgentsRunOnTheProcessWideSearchPath) {
  FakeAgents fakes;
  // With no shell to ask, the path has to begin with the fixed folders. These variables must be in
  // place before the first rich_path() call, because later calls return the same string.
  testsupport::ScopedEnv no_shell("SHELL", std::nullopt);
  testsupport::ScopedEnv path("PATH", fakes.bin().string() + ":/usr/bin:/bin");
  testsupport::ScopedEnv rec("FAKE_CODEX_DIR", fakes.records(Provider::Codex).string());
  testsupport::ScopedEnv script("FAKE_CODEX_SCRIPT", "exit 0");
  const string& rich = rich_path();
  EXPECT_EQ(rich.rfind("/opt/homebrew/bin:/usr/local/bin:", 0), 0u) << rich;
  EXPECT_EQ(&rich, &rich_path());
  EXPECT_TRUE(cli_installed(Provider::Codex));

  auto bridge = CliBridge::spawn(Provider::Codex, fakes.cwd().string(), std::nullopt, 6, std::nullopt);
  ASSERT_TRUE(bridge.ok());
  (*bridge)->send("hi", {});
  // The child writes its records on its own time, so env and argv can be read only once the run
  // has shown up.
  ASSERT_TRUE(fakes.wait_run(Provider::Codex, 1));
  EXPECT_EQ(fakes.env(Provider::Codex, 1)["PATH"], rich);
  // The real own executable is given as the MCP server.
  auto argv = fakes.argv(Provider::Codex, 1);
  ASSERT_GT(argv.size(), 6u);
  EXPECT_EQ(argv[6], "mcp_servers.brackwin.command='" + *brackwin_self_exe() + "'");
}

}  // namespace
}  // namespace agent::bridge
