/*
 * Checks version parsing, manifest parsing, the offer decision, digest comparison, the address
 * rule and the text shown for a version, mostly as tables of inputs and expected results. Nothing
 * here touches the network: check_url gets a FakeFetch that replays a body or an error and records
 * the addresses it was asked for. Errors are compared by their outermost message, the one meant
 * for display, so rewording a message breaks these tables.
 */
#include "updater/updater.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/testsupport.h"
#include "updater/platform.h"

namespace {

using updater::Semver;

// Parsing has no failure: a part that is not purely digits, or does not fit in 64 bits, counts as
// 0 and the others keep their places. "V1.2.3" gives {0, 2, 3} because just the lowercase v is
// stripped.
TEST(ParseSemver, Table) {
  // Thirty digits overflow uint64_t, whose largest value has twenty.
  const std::string thirty(30, '9');
  struct Case {
    std::string text;
    Semver want;
  } cases[] = {
      {"1.2.3", {1, 2, 3}},        {"v1.2.3", {1, 2, 3}},         {" 1.2.3\n", {1, 2, 3}},
      {"\u00a01.2.3\u3000", {1, 2, 3}}, {"vv1.2.3", {1, 2, 3}},   {"1.2.3-beta.1", {1, 2, 3}},
      {"1.2.3+build.7", {1, 2, 3}}, {"1.2.3.4", {1, 2, 3}},       {"1.2", {1, 2, 0}},
      {"1.x.3", {1, 0, 3}},        {"V1.2.3", {0, 2, 3}},         {"", {0, 0, 0}},
      {"1." + thirty + ".3", {1, 0, 3}}, {"18446744073709551615.0.1", {UINT64_MAX, 0, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(updater::parse_semver(c.text), c.want) << '"' << c.text << '"';
}

// A set `failure` wins over `body`. The address is recorded before either is returned, so failed
// fetches show up in `urls` too.
struct FakeFetch : updater::Fetch {
  std::string body;
  std::optional<base::Error> failure;
  std::vector<std::string> urls;
  base::Result<std::string> get_text(const std::string& url) override {
    urls.push_back(url);
    if (failure) return *failure;
    return body;
  }
};

// `top` is spliced in right before "platforms", so it must be empty or end with a comma, as in
// "version":"1.0.0", here.
std::string manifest(const std::string& top, const std::string& entry) {
  return "{" + top + R"("platforms":{"linux-x86_64":)" + entry + R"(,"other":{"url":"u2","sha256":"s2"}}})";
}

// The table holds just while kRunningVersion parses to 0.2.85: 0.2.86 must be newer and
// 0.2.85-rc.2 must not. Moving that constant means moving these rows. 0.2.100 shows that parts
// compare as numbers, since as text it would sort below 0.2.85.
TEST(CheckUrl, OffersOnlyAStrictlyNewerTriple) {
  struct Case {
    std::string text;
    std::optional<std::string> offered;
  } cases[] = {
      {manifest(R"("version":"0.2.84",)", R"({"url":"u","sha256":"s","version":"0.2.86","download_url":"d"})"), "0.2.86"},
      {manifest(R"("version":"0.2.84",)", R"({"url":"u","sha256":"s","download_url":"d"})"), std::nullopt},
      {manifest("", R"({"url":"u","sha256":"s","version":"0.2.85-rc.2"})"), std::nullopt},
      {manifest("", R"({"url":"u","sha256":"s","version":"0.3.0"})"), "0.3.0"},
      {manifest("", R"({"url":"u","sha256":"s","version":"0.2.100"})"), "0.2.100"},
      {manifest(R"("version":"0.2.90",)", R"({"url":"u","sha256":"s","version":null})"), "0.2.90"},
      {R"({"version":"9.9.9"})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    FakeFetch fetch;
    fetch.body = c.text;
    auto got = updater::check_url(updater::kRunningVersion, "linux-x86_64", "https://h/m", fetch);
    // Even "not json" has to succeed with no offer; an error is kept for a failed fetch.
    ASSERT_TRUE(got.ok()) << c.text;
    ASSERT_EQ(got->has_value(), c.offered.has_value()) << c.text;
    if (c.offered) {
      EXPECT_EQ((*got)->version, *c.offered);
      EXPECT_EQ((*got)->release.url, "u");
      // In the 0.2.90 row the entry's version is null and the top-level one is used, so the
      // release itself must still carry none.
      EXPECT_EQ((*got)->release.version, c.offered == "0.2.90" ? std::nullopt : c.offered);
    }
  }
}

TEST(CheckUrl, FetchFailureIsTheErrorAndUnknownPlatformNeverFetches) {
  FakeFetch fetch;
  fetch.failure = base::Error("down").context("매니페스트 요청 실패");
  auto failed = updater::check_url("0.2.85", "linux-x86_64", "https://h/m", fetch);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().outermost(), "매니페스트 요청 실패");
  EXPECT_EQ(fetch.urls, std::vector<std::string>{"https://h/m"});

  FakeFetch untouched;
  auto none = updater::check_url("0.2.85", "unknown", "https://h/m", untouched);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  // An unknown platform ends the check before the fetch, so no request leaves the machine.
  EXPECT_TRUE(untouched.urls.empty());
}

TEST(ParseManifest, Errors) {
  // One message covers four situations: a document that is no object, no "platforms", "platforms"
  // of the wrong type, and no entry for this platform.
  const std::string missing = "플랫폼 linux-x86_64 항목 없음";
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"{", "매니페스트 JSON 파싱 실패"},
      {"[1]", missing},
      {R"({"version":"1.0.0"})", missing},
      {R"({"version":"1.0.0","platforms":[]})", missing},
      {R"({"version":"1.0.0","platforms":{"linux-aarch64":{"url":"u","sha256":"s"}}})", missing},
      {manifest(R"("version":"1.0.0",)", R"({"url":"u"})"), "플랫폼 릴리스 파싱 실패"},
      {manifest(R"("version":"1.0.0",)", R"({"sha256":"s"})"), "플랫폼 릴리스 파싱 실패"},
      {manifest(R"("version":"1.0.0",)", R"({"url":"u","sha256":5})"), "플랫폼 릴리스 파싱 실패"},
      {manifest("", R"({"url":"u","sha256":"s"})"), "매니페스트에 version 없음(top-level/플랫폼 모두)"},
      {manifest(R"("version":5,)", R"({"url":"u","sha256":"s"})"), "매니페스트에 version 없음(top-level/플랫폼 모두)"},
  };
  for (const auto& c : cases) {
    auto got = updater::parse_manifest(c.text, "linux-x86_64");
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().outermost(), c.error) << c.text;
  }
  // Unknown members are ignored at both levels, so a manifest may gain fields without upsetting
  // programs already installed.
  auto ok = updater::parse_manifest(manifest(R"("version":"1.0.0","extra":1,)", R"({"url":"u","sha256":"s","x":2})"),
                                    "linux-x86_64");
  ASSERT_TRUE(ok.ok()) << ok.error().chain();
  EXPECT_EQ(ok->first, "1.0.0");
  EXPECT_EQ(ok->second, (updater::Release{"u", "s", "", std::nullopt, std::nullopt}));
}

TEST(Sha256Matches, CaseAndSpaceInsensitiveButExactLength) {
  // The published SHA-256 test value for "abc", 64 hex digits long. The rows with 63 and 65 digits
  // make sure that neither a prefix nor an extension passes.
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  std::string upper = abc;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  EXPECT_TRUE(updater::sha256_matches("abc", abc));
  EXPECT_TRUE(updater::sha256_matches("abc", upper));
  EXPECT_TRUE(updater::sha256_matches("abc", "  " + abc + "\n"));
  EXPECT_FALSE(updater::sha256_matches("abc", abc.substr(0, 63)));
  EXPECT_FALSE(updater::sha256_matches("abc", abc + "0"));
  EXPECT_FALSE(updater::sha256_matches("abd", abc));
}

TEST(AddressAllowed, HttpsAnywhereHttpOnlyToLoopback) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://example.test/m", true},  {"HTTPS://example.test", true},   {"http://127.0.0.1:8080/m", true},
      {"http://127.9.9.9/m", true},      {"http://[::1]:9/m", true},        {"http://example.test/m", false},
      {"http://localhost/m", false},     {"file:///etc/hosts", false},      {"ftp://127.0.0.1/x", false},
      {"http://127.0.0.1@evil.test/", false}, {"http://128.0.0.1/", false}, {"https://", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(updater::address_allowed(c.url), c.allowed) << c.url;
}

TEST(Platform, KeysAndBase) {
  EXPECT_EQ(updater::platform_key_for("x86_64"), "linux-x86_64");
  EXPECT_EQ(updater::platform_key_for("aarch64"), "linux-aarch64");
  EXPECT_EQ(updater::platform_key_for("riscv64"), "unknown");
  {
    // The block ends this override before `blank` sets the same variable. Both trailing slashes
    // must go, or manifest_url would build a path with a double slash.
    testsupport::ScopedEnv env("BRACKWIN_UPDATE_BASE", "http://127.0.0.1:9/r//");
    EXPECT_EQ(updater::update_base(), "http://127.0.0.1:9/r");
    EXPECT_EQ(updater::manifest_url(updater::update_base()), "http://127.0.0.1:9/r/tideway-latest.json");
  }
  testsupport::ScopedEnv blank("BRACKWIN_UPDATE_BASE", "  ");
  // A value of blanks counts as unset. Just the scheme of the built-in base is checked, so the
  // host can change without touching this test.
  EXPECT_EQ(updater::update_base().rfind("https://", 0), 0u);
}

// A manifest's version is shown plain and bounded: no controls or direction overrides
// that would make it read as another text, and no 3 KB line.
TEST(ShownVersion, PlainAndBounded) {
  // Dropping the escape byte leaves "[31m" as harmless text. Exactly 32 characters stay whole, and
  // the ellipsis appears just when something was cut. A stray byte turns into U+FFFD.
  struct Case {
    std::string given;
    std::string shown;
  } cases[] = {
      {"0.2.86", "0.2.86"},
      {"\u202e68.2.0\u202c", "68.2.0"},
      {"1.0\n.0\t\x1b[31m", "1.0.0[31m"},
      {"\u2066v1\u200b.0\u2069\u200f", "v1.0"},
      {std::string(3000, '9'), std::string(32, '9') + "…"},
      {std::string(32, '9'), std::string(32, '9')},
      {"1.\xff", "1.\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(updater::shown_version(c.given), c.shown) << c.given.substr(0, 40);
}

// The manifest may give the archive's length; anything but a whole number is refused.
TEST(ParseManifest, SizeIsAnOptionalWholeNumber) {
  // `size` lands directly after the sha256 value, so an argument that is not empty needs its own
  // leading comma.
  auto with = [](const std::string& size) {
    return R"({"version":"1.0.0","platforms":{"p":{"url":"https://x.test/a","sha256":"00")" + size + "}}}";
  };
  auto none = updater::parse_manifest(with(""), "p");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->second.size, std::nullopt);
  auto given = updater::parse_manifest(with(R"(,"size":14680064)"), "p");
  ASSERT_TRUE(given.ok());
  EXPECT_EQ(given->second.size, 14680064u);
  // Negative, quoted and fractional: three JSON values that are not unsigned integers. Each one
  // spoils the whole entry, although the member is optional.
  for (std::string bad : {R"(,"size":-1)", R"(,"size":"1")", R"(,"size":1.5)"}) {
    auto refused = updater::parse_manifest(with(bad), "p");
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_EQ(refused.error().outermost(), "플랫폼 릴리스 파싱 실패");
  }
}

}  // namespace
