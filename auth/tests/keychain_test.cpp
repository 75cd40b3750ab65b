/*
 * Checks how Account shares tokens between account.json and the keyring, with a shell script in
 * place of secret-tool. FakeTool writes the script to a temporary folder, where each run leaves
 * its arguments and any stored secret in numbered files. A test sets the script's answers through
 * files in that folder, calls Account, then compares the recorded runs with what account.json
 * holds.
 */
#include <signal.h>
#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "auth/account.h"
#include "testsupport/testsupport.h"

namespace auth {
namespace {

namespace fs = std::filesystem;
using testsupport::ScopedEnv;
using testsupport::TempDir;

// Fails every request, so a test can succeed only through the file and the keychain.
struct NoHttp : Http {
  base::Result<base::json::Json> get_json(const std::string&, const std::optional<std::string>&) override {
    return base::Error("no network");
  }
  base::Result<base::json::Json> post_json(const std::string&, const base::json::Json&,
                                           const std::optional<std::string>&) override {
    return base::Error("no network");
  }
};

// A stand-in for secret-tool that records its argv (one file per run) and stdin, and
// answers a lookup with the contents of `lookup.out` and the status in `lookup.rc`.
class FakeTool {
 public:
  // `behaviour` is shell text placed after the arguments are recorded and before the command is
  // handled, so a run that hangs there still counts. A run's number is the count of earlier .argv
  // files, starting at 0, which relies on runs following one another.
  explicit FakeTool(const std::string& behaviour = "") {
    testsupport::write_file(program(), "#!/bin/sh\n"
                                       "d='" + dir_.path().string() + "'\n"
                                       "n=$(ls \"$d\"/runs/*.argv 2>/dev/null | wc -l)\n"
                                       "mkdir -p \"$d/runs\"\n"
                                       "printf '%s\\n' \"$@\" > \"$d/runs/$n.argv\"\n" + behaviour +
                                       "case \"$1\" in\n"
                                       "  store) cat > \"$d/runs/$n.stdin\"; exit $(cat \"$d/store.rc\" 2>/dev/null || echo 0) ;;\n"
                                       "  lookup) cat \"$d/lookup.out\" 2>/dev/null; exit $(cat \"$d/lookup.rc\" 2>/dev/null || echo 0) ;;\n"
                                       "esac\n"
                                       "exit 0\n");
    // Without the execute permission the script could not be started as a program.
    fs::permissions(program(), fs::perms::owner_all);
  }
  fs::path program() const { return dir_ / "secret-tool"; }
  std::shared_ptr<ToolKeychain> keychain(std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    return std::make_shared<ToolKeychain>(program().string(), limit);
  }
  void set(const std::string& name, const std::string& text) { testsupport::write_file(dir_ / name, text); }
  // The runs folder appears only with the first run. Passing `ec` turns a missing folder into an
  // empty iteration, so the result is then 0 instead of an exception.
  int runs() const {
    std::error_code ec;
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir_ / "runs", ec)) n += e.path().extension() == ".argv";
    return n;
  }
  std::string argv(int n) const { return testsupport::read_file(dir_ / "runs" / (std::to_string(n) + ".argv")); }
  std::string input(int n) const { return testsupport::read_file(dir_ / "runs" / (std::to_string(n) + ".stdin")); }
  const fs::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
};

Account account_with(const fs::path& file, std::shared_ptr<Keychain> keychain) {
  Account::Options options;
  options.keychain = std::move(keychain);
  return Account(file, "", std::make_shared<NoHttp>(), options);
}

TEST(Keychain, StoreSendsTheSecretOnStdinOnly) {
  // The variable has to be absent here, since even an empty value turns the keychain off.
  ScopedEnv keychain_on("BRACKWIN_NO_KEYCHAIN", std::nullopt);
  FakeTool tool;
  TempDir dir;
  Account account = account_with(dir / "account.json", tool.keychain());
  ASSERT_TRUE(account.write({"A", "R", 5, "u1"}).ok());
  ASSERT_EQ(tool.runs(), 1);
  EXPECT_EQ(tool.argv(0), "store\n--label=Brackwin\nservice\ncom.brackwin.desktop\naccount\nauth-tokens\n");
  EXPECT_EQ(tool.input(0), R"({"access":"A","refresh":"R"})");
  // The file keeps the expiry and user id, while the blank tokens show that the real ones are in
  // the keyring.
  EXPECT_EQ(testsupport::read_file(dir / "account.json"),
            R"({"access":"","refresh":"","expiresAt":5,"userId":"u1"})");

  // A fresh instance takes the tokens back from the keyring.
  tool.set("lookup.out", "  {\"access\":\"A\",\"refresh\":\"R\"}\n");
  auto record = account_with(dir / "account.json", tool.keychain()).read();
  ASSERT_TRUE(record);
  EXPECT_EQ(*record, (Stored{"A", "R", 5, "u1"}));
  EXPECT_EQ(tool.argv(1), "lookup\nservice\ncom.brackwin.desktop\naccount\nauth-tokens\n");

  ASSERT_TRUE(account.logout().ok());
  EXPECT_EQ(tool.argv(2), "clear\nservice\ncom.brackwin.desktop\naccount\nauth-tokens\n");
  // The script writes one argument per line, so this finds an argument that is exactly the access
  // token "A". Arguments can be seen in the process list, which is why the secret goes through
  // stdin.
  for (int i = 0; i < tool.runs(); ++i) EXPECT_EQ(tool.argv(i).find("\nA\n"), std::string::npos);
}

// The exit status outweighs the output: valid JSON with status 1 yields nothing. A missing refresh
// token becomes an empty string, but bytes that are not UTF-8, an access token that is not a
// string, or a value that is not an object give no tokens at all.
TEST(Keychain, LookupAnswers) {
  struct Case {
    std::string out, rc;
    std::optional<std::pair<std::string, std::string>> expected;
  };
  for (const Case& c : std::vector<Case>{
           {"  {\"access\":\"A\"}\n", "0", std::make_pair(std::string("A"), std::string(""))},
           {"{\"access\":\"A\",\"refresh\":\"R\"}", "1", std::nullopt},
           {"\xff\xfe", "0", std::nullopt},
           {"{\"access\":5}", "0", std::nullopt},
           {"[]", "0", std::nullopt},
       }) {
    FakeTool tool;
    tool.set("lookup.out", c.out);
    tool.set("lookup.rc", c.rc);
    EXPECT_EQ(tool.keychain()->load(), c.expected) << c.out;
  }
  // A program that cannot be started counts as having no tokens.
  EXPECT_FALSE(ToolKeychain("/nonexistent/secret-tool").load());
}

TEST(Keychain, HungToolIsKilledAndTheTokensGoToTheFile) {
  ScopedEnv keychain_on("BRACKWIN_NO_KEYCHAIN", std::nullopt);
  // The shell records its own pid, starts a child and waits for it far beyond the 1500 ms limit.
  // Killing only the shell would leave the child behind. The limit must still leave the shell time
  // to write the pid file.
  FakeTool tool("echo $$ > \"$d/pid\"; sleep 1000 & wait\n");
  TempDir dir;
  Account account = account_with(dir / "account.json", tool.keychain(std::chrono::milliseconds(1500)));
  ASSERT_TRUE(account.write({"A", "R", 5, std::nullopt}).ok());
  // When the store times out, the write still succeeds and the tokens stay readable in the file.
  EXPECT_EQ(testsupport::read_file(dir / "account.json"), R"({"access":"A","refresh":"R","expiresAt":5})");
  std::string pid_text = testsupport::read_file(tool.dir() / "pid");
  ASSERT_FALSE(pid_text.empty()) << "the fake tool did not start within the limit";
  // The shell's pid serves as the group id, which holds only if the tool is started as leader of
  // its own process group.
  pid_t group = std::stoi(pid_text);
  // The whole group is gone (its orphaned member may take a moment to be reaped).
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    // Signal 0 delivers nothing and only asks whether the group exists; a negative pid addresses
    // the whole group. The loop allows about 500 × 10 ms = 5 s for it to vanish.
    gone = ::kill(-group, 0) == -1;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

TEST(Keychain, OversizedSecretNeverReachesTheTool) {
  ScopedEnv keychain_on("BRACKWIN_NO_KEYCHAIN", std::nullopt);
  FakeTool tool;
  TempDir dir;
  // The two tokens make 9000 bytes even before the JSON around them. The size has to be checked
  // before the tool starts, as no run may be recorded, and the tokens go to the file instead.
  std::string big(4500, 'x');
  ASSERT_TRUE(account_with(dir / "account.json", tool.keychain()).write({big, big, 5, std::nullopt}).ok());
  EXPECT_EQ(tool.runs(), 0);
  EXPECT_EQ(parse_record(testsupport::read_file(dir / "account.json"))->access, big);
}

TEST(Keychain, DisabledByEnvironmentRunsNoTool) {
  // The variable counts by being set, whatever its value.
  ScopedEnv keychain_off("BRACKWIN_NO_KEYCHAIN", "");
  FakeTool tool;
  TempDir dir;
  Account account = account_with(dir / "account.json", tool.keychain());
  ASSERT_TRUE(account.write({"A", "R", 5, std::nullopt}).ok());
  // Blank tokens would normally send read() to the keyring. With the keychain off, it returns the
  // record as it stands, without a lookup.
  testsupport::write_file(dir / "account.json", R"({"access":"","refresh":"","expiresAt":5})");
  EXPECT_TRUE(account.read());
  ASSERT_TRUE(account.logout().ok());
  EXPECT_EQ(tool.runs(), 0);
}

// The first half reads tokens from the file and expects them to move to the keyring. The second
// half makes the store fail and expects the tokens to stay in the file, with no new attempt on
// later reads.
TEST(Keychain, FileTokensMigrateAndAFailedStoreStopsTheChurn) {
  ScopedEnv keychain_on("BRACKWIN_NO_KEYCHAIN", std::nullopt);
  TempDir dir;
  fs::path file = dir / "account.json";
  {
    FakeTool tool;
    testsupport::write_file(file, R"({"access":"A","refresh":"R","expiresAt":5})");
    auto record = account_with(file, tool.keychain()).read();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->access, "A");
    EXPECT_EQ(testsupport::read_file(file), R"({"access":"","refresh":"","expiresAt":5})");
    EXPECT_EQ(tool.input(0), R"({"access":"A","refresh":"R"})");
  }
  FakeTool broken;
  broken.set("store.rc", "1");
  auto keychain = broken.keychain();
  testsupport::write_file(file, R"({"access":"A","refresh":"R","expiresAt":5})");
  ASSERT_TRUE(account_with(file, keychain).write({"A", "R", 5, std::nullopt}).ok());
  EXPECT_EQ(broken.runs(), 1);
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  // Each pass builds a new Account around the same keychain object, so the memory of the failed
  // store must outlive a single Account. Otherwise every read would try to migrate again and run
  // the tool.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(account_with(file, keychain).read());
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(broken.runs(), 1);
  // A file replaced by renaming would have another inode, and one rewritten in place another
  // modification time, so together these show that the reads left it alone.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(testsupport::read_file(file), R"({"access":"A","refresh":"R","expiresAt":5})");
}

TEST(Keychain, StatusWithinFiveSecondsReadsOnce) {
  ScopedEnv keychain_on("BRACKWIN_NO_KEYCHAIN", std::nullopt);
  FakeTool tool;
  tool.set("lookup.out", R"({"access":"A","refresh":"R"})");
  TempDir dir;
  fs::path file = dir / "account.json";
  testsupport::write_file(file, R"({"access":"","refresh":"","expiresAt":5})");
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  Account::Options options;
  options.keychain = tool.keychain();
  // The clock is captured by reference, so moving `now` moves the Account's time without real
  // waiting.
  options.monotonic = [&] { return now; };
  Account account(file, "", std::make_shared<NoHttp>(), options);
  // The last call comes at 99 × 49 ms = 4851 ms, just inside the five seconds for which a status
  // is reused.
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(account.status().signed_in);
    if (i == 0) fs::remove(file);  // later calls must not need the file
    now += std::chrono::milliseconds(49);
  }
  EXPECT_EQ(tool.runs(), 1);
}

}  // namespace
}  // namespace auth
