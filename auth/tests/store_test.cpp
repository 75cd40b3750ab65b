/*
 * Exercises the account record on disk: the exact JSON text written, the step from temporary file
 * to final name, the short-lived read cache, logout, and the file location and base address taken
 * from the environment. Accounts built here get an HTTP stub that fails and an empty base address,
 * so results come from the file and the instance alone. Tests that touch the disk work in a
 * temporary directory of their own and set BRACKWIN_NO_KEYCHAIN before the account is used.
 */
#include <sys/stat.h>

#include <atomic>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "auth/account.h"
#include "auth/tests/fake_account_service.h"
#include "testsupport/testsupport.h"

namespace auth {
namespace {

namespace fs = std::filesystem;
using testsupport::ScopedEnv;
using testsupport::TempDir;

// Both calls return an error at once, so no test here can pass thanks to a network reply.
struct StoreNoHttp : Http {
  base::Result<base::json::Json> get_json(const std::string&, const std::optional<std::string>&) override {
    return base::Error("no network");
  }
  base::Result<base::json::Json> post_json(const std::string&, const base::json::Json&,
                                           const std::optional<std::string>&) override {
    return base::Error("no network");
  }
};

// Each call builds a separate instance, which matters to tests that rewrite the file and must not
// be answered from an earlier read.
Account file_account(const fs::path& file, Account::Options options = {}) {
  return Account(file, "", std::make_shared<StoreNoHttp>(), std::move(options));
}

// Looks at the directory itself, not at its subdirectories. One that cannot be opened yields no
// entries, so the answer is then false as well.
bool temp_files_left(const fs::path& dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.path().extension() == ".tmp") return true;
  }
  return false;
}

TEST(AccountStore, WritesCompactRecordOwnerOnlyFromTheStart) {
  ScopedEnv no_keychain("BRACKWIN_NO_KEYCHAIN", "");
  TempDir dir;
  fs::path file = dir / "deep/brackwin/account.json";
  std::string seen;
  mode_t mode = 0;
  Account::Options options;
  // The hook runs while the record still has its temporary name, so what it notes shows the state
  // before the rename: complete text, already with mode 0600.
  options.before_rename = [&](const fs::path& temp) {
    struct stat st {};
    // A failed ASSERT leaves only this lambda. The mode then stays 0 and the text empty, so the
    // checks after the write fail too.
    ASSERT_EQ(::stat(temp.c_str(), &st), 0);
    // The mask drops the file-type bits that stat puts in the same field.
    mode = st.st_mode & 0777;
    seen = testsupport::read_file(temp);
  };
  Account account = file_account(file, options);
  ASSERT_TRUE(account.write({"A", "R", 1700000000000, "u1"}).ok());
  const std::string expected = R"({"access":"A","refresh":"R","expiresAt":1700000000000,"userId":"u1"})";
  EXPECT_EQ(testsupport::read_file(file), expected);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(mode, 0600u);
  // A second write replaces the existing file, and a missing user id leaves the key out instead of
  // writing null.
  ASSERT_TRUE(account.write({"A", "R", 5, std::nullopt}).ok());
  EXPECT_EQ(testsupport::read_file(file), R"({"access":"A","refresh":"R","expiresAt":5})");
  EXPECT_FALSE(temp_files_left(file.parent_path()));
}

TEST(AccountStore, WriteFailuresNameTheStepAndLeaveNoTemporaryFile) {
  ScopedEnv no_keychain("BRACKWIN_NO_KEYCHAIN", "");
  TempDir dir;
  testsupport::write_file(dir / "plain", "x");
  // The parent "plain" is a regular file, so the directory step fails before there is a record to
  // rename.
  auto blocked = file_account(dir / "plain/account.json").write({"A", "R", 1, std::nullopt});
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().outermost(), "account 디렉터리 생성 실패");

  // Creating "inner" makes account.json itself a directory, and a file cannot be renamed over one.
  // The write therefore gets as far as the rename, where a temporary file would be left if nobody
  // removed it.
  testsupport::write_file(dir / "d/account.json/inner", "x");
  auto over_dir = file_account(dir / "d/account.json").write({"A", "R", 1, std::nullopt});
  ASSERT_FALSE(over_dir.ok());
  EXPECT_EQ(over_dir.error().outermost(), "account.json rename 실패");
  EXPECT_FALSE(temp_files_left(dir / "d"));
}

TEST(AccountStore, ConcurrentWritersNeverMixRecords) {
  ScopedEnv no_keychain("BRACKWIN_NO_KEYCHAIN", "");
  TempDir dir;
  fs::path file = dir / "account.json";
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  // Every record written below pairs its refresh value with the access value "access-" plus the
  // same id, such as "3-17" with "access-3-17". A text mixed from two writers breaks that pairing
  // or fails to parse.
  std::thread reader([&] {
    while (!done) {
      auto text = testsupport::read_file(file);
      // An empty read is not counted, so the reader may start before the first write.
      if (text.empty()) continue;
      auto record = parse_record(text);
      if (!record || record->access != "access-" + record->refresh) ++bad;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop changes it while threads run. Each
    // writer has its own Account, so the writers share the file but no instance.
    writers.emplace_back([&, t] {
      Account account = file_account(file);
      for (int i = 0; i < 200; ++i) {
        std::string id = std::to_string(t) + "-" + std::to_string(i);
        if (!account.write({"access-" + id, id, i, "u" + id}).ok()) ++bad;
      }
    });
  }
  for (auto& w : writers) w.join();
  // Set only after all writers have ended, so the reader runs alongside them to the last write.
  done = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_FALSE(temp_files_left(dir.path()));
}

TEST(AccountStore, AccountFileLocation) {
  struct Case {
    std::optional<std::string> xdg, home;
    std::string expected;
  };
  // None of the expected paths starts with /d: this variable must not move the account file.
  ScopedEnv data_dir("BRACKWIN_DATA_DIR", "/d");
  for (const Case& c : std::vector<Case>{
           {"/x", "/h", "/x/brackwin/account.json"},
           // Empty or relative: unset, never a folder of wherever the application started.
           {"", "/h", "/h/.local/share/brackwin/account.json"},
           {"relative/dir", "/h", "/h/.local/share/brackwin/account.json"},
           {std::nullopt, "/h", "/h/.local/share/brackwin/account.json"},
           {std::nullopt, std::nullopt, "./.local/share/brackwin/account.json"},
       }) {
    // Both guards are declared inside the loop, so they end with their row.
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(default_account_file(), fs::path(c.expected));
  }
}

TEST(AccountStore, BaseAddressFromEnvironment) {
  struct Case {
    std::optional<std::string> billing, billing_url;
    std::string expected;
  };
  // A set but blank BRACKWIN_BILLING gives the default and still hides BILLING_URL, as the second
  // row shows. Trailing slashes all go, so "/" becomes an empty address and not the default.
  for (const Case& c : std::vector<Case>{
           {"http://127.0.0.1:5/x//", std::nullopt, "http://127.0.0.1:5/x"},
           {"   ", "http://h/", default_base()},
           {"", std::nullopt, default_base()},
           {std::nullopt, "http://h/", "http://h"},
           {"/", std::nullopt, ""},
           {std::nullopt, std::nullopt, default_base()},
       }) {
    ScopedEnv billing("BRACKWIN_BILLING", c.billing);
    ScopedEnv url("BILLING_URL", c.billing_url);
    EXPECT_EQ(base_from_env(), c.expected) << c.billing.value_or("<unset>");
  }
  // Empty unless the build names a service (then an HTTPS origin).
  EXPECT_TRUE(default_base().empty() || default_base().rfind("https://", 0) == 0) << default_base();
}

TEST(AccountStore, UnreadableRecordsGiveNothing) {
  ScopedEnv no_keychain("BRACKWIN_NO_KEYCHAIN", "");
  TempDir dir;
  fs::path file = dir / "account.json";
  Account missing = file_account(file);
  EXPECT_FALSE(missing.read());
  EXPECT_FALSE(missing.status().signed_in);
  // Each row spoils one thing: a byte that is not UTF-8, a fraction, a number in quotes, a missing
  // refresh token, a numeric user id, and 2^63, one more than int64_t holds. The last is no JSON
  // at all.
  for (std::string text : {
           std::string("{\"access\":\"A\",\"refresh\":\"R\",\"expiresAt\":1,\"userId\":\"\xff\"}"),
           std::string(R"({"access":"A","refresh":"R","expiresAt":1.5})"),
           std::string(R"({"access":"A","refresh":"R","expiresAt":"1"})"),
           std::string(R"({"access":"A","expiresAt":1})"),
           std::string(R"({"access":"A","refresh":"R","expiresAt":1,"userId":5})"),
           std::string(R"({"access":"A","refresh":"R","expiresAt":9223372036854775808})"),
           std::string("not json"),
       }) {
    testsupport::write_file(file, text);
    EXPECT_FALSE(file_account(file).read()) << text;
  }
  // Unknown keys are ignored, and an absent user id reads as nullopt.
  testsupport::write_file(file, R"({"extra":[1],"access":"A","refresh":"R","expiresAt":7})");
  auto record = file_account(file).read();
  ASSERT_TRUE(record);
  EXPECT_EQ(*record, (Stored{"A", "R", 7, std::nullopt}));
}

TEST(AccountStore, ReadsAreCachedForFiveSeconds) {
  ScopedEnv no_keychain("BRACKWIN_NO_KEYCHAIN", "");
  TempDir dir;
  fs::path file = dir / "account.json";
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  Account::Options options;
  // The clock reads the local variable by reference, so adding to it moves the account's time
  // without sleeping.
  options.monotonic = [&] { return now; };
  Account account = file_account(file, options);
  testsupport::write_file(file, R"({"access":"A","refresh":"R","expiresAt":7,"userId":"u1"})");
  ASSERT_TRUE(account.read());
  // With the file gone, only the remembered record can answer the next reads.
  fs::remove(file);
  now += std::chrono::milliseconds(4999);
  EXPECT_TRUE(account.read());
  EXPECT_TRUE(account.status().signed_in);
  // This brings the age to exactly 5000 ms, where the cache no longer counts; at 4999 ms it still
  // did.
  now += std::chrono::milliseconds(1);
  EXPECT_FALSE(account.read());
  EXPECT_FALSE(account.status().signed_in);
}

TEST(AccountStore, StatusAndLogout) {
  ScopedEnv no_keychain("BRACKWIN_NO_KEYCHAIN", "");
  TempDir dir;
  fs::path file = dir / "account.json";
  Account account = file_account(file);
  std::string token = testing::mint_token("u9", "a@b.c", 1700000000);
  // The stored record has no field for the email, so the address in the status must come from the
  // token's claims. The user id comes from the token too, as no fallback is given.
  ASSERT_TRUE(account.write(to_stored(token, "r", std::nullopt)).ok());
  Status status = account.status();
  EXPECT_TRUE(status.signed_in);
  EXPECT_EQ(status.user_id, "u9");
  EXPECT_EQ(status.email, "a@b.c");

  EXPECT_TRUE(account.logout().ok());
  EXPECT_FALSE(account.status().signed_in);  // the instance forgets at once
  EXPECT_FALSE(fs::exists(file));
  // Logging out with no file present is a success, so the call can be repeated.
  EXPECT_TRUE(account.logout().ok());

  // Turns account.json into a directory with something in it, which makes the deletion fail and
  // shows that the error is reported.
  testsupport::write_file(file / "inner", "x");
  auto failed = account.logout();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().outermost(), "account.json 삭제 실패");
}

}  // namespace
}  // namespace auth
