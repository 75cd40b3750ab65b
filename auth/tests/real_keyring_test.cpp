/*
 * Takes tokens through write, read, migration and logout with the real secret-tool and a running
 * keyring. Each step builds a new Account with a new ToolKeychain, so a result cannot come from
 * state kept in an earlier object. The lookup() helper asks the keyring directly, as a check that
 * does not go through Account.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "auth/account.h"
#include "auth/tests/fake_account_service.h"
#include "base/process.h"
#include "testsupport/testsupport.h"

namespace auth {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// Set only by the keyring fixture script, which provides a private Secret Service.
bool in_fixture() { return std::getenv("BRACKWIN_KEYRING_FIXTURE") != nullptr; }

struct KeyringNoHttp : Http {
  base::Result<base::json::Json> get_json(const std::string&, const std::optional<std::string>&) override {
    return base::Error("no network");
  }
  base::Result<base::json::Json> post_json(const std::string&, const base::json::Json&,
                                           const std::optional<std::string>&) override {
    return base::Error("no network");
  }
};

// The attributes must match those the tokens are stored under, or the item is not found. If the
// tool cannot be run, the test is marked as failed and an empty Output is returned, so callers can
// still read its fields.
base::process::Output lookup() {
  base::process::Command command({"secret-tool", "lookup", "service", std::string(KEYCHAIN_SERVICE),
                                  "account", "auth-tokens"});
  auto out = base::process::run(command, std::chrono::seconds(10));
  EXPECT_TRUE(out.ok());
  return out.ok() ? *out : base::process::Output{};
}

Account account_at(const fs::path& file) {
  Account::Options options;
  options.keychain = std::make_shared<ToolKeychain>();
  return Account(file, "", std::make_shared<KeyringNoHttp>(), options);
}

TEST(RealKeyring, TokensLiveInTheKeyring) {
  if (!in_fixture()) GTEST_SKIP() << "runs inside the keyring fixture (ctest -L keyring)";
  TempDir dir;
  fs::path file = dir / "account.json";
  // Text outside ASCII shows that the token passes through the JSON, the tool's stdin and the
  // keyring as plain UTF-8, without escapes.
  const std::string refresh = "새로고침-토큰";
  ASSERT_TRUE(account_at(file).write({"A", refresh, 5, "u1"}).ok());
  EXPECT_EQ(testsupport::read_file(file), R"({"access":"","refresh":"","expiresAt":5,"userId":"u1"})");
  auto out = lookup();
  EXPECT_TRUE(out.status.success());
  EXPECT_EQ(out.out, R"({"access":"A","refresh":")" + refresh + "\"}");

  auto record = account_at(file).read();
  ASSERT_TRUE(record);
  EXPECT_EQ(*record, (Stored{"A", refresh, 5, "u1"}));

  // Tokens found in the file move into the keyring on the first read.
  testsupport::write_file(file, R"({"access":"B","refresh":"R2","expiresAt":6})");
  record = account_at(file).read();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->access, "B");
  EXPECT_EQ(testsupport::read_file(file), R"({"access":"","refresh":"","expiresAt":6})");
  // The new pair has replaced the earlier one under the same attributes.
  EXPECT_EQ(lookup().out, R"({"access":"B","refresh":"R2"})");

  ASSERT_TRUE(account_at(file).logout().ok());
  EXPECT_FALSE(fs::exists(file));
  // secret-tool ends with status 1 when a lookup finds no item, so logout has removed the entry as
  // well as the file.
  EXPECT_EQ(lookup().status.code, 1);
}

}  // namespace
}  // namespace auth
